#pragma once

#include "datetime.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

// A small SNTP client (RFC 4330, version 3, client mode) over UDP.
namespace celloblip {

inline constexpr std::uint16_t kSntpPort = 123;
inline constexpr int kSntpPacketSize = 48;

/// Host and port of one time server entry.
struct SntpTarget {
    std::string host;
    std::uint16_t port = kSntpPort;
};

/// Reads "host", "host:port", "[v6]", "[v6]:port" or a bare IPv6 address;
/// nothing for an empty host or a port that is not 1..65535.
std::optional<SntpTarget> ParseSntpEntry(std::string_view entry);

/// The 48-byte client request carrying `transmitTimestamp` (NTP format:
/// seconds since 1900 in the high 32 bits, the fraction in the low ones).
std::array<std::uint8_t, kSntpPacketSize> BuildSntpRequest(std::uint64_t transmitTimestamp);

/// The server's transmit time (UTC) of a reply to the request that carried
/// `originate`; nothing for a short packet, a mode other than server, an
/// unsynchronised or kiss-of-death server, a zero transmit time, or a reply
/// whose originate time is not ours.
std::optional<TDateTime> ParseSntpReply(const std::uint8_t* data, std::size_t size,
                                        std::uint64_t originate);

/// NTP timestamp to a UTC date-time (the era rule of RFC 4330 section 3)
/// and a Unix time in milliseconds to an NTP timestamp.
TDateTime NtpToDateTime(std::uint64_t ntp);
std::uint64_t UnixMsToNtp(std::int64_t unixMs);

/// Asks the server named by `entry` for the time and waits at most
/// `timeoutMs` for a valid reply; invalid datagrams are dropped and the wait
/// goes on. Returns the server's time in UTC, or nothing. `cancelled` is
/// polled while waiting. Blocking: for worker threads.
std::optional<TDateTime> QuerySntp(const std::string& entry, int timeoutMs,
                                   const std::function<bool()>& cancelled = {});

} // namespace celloblip
