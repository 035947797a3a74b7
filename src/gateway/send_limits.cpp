/*
 * Counts the parts a SIM sent in the current day and month and tells which limit they reach. Roll
 * must run before Add, or parts sent after midnight land in the old day. ToText and FromText carry
 * the tally across a restart, and the two line functions word the change for the call log.
 */
#include "send_limits.h"

#include "cp1250.h"
#include "text_lines.h"

#include <charconv>
#include <vector>

namespace celloblip {

namespace {

std::string Cp(std::string_view utf8) {
    return Utf8ToCp1250(utf8);
}

// The whole field must be a number of zero or more: "12x", "-1" and an empty field give nothing.
std::optional<int> Count(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
    return value;
}

} // namespace

void SentTally::Roll(std::string_view today) {
    // ISO dates order as text. A clock stepped back (a bad time server, a
    // manual fix) is still in the day already counted: a fresh quota then
    // would let the SIM send past its limit.
    if (today <= std::string_view(date_)) return;
    // From 2024-05-31 to 2024-06-01 the first seven characters differ and both counts restart;
    // from 06-01 to 06-02 just the day does. A fresh tally has an empty date, which sorts before
    // any real one.
    if (today.substr(0, 7) != std::string_view(date_).substr(0, 7)) month_ = 0;
    day_ = 0;
    date_ = today;
}

void SentTally::Add(int parts) {
    day_ += parts;
    month_ += parts;
}

// A limit counts as reached at equality: with daily 100, 98 sent and 2 pending give Daily. Monthly
// is tested first, so when both are reached the longer wait is reported.
LimitHit SentTally::Hit(const SendLimits& limits, int pending) const {
    if (limits.monthly > 0 && month_ + pending >= limits.monthly) return LimitHit::Monthly;
    if (limits.daily > 0 && day_ + pending >= limits.daily) return LimitHit::Daily;
    return LimitHit::None;
}

std::string SentTally::ToText() const {
    return date_ + ";" + std::to_string(day_) + ";" + std::to_string(month_);
}

SentTally SentTally::FromText(std::string_view text) {
    SentTally tally;
    const std::vector<std::string_view> fields = SplitFields(text, ';');
    if (fields.size() != 3 || fields[0].size() != 10) return tally;
    const auto day = Count(fields[1]);
    const auto month = Count(fields[2]);
    if (!day || !month) return tally;
    tally.date_ = fields[0];
    tally.day_ = *day;
    tally.month_ = *month;
    return tally;
}

std::string LimitReachedLine(const std::string& device, LimitHit hit, const SendLimits& limits) {
    const bool daily = hit == LimitHit::Daily;
    return device + Cp(": osiągnięto ") + (daily ? Cp("dzienny") : Cp("miesięczny")) +
           Cp(" limit SMS (") + std::to_string(daily ? limits.daily : limits.monthly) +
           Cp(" części); SMS dla ") + device + Cp(" czekają do ") +
           (daily ? Cp("północy") : Cp("pierwszego dnia miesiąca")) +
           Cp(", SMS na dowolny modem idą przez inne");
}

std::string LimitResetLine(const std::string& device, LimitHit was) {
    return device + Cp(": ") + (was == LimitHit::Daily ? Cp("dzienny") : Cp("miesięczny")) +
           Cp(" limit SMS odnowiony, czekające SMS idą dalej");
}

} // namespace celloblip
