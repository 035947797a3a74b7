#pragma once

#include <optional>
#include <string>
#include <string_view>

// The parts one SIM sent this day and this month, against its limits
// ("celloN_daily_limit", "celloN_monthly_limit"; 0: none). Operators block a
// SIM that sends too much. Pure; the gateway keeps the tally's text in the
// state store, so a restart forgets nothing.
namespace celloblip {

struct SendLimits {
    int daily = 0;
    int monthly = 0;
};

/// Which limit holds a device back.
enum class LimitHit { None, Daily, Monthly };

class SentTally {
public:
    /// The local date now as "YYYY-MM-DD" (the month is its first 7). Only a
    /// later date than the one counted starts a new day (or month); an
    /// earlier one counts on in the latest.
    void Roll(std::string_view today);
    /// Parts sent (call Roll first).
    void Add(int parts);
    /// The limit reached with `pending` parts more (queued, not yet sent).
    LimitHit Hit(const SendLimits& limits, int pending = 0) const;
    int Day() const { return day_; }
    int Month() const { return month_; }

    /// "YYYY-MM-DD;day;month"; FromText reads it back (nothing: a fresh tally).
    std::string ToText() const;
    static SentTally FromText(std::string_view text);

private:
    std::string date_;
    int day_ = 0;
    int month_ = 0;
};

/// The call-log line (without stamp and indent) when `device` reaches a
/// limit, and when it is free again; code page 1250.
std::string LimitReachedLine(const std::string& device, LimitHit hit, const SendLimits& limits);
std::string LimitResetLine(const std::string& device, LimitHit was);

} // namespace celloblip
