#pragma once

#include "call_log.h"

#include <deque>
#include <string>
#include <string_view>

// What an operator picks out of a busy call log: the device a line is about
// and its topics, read from the line's own words (the lines themselves stay
// as they are), and the shown lines as CSV. Pure; texts are code page 1250.
namespace celloblip {

/// Topics of a line; one line may have several (a refused SMS is a sent SMS
/// and a problem).
enum LogTopic : unsigned {
    kLogCalls = 1u << 0,
    kLogReceivedSms = 1u << 1,
    kLogSentSms = 1u << 2,
    kLogProblems = 1u << 3,
};

unsigned LogTopicsOf(std::string_view line);
/// The device (1..3) the line names first, 0 for none.
int LogDeviceOf(std::string_view line);

/// Which lines the view shows: 0 in a field is "all".
struct LogFilter {
    int device = 0;
    unsigned topics = 0;
    bool operator==(const LogFilter&) const = default;
};
bool LogLineShown(const LogFilter& filter, std::string_view line);

/// The shown lines as CSV (UTF-8, RFC 4180, a header line): time, device,
/// topics and the text after the time.
std::string CallLogCsv(const std::deque<CallLogEntry>& entries, const LogFilter& filter);

} // namespace celloblip
