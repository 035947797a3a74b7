/*
 * Asks one SNTP server for the time over UDP and turns the reply into a UTC date-time. QuerySntp
 * drives it: the entry text is parsed into host and port, the host is resolved, and a request with
 * a fresh timestamp is sent. Datagrams are then read until one passes the checks or the time runs
 * out. The timestamp sent ties the two halves together, since a reply counts only if it carries
 * the same 64 bits back. Nothing is kept between calls, and failures come back as an empty
 * optional.
 */
#include "sntp_client.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QHostInfo>
#include <QNetworkDatagram>
#include <QNetworkProxy>
#include <QRandomGenerator>
#include <QUdpSocket>

#include <charconv>

namespace celloblip {

namespace {

// Seconds from 1900 to 1970: 70 years with 17 leap days are 25567 days of 86400 seconds.
constexpr std::uint64_t kUnixEpochInNtpSeconds = 2208988800ULL;
constexpr int kModeClient = 3;
constexpr int kModeServer = 4;
constexpr int kVersion = 3;
// Bounds how long a cancel request can go unnoticed during the wait for a reply.
constexpr int kWaitSliceMs = 50;

// Reads p[0] to p[7], most significant byte first, so the caller must have checked the length.
std::uint64_t ReadBigEndian64(const std::uint8_t* p) {
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i)
        value = value << 8 | p[i];
    return value;
}

std::optional<std::uint16_t> ParsePort(std::string_view text) {
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The end check refuses trailing text such as "123x"; empty text and numbers too large for the
    // type are reported through ec.
    if (ec != std::errc() || end != text.data() + text.size() || value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

std::string_view Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A server address for the host: an address literal as it is, a name through
// the resolver (IPv4 first, as most time servers answer there).
std::optional<QHostAddress> Resolve(const std::string& host) {
    QHostAddress address;
    if (address.setAddress(QString::fromStdString(host))) return address;
    const QHostInfo info = QHostInfo::fromName(QString::fromStdString(host));
    if (info.error() != QHostInfo::NoError || info.addresses().isEmpty()) return std::nullopt;
    for (const QHostAddress& candidate : info.addresses())
        if (candidate.protocol() == QAbstractSocket::IPv4Protocol) return candidate;
    return info.addresses().first();
}

} // namespace

std::optional<SntpTarget> ParseSntpEntry(std::string_view entry) {
    entry = Trim(entry);
    SntpTarget target;
    if (!entry.empty() && entry.front() == '[') {
        const auto close = entry.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]:123" the bracket closes at index 4, so the host is the 3 characters "::1" and
        // the rest is ":123".
        target.host = std::string(entry.substr(1, close - 1));
        const std::string_view rest = entry.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') return std::nullopt;
            const auto port = ParsePort(rest.substr(1));
            if (!port) return std::nullopt;
            target.port = *port;
        }
    } else {
        const auto colon = entry.find(':');
        // More than one colon without brackets: a bare IPv6 address.
        if (colon != std::string_view::npos &&
            entry.find(':', colon + 1) == std::string_view::npos) {
            // A colon with nothing after it fails here, so "host:" is refused rather than given
            // the default port.
            const auto port = ParsePort(entry.substr(colon + 1));
            if (!port) return std::nullopt;
            target.port = *port;
            entry = entry.substr(0, colon);
        }
        target.host = std::string(entry);
    }
    // Catches what the branches let through: "[]", a blank inside the name, or a stray bracket as
    // in "host]".
    if (target.host.empty() || target.host.find_first_of(" \t[]") != std::string::npos)
        return std::nullopt;
    return target;
}

std::array<std::uint8_t, kSntpPacketSize> BuildSntpRequest(std::uint64_t transmitTimestamp) {
    std::array<std::uint8_t, kSntpPacketSize> packet{};
    // 3 << 3 | 3 gives 27; the bytes not written here stay zero.
    packet[0] = static_cast<std::uint8_t>(kVersion << 3 | kModeClient); // LI 0
    for (int i = 0; i < 8; ++i)
        packet[40 + i] = static_cast<std::uint8_t>(transmitTimestamp >> (56 - 8 * i));
    return packet;
}

