#pragma once

#include <cstddef>
#include <deque>
#include <string>

// The call log as data: the core adds entries, a window draws them and a
// headless program prints them. Texts are code page 1250.
namespace celloblip {

/// What an entry tells; a view picks colour and style by it.
enum class CallLogKind {
    /// Calls, SMS, scripts' answers, device and file problems: black text.
    Event,
};

struct CallLogEntry {
    std::string text;
    CallLogKind kind = CallLogKind::Event;
};

/// A log of more than kCallLogMaxLines entries loses its first
/// kCallLogCutLines before a new one is added, so an unattended gateway's log
/// stays small.
inline constexpr std::size_t kCallLogMaxLines = 400;
inline constexpr std::size_t kCallLogCutLines = 50;

class CallLog {
public:
    void Add(CallLogEntry entry);
    const std::deque<CallLogEntry>& Entries() const { return entries_; }

private:
    std::deque<CallLogEntry> entries_;
};

} // namespace celloblip
