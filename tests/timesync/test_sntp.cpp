/*
 * Tests the SNTP client from its parts up to a real server: first the reading of a server entry
 * and the conversion of NTP stamps, then whole queries. Most queries go to UdpResponder, a thread
 * with its own loopback socket that sends whatever a callback makes of the request. GoodReply
 * builds an acceptable answer and each row of kBadReplies spoils it in one respect, so a refusal
 * can be put down to that one change. The last test asks chronyd and is skipped where that cannot
 * run.
 */
#include "chrony_server.h"
#include "qt_datetime.h"
#include "sntp_client.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QNetworkProxy>
#include <QUdpSocket>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <future>
#include <thread>
#include <vector>

namespace celloblip {
namespace {

using Packet = std::vector<std::uint8_t>;

TDateTime NowUtc() {
    return *FromQDateTime(QDateTime::currentDateTimeUtc());
}

// TDateTime counts days, so a tolerance in seconds has to be scaled by this.
constexpr double kSecond = 1.0 / 86400.0;

// ---- entries ---------------------------------------------------------------

struct EntryCase {
    const char* name;
    const char* entry;
    // When false, host and port are not compared, and the rows hold "" and 0 there.
    bool valid;
    const char* host;
    std::uint16_t port;
};

// GoogleTest finds this by argument lookup and prints the row's name instead of its raw bytes.
void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.name;
}

class SntpEntry : public testing::TestWithParam<EntryCase> {};

TEST_P(SntpEntry, ReadsHostAndPort) {
    const EntryCase& c = GetParam();
    const auto target = ParseSntpEntry(c.entry);
    // An assertion that ends the test here, because the lines below dereference the target.
    ASSERT_EQ(target.has_value(), c.valid);
    if (!c.valid) return;
    EXPECT_EQ(target->host, c.host);
    EXPECT_EQ(target->port, c.port);
}

// An entry without a port gets 123. A bare IPv6 address is full of colons, so none of them
// introduces a port: "2001:db8::7" is all host, and only the bracketed form can carry a port.
// 65536 is one more than 16 bits hold.
INSTANTIATE_TEST_SUITE_P(
    Forms, SntpEntry,
    testing::Values(EntryCase{"Name", "tempus1.gum.gov.pl", true, "tempus1.gum.gov.pl", 123},
                    EntryCase{"NameWithBlanks", "  pool.ntp.org \t", true, "pool.ntp.org", 123},
                    EntryCase{"NameAndPort", "127.0.0.1:12345", true, "127.0.0.1", 12345},
                    EntryCase{"BracketedV6AndPort", "[::1]:1234", true, "::1", 1234},
                    EntryCase{"BracketedV6", "[fe80::1]", true, "fe80::1", 123},
                    EntryCase{"BareV6", "2001:db8::7", true, "2001:db8::7", 123},
                    EntryCase{"Empty", "   ", false, "", 0},
                    EntryCase{"PortZero", "host:0", false, "", 0},
                    EntryCase{"PortTooBig", "host:65536", false, "", 0},
                    EntryCase{"PortNotNumber", "host:ntp", false, "", 0},
                    EntryCase{"PortMissing", "host:", false, "", 0},
                    EntryCase{"UnclosedBracket", "[::1:123", false, "", 0},
                    EntryCase{"JunkAfterBracket", "[::1]x", false, "", 0},
                    EntryCase{"OnlyPort", ":123", false, "", 0}),
    [](const testing::TestParamInfo<EntryCase>& caseInfo) { return caseInfo.param.name; });

// ---- time stamps -----------------------------------------------------------

TEST(SntpTimestamp, EraZeroAndEraOne) {
    // 2208988800 s after 1900 is the Unix epoch.
    EXPECT_DOUBLE_EQ(NtpToDateTime(0x83AA7E80ULL << 32), 25569.0);
    // With the top bit clear the seconds count from 2036-02-07 06:28:16.
    EXPECT_NEAR(NtpToDateTime(0), EncodeDateTime({2036, 2, 7, 6, 28, 16, 0}), 1e-9);
    // The same moment goes two ways: through an NTP stamp, and directly as 1781234567.89 s. They
    // may differ by 2 ms at most.
    const std::int64_t ms = 1781234567890;
    EXPECT_NEAR(NtpToDateTime(UnixMsToNtp(ms)), UnixToDateTime(ms / 1000.0), 0.002 * kSecond);
}

// ---- a responder with bad replies -----------------------------------------

// The reply a correct server would give to `request`.
Packet GoodReply(const Packet& request) {
    // The request must have at least 48 bytes, since bytes 40 to 47 are read from it; UdpResponder
    // drops shorter ones before calling its callback.
    Packet reply(kSntpPacketSize, 0);
    // Leap indicator 0, version 3 and mode 4 (server) make 0 + 24 + 4 = 0x1C.
    reply[0] = 0 << 6 | 3 << 3 | 4;
    // The stratum. It must not be 0, which is what the KissOfDeath row puts here.
    reply[1] = 2;
    // The client's transmit stamp goes back as the originate stamp, which ties the reply to this
    // request.
    std::copy(request.begin() + 40, request.begin() + 48, reply.begin() + 24);
    const std::uint64_t now = UnixMsToNtp(QDateTime::currentMSecsSinceEpoch());
    // The stamp travels with its highest byte first: i = 0 shifts by 56, i = 7 by 0.
    for (int i = 0; i < 8; ++i)
        reply[40 + i] = static_cast<std::uint8_t>(now >> (56 - 8 * i));
    return reply;
}

// A UDP server on loopback that answers each request with the datagrams that
// `answer` makes of it, from its own thread.
class UdpResponder {
public:
    using Answer = std::function<std::vector<Packet>(const Packet& request)>;