std::optional<TDateTime> ParseSntpReply(const std::uint8_t* data, std::size_t size,
                                        std::uint64_t originate) {
    // This length check covers the fixed offsets read below, the last of which ends at byte 47.
    if (data == nullptr || size < static_cast<std::size_t>(kSntpPacketSize)) return std::nullopt;
    // The first byte packs three fields: 0x1C is leap 0, version 3, mode 4.
    const int leap = data[0] >> 6;
    const int version = data[0] >> 3 & 7;
    const int mode = data[0] & 7;
    const int stratum = data[1];
    if (mode != kModeServer || version < 1 || version > 4) return std::nullopt;
    // Leap indicator 3: the server's clock is not synchronised. Stratum 0 is a
    // kiss-of-death message, above 15 is unsynchronised.
    if (leap == 3 || stratum == 0 || stratum > 15) return std::nullopt;
    // A server copies the request's transmit time (offset 40) into the originate field (offset
    // 24), so a late reply to another query fails here.
    if (ReadBigEndian64(data + 24) != originate) return std::nullopt;
    const std::uint64_t transmit = ReadBigEndian64(data + 40);
    if (transmit == 0) return std::nullopt;
    return NtpToDateTime(transmit);
}

TDateTime NtpToDateTime(std::uint64_t ntp) {
    const std::uint64_t seconds = ntp >> 32;
    const double fraction = static_cast<double>(ntp & 0xFFFFFFFFULL) / 4294967296.0;
    // With the top bit clear the time is in era 1, from 2036-02-07 on.
    const double unixSeconds = (seconds & 0x80000000ULL)
                                   ? static_cast<double>(seconds) - kUnixEpochInNtpSeconds
                                   : static_cast<double>(seconds) + 4294967296.0 -
                                         static_cast<double>(kUnixEpochInNtpSeconds);
    return UnixToDateTime(unixSeconds + fraction);
}

// For 1500 ms the seconds are 2208988801 and the fraction is 500 * 2^32 / 1000 = 0x80000000, one
// half. The mask wraps the seconds in 2036, which NtpToDateTime undoes by its era rule.
std::uint64_t UnixMsToNtp(std::int64_t unixMs) {
    const std::uint64_t seconds =
        (static_cast<std::uint64_t>(unixMs / 1000) + kUnixEpochInNtpSeconds) & 0xFFFFFFFFULL;
    const std::uint64_t fraction = static_cast<std::uint64_t>(unixMs % 1000) * 4294967296ULL / 1000;
    return seconds << 32 | fraction;
}

std::optional<TDateTime> QuerySntp(const std::string& entry, int timeoutMs,
                                   const std::function<bool()>& cancelled) {
    // Started before the name lookup, so time spent resolving is taken off the wait for the reply.
    QElapsedTimer clock;
    clock.start();
    const auto target = ParseSntpEntry(entry);
    if (!target) return std::nullopt;
    const auto server = Resolve(target->host);
    if (!server) return std::nullopt;

    QUdpSocket socket;
    socket.setProxy(QNetworkProxy::NoProxy); // UDP to the server itself
    const bool v6 = server->protocol() == QAbstractSocket::IPv6Protocol;
    // The socket's family must match the server's address; port 0 lets the system pick a free
    // local port.
    if (!socket.bind(v6 ? QHostAddress::AnyIPv6 : QHostAddress::AnyIPv4, 0)) return std::nullopt;
    // Random low bits make our originate time hard to guess for a forger.
    const std::uint64_t originate =
        (UnixMsToNtp(QDateTime::currentMSecsSinceEpoch()) & ~0xFFFFFULL) |
        (QRandomGenerator::system()->generate() & 0xFFFFFU);
    const auto request = BuildSntpRequest(originate);
    if (socket.writeDatagram(reinterpret_cast<const char*>(request.data()), request.size(), *server,
                             target->port) != kSntpPacketSize)
        return std::nullopt;

    while (clock.elapsed() < timeoutMs) {
        if (cancelled && cancelled()) return std::nullopt;
        const int slice =
            static_cast<int>(std::min<qint64>(kWaitSliceMs, timeoutMs - clock.elapsed()));
        // The slice can reach zero or below if time passes after the loop's check, and a negative
        // wait would mean no limit, hence the minimum of 1 ms. A slice without data goes back to
        // the deadline and cancel checks.
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(std::max(slice, 1))) continue;
        while (socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = socket.receiveDatagram(1024);
            // Only the server we asked may answer.
            if (!datagram.senderAddress().isEqual(*server, QHostAddress::TolerantConversion) ||
                datagram.senderPort() != target->port)
                continue;
            const QByteArray data = datagram.data();
            const auto result = ParseSntpReply(reinterpret_cast<const std::uint8_t*>(data.data()),
                                               static_cast<std::size_t>(data.size()), originate);
            // A datagram that fails the checks does not end the query; the next one is tried until
            // the deadline.
            if (result) return result;
        }
    }
    return std::nullopt;
}

} // namespace celloblip
