#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

// How much the gateway has done since it started: calls, SMS, parts sent,
// reconnects, list polls, SMS taken by the API. Kept in memory behind one
// small interface, so a kept store can take its place without its callers
// noticing.
namespace celloblip {

/// The names the gateway counts under.
namespace counter_names {
inline constexpr std::string_view kSmsReceived = "sms_received";
inline constexpr std::string_view kSmsSentParts = "sms_sent_parts";
inline constexpr std::string_view kSmsSendFailures = "sms_send_failures";
inline constexpr std::string_view kCalls = "calls";
inline constexpr std::string_view kDeviceReconnects = "device_reconnects";
inline constexpr std::string_view kListPollsOk = "list_polls_ok";
inline constexpr std::string_view kListPollsError = "list_polls_error";
inline constexpr std::string_view kApiSmsAccepted = "api_sms_accepted";
} // namespace counter_names

class GatewayCounters {
public:
    /// Device 1..3 for a device's count, 0 for the gateway's own.
    void Add(std::string_view name, int device = 0, std::uint64_t by = 1);
    /// 0 for a name never counted.
    std::uint64_t Read(std::string_view name, int device = 0) const;

private:
    std::map<std::pair<std::string, int>, std::uint64_t, std::less<>> counts_;
};

} // namespace celloblip