    // Returns only when the thread has bound its socket and passed the port through the promise,
    // so Entry() is usable at once. The socket is created inside the thread because a Qt socket
    // must be used in the thread it belongs to.
    explicit UdpResponder(Answer answer) : answer_(std::move(answer)) {
        std::promise<std::uint16_t> bound;
        auto port = bound.get_future();
        thread_ = std::thread([this, &bound] {
            QUdpSocket socket;
            socket.setProxy(QNetworkProxy::NoProxy);
            socket.bind(QHostAddress::LocalHost, 0);
            bound.set_value(socket.localPort());
            while (!stop_) {
                // The short wait also limits how long the destructor waits for the loop to notice
                // stop_.
                if (!socket.waitForReadyRead(20)) continue;
                while (socket.hasPendingDatagrams()) {
                    QHostAddress from;
                    quint16 fromPort = 0;
                    QByteArray data(static_cast<int>(socket.pendingDatagramSize()), 0);
                    socket.readDatagram(data.data(), data.size(), &from, &fromPort);
                    const Packet request(data.begin(), data.end());
                    if (request.size() < static_cast<std::size_t>(kSntpPacketSize)) continue;
                    // An empty list makes a silent server; several replies leave in the order of
                    // the list.
                    for (const Packet& reply : answer_(request))
                        socket.writeDatagram(reinterpret_cast<const char*>(reply.data()),
                                             static_cast<qint64>(reply.size()), from, fromPort);
                }
            }
        });
        port_ = port.get();
    }
    ~UdpResponder() {
        // The thread uses answer_ and stop_, so it has to be joined before the members go;
        // destroying a joinable std::thread would also end the program.
        stop_ = true;
        thread_.join();
    }
    std::string Entry() const { return "127.0.0.1:" + std::to_string(port_); }

private:
    Answer answer_;
    // Atomic because the destructor sets it while the thread reads it.
    std::atomic<bool> stop_{false};
    std::thread thread_;
    std::uint16_t port_ = 0;
};

struct BadReplyCase {
    const char* name;
    // Changes a good reply in place.
    std::function<void(Packet&)> spoil;
};

void PrintTo(const BadReplyCase& c, std::ostream* os) {
    *os << c.name;
}

// Starting from a first byte of 0x1C, ClientMode gives 0x1B, BroadcastMode 0x1D, Unsynchronised
// 0xDC and VersionZero 0x04. SomeoneElsesRequest flips bits in byte 31, the last of the echoed
// stamp. Truncated leaves the packet one byte short.
const BadReplyCase kBadReplies[] = {
    {"ClientMode", [](Packet& p) { p[0] = (p[0] & ~7) | 3; }},
    {"BroadcastMode", [](Packet& p) { p[0] = (p[0] & ~7) | 5; }},
    {"ZeroTransmitTime", [](Packet& p) { std::fill(p.begin() + 40, p.end(), 0); }},
    {"SomeoneElsesRequest", [](Packet& p) { p[31] ^= 0x5A; }},
    {"Truncated", [](Packet& p) { p.pop_back(); }},
    {"Unsynchronised", [](Packet& p) { p[0] |= 3 << 6; }},
    {"KissOfDeath", [](Packet& p) { p[1] = 0; }},
    {"VersionZero", [](Packet& p) { p[0] &= ~(7 << 3); }},
};

class SntpBadReply : public testing::TestWithParam<BadReplyCase> {};

TEST_P(SntpBadReply, IsDroppedUntilTheTimeOut) {
    const BadReplyCase& bad = GetParam();
    UdpResponder responder([&bad](const Packet& request) {
        Packet reply = GoodReply(request);
        bad.spoil(reply);
        return std::vector<Packet>{reply};
    });
    // The spoiled reply is the only one sent, so a value here could only mean that the client
    // accepted it.
    EXPECT_FALSE(QuerySntp(responder.Entry(), 300).has_value());
}

INSTANTIATE_TEST_SUITE_P(Replies, SntpBadReply, testing::ValuesIn(kBadReplies),
                         [](const testing::TestParamInfo<BadReplyCase>& caseInfo) {
                             // The name becomes part of the test's name, so it must be unique and
                             // hold only letters, digits and underscores.
                             return caseInfo.param.name;
                         });

TEST(SntpClient, TakesTheGoodReplyAfterBadOnes) {
    UdpResponder responder([](const Packet& request) {
        std::vector<Packet> replies;
        // All eight spoiled replies go out ahead of the good one, so the client has to go on
        // reading after each refusal instead of giving up at the first.
        for (const BadReplyCase& bad : kBadReplies) {
            replies.push_back(GoodReply(request));
            bad.spoil(replies.back());
        }
        replies.push_back(GoodReply(request));
        return replies;
    });
    const auto result = QuerySntp(responder.Entry(), 3000);
    ASSERT_TRUE(result.has_value());
    EXPECT_NEAR(*result, NowUtc(), 2 * kSecond);
}

TEST(SntpClient, SilentServerEndsAtTheTimeOut) {
    UdpResponder responder([](const Packet&) { return std::vector<Packet>{}; });
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(QuerySntp(responder.Entry(), 200).has_value());
    // Only the lower bound is checked: the client must not give up before its limit.
    EXPECT_GE(clock.elapsed(), 200);
}

TEST(SntpClient, CancelEndsTheWait) {
    UdpResponder responder([](const Packet&) { return std::vector<Packet>{}; });
    QElapsedTimer clock;
    clock.start();
    // The callback asks for the end from the first time it is called. With a limit of 60 s, an end
    // within 5 s can only come from the cancelling.
    EXPECT_FALSE(QuerySntp(responder.Entry(), 60000, [] { return true; }).has_value());
    EXPECT_LT(clock.elapsed(), 5000);
}

TEST(SntpClient, RealNtpServer) {
    test::ChronyServer chrony;
    if (!chrony.Running())
        GTEST_SKIP() << "chronyd cannot run here: " << chrony.Error().toStdString();
    const auto result = QuerySntp("127.0.0.1:" + std::to_string(chrony.Port()), 5000);
    ASSERT_TRUE(result.has_value());
    // chronyd serves this machine's own clock.
    EXPECT_NEAR(*result, NowUtc(), 2 * kSecond);
}

} // namespace
} // namespace celloblip
