// The endpoint's pure parts: the rate bound, the listen address, and the
// views made from a status built by hand.
#include "health_json.h"
#include "listen_address.h"
#include "metrics_text.h"
#include "request_rate_limit.h"
#include "sms_status_pull.h"
#include "status_page.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

namespace celloblip {
namespace {

using namespace std::chrono_literals;

// The limit takes the time as an argument, so the test passes made-up moments counted from one
// start and never has to sleep.
TEST(RequestRateLimit, AdmitsAHundredInAnySecond) {
    RequestRateLimit limit(100);
    const auto start = RequestRateLimit::Clock::now();
    // A hundred calls 5 ms apart fill the places from 0 to 495 ms. At 500 and 999 ms the call at 0
    // still lies within the last second, so both are refused.
    for (int i = 0; i < 100; ++i)
        ASSERT_TRUE(limit.Admit(start + i * 5ms)) << i;
    EXPECT_FALSE(limit.Admit(start + 500ms));
    EXPECT_FALSE(limit.Admit(start + 999ms));
    // The first one's second is over: one place is free, not a hundred.
    EXPECT_TRUE(limit.Admit(start + 1000ms));
    // The call at 1000 ms took the place the one at 0 left. The next oldest, at 5 ms, keeps its
    // place until 1005 ms, so 1001 is refused and 1010 admitted.
    EXPECT_FALSE(limit.Admit(start + 1001ms));
    EXPECT_TRUE(limit.Admit(start + 1010ms));
    // Refused requests took no place.
    EXPECT_TRUE(limit.Admit(start + 3s));
}

TEST(ListenAddress, ReadsAddressAndPort) {
    // Only numeric addresses and localhost pass; another host name is refused even with a good
    // port. Port 65536 is one past what quint16 holds and must be refused, not wrapped to 0.
    const struct {
        const char* text;
        const char* host; // empty: refused
        quint16 port;
    } rows[] = {
        {"127.0.0.1:8089", "127.0.0.1", 8089},
        {" 127.0.0.1:8089 ", "127.0.0.1", 8089},
        {"localhost:9000", "127.0.0.1", 9000},
        {"[::1]:8089", "::1", 8089},
        {"0.0.0.0:80", "0.0.0.0", 80},
        {"127.0.0.1", "", 0},
        {"127.0.0.1:", "", 0},
        {"127.0.0.1:0", "", 0},
        {"127.0.0.1:65536", "", 0},
        {"127.0.0.1:80x", "", 0},
        {"example.com:8089", "", 0},
        {":8089", "", 0},
        {"", "", 0},
    };
    for (const auto& row : rows) {
        std::string error;
        const auto address = ParseListenAddress(row.text, &error);
        // An empty expected host marks a row that must be refused, so one column serves both
        // outcomes.
        EXPECT_EQ(address.has_value(), *row.host != '\0') << row.text;
        if (!address) {
            // A refusal has to explain itself, and there is no address to compare afterwards.
            EXPECT_FALSE(error.empty()) << row.text;
            continue;
        }
        // Compares the parsed host written back as text, so [::1] has to lose its brackets and
        // localhost has to become 127.0.0.1.
        EXPECT_EQ(address->host.toString().toStdString(), row.host) << row.text;
        EXPECT_EQ(address->port, row.port) << row.text;
    }
}

// Three devices, one each ready, down and off, shared by the view tests below. The second has
// markup in its cause and -1 for a signal not known; the outbox holds 4 forwards and 2 outcomes,
// the oldest 95 seconds old. Changing a value here breaks the texts those tests look for.
GatewayStatus SampleStatus() {
    GatewayStatus status;
    status.devices[0] = {1, DeviceState::Ready, "", "/dev/ttyUSB0", "356938035643809", 71, 2};
    status.devices[1] = {2, DeviceState::Down, "brak portu <x>", "/dev/ttyUSB1", "", -1, 0};
    status.devices[2] = {3, DeviceState::Off, "", "COM1", "", -1, 0};
    status.outbox = {4, 1, 2, std::chrono::seconds(95)};
    status.list = ListState::Slow;
    return status;
}

TEST(SmsPageRequest, ReadsItsQuery) {
    // The empty query shows the defaults: no state, since 0, limit 50, after 0. Limits are
    // accepted up to 500 and refused at 0 and 501. The three good times name one instant, as
    // 23:13:20 at +01:00 is 22:13:20 UTC; its plus is sent as %2B because a bare one in a query
    // can be read as a space.
    const struct {
        const char* query;
        bool good;
        SmsPageRequest request;
    } cases[] = {
        {"", true, {"", 0, 50, 0}},
        {"state=delivered&limit=500&after=42", true, {"delivered", 0, 500, 42}},
        {"since=1700000000", true, {"", 1700000000, 50, 0}},
        {"since=2023-11-14T22:13:20Z", true, {"", 1700000000, 50, 0}},
        {"since=2023-11-14T23:13:20%2B01:00", true, {"", 1700000000, 50, 0}},
        {"since=2023-11-14T22:13:20", false, {}}, // no offset: whose time?
        {"state=lost", false, {}},
        {"limit=0", false, {}},
        {"limit=501", false, {}},
        {"limit=ten", false, {}},
        {"after=0", false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        std::string error;
        const auto request = ParseSmsPageRequest(c.query, &error);
        ASSERT_EQ(request.has_value(), c.good) << error;
        // Refused queries end here, as they have no fields to compare.
        if (!request) continue;
        EXPECT_EQ(request->state, c.request.state);
        EXPECT_EQ(request->since, c.request.since);
        EXPECT_EQ(request->limit, c.request.limit);
        EXPECT_EQ(request->after, c.request.after);
    }
}

// What operators expect beside the gateway's own metrics: the SIM limits'
// use, the modem behind each device (its name escaped), the version and
// the process.
TEST(StatusViews, MetricsNameTheModemsTheLimitsTheVersionAndTheProcess) {
    GatewayStatus status = SampleStatus();
    // Quotes and a backslash would end or distort a label value, so the expected line has a
    // backslash before each of them.
    status.devices[0].model = "E173 \"v2\"\\x";
    // 50 parts used of 200 must give the ratio 0.25. The month limit is left unset, which the
    // check for a missing month line relies on.
    status.devices[0].dailyLimit = 200;
    status.devices[0].dayParts = 50;
    status.deadLetters = 3;
    status.scripts = {{"forward", 1700000000}, {"list", 0}};
    // Buckets are cumulative: 3.5 seconds is above the bound 2, which stays at 0, and counts in
    // both 5 and +Inf.
    status.devices[1].ringSeconds.Add(3.5);
    // 123 pages of 4096 bytes are the 503808 resident bytes expected below.
    const ProcessSample process{123 * 4096, 1.5, 17, 1699999000.25};
    const std::string text = MetricsText(status, GatewayCounters(), &process, "0.1.0.1");
    for (const char* line : {
             "celloblip_sim_limit_used_ratio{device=\"1\",period=\"day\"} 0.25\n",
             "celloblip_device_info{device=\"1\",imei=\"356938035643809\",model=\"E173 "
             "\\\"v2\\\"\\\\x\",operator=\"\"} 1\n",
             "celloblip_build_info{version=\"0.1.0.1\"} 1\n",
             "celloblip_outbox_dead_letters 3\n",
             "celloblip_script_last_success_timestamp_seconds{script=\"forward\"} 1700000000\n",
             "process_resident_memory_bytes 503808\n",
             "process_cpu_seconds_total 1.5\n",
             "process_open_fds 17\n",
             "process_start_time_seconds 1699999000.25\n",
             "celloblip_call_ring_seconds_bucket{device=\"2\",le=\"2\"} 0\n",
             "celloblip_call_ring_seconds_bucket{device=\"2\",le=\"5\"} 1\n",
             "celloblip_call_ring_seconds_bucket{device=\"2\",le=\"+Inf\"} 1\n",
             "celloblip_call_ring_seconds_sum{device=\"2\"} 3.5\n",
         })
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // No limit, no ratio.
    EXPECT_EQ(text.find("device=\"1\",period=\"month\""), std::string::npos);
    // Without a process sample the process metrics are left out altogether, not written as zeros.
    EXPECT_EQ(MetricsText(status, GatewayCounters()).find("process_"), std::string::npos);
}

TEST(StatusViews, ReadsTheProcessFromProcStat) {
    // pid (comm with ") " inside) state ppid ... utime=250 stime=50 ...
    // starttime=1000 vsize rss=300.
    const std::string stat = "4242 (cello blip) x) S 1 2 3 4 5 6 7 8 9 10 250 50 0 0 20 0 9 0 "
                             "1000 123456 300 18446744073709551615";
    // With 100 ticks a second, 250 + 50 ticks are 3 seconds of processor time, and a start 1000
    // ticks after boot is 10 seconds past 1700000000. The name holds a bracket and a space itself,
    // so fields can be counted only from the last closing bracket.
    const auto sample = ParseProcStat(stat, 100, 4096, 1700000000);
    ASSERT_TRUE(sample);
    EXPECT_DOUBLE_EQ(sample->cpuSeconds, 3.0);
    EXPECT_DOUBLE_EQ(sample->startTime, 1700000010.0);
    EXPECT_EQ(sample->residentBytes, 300u * 4096u);
    // A line that ends before the needed fields, or has no bracketed name, gives no sample rather
    // than one partly filled.
    EXPECT_FALSE(ParseProcStat("4242 (x) S 1 2", 100, 4096, 0));
    EXPECT_FALSE(ParseProcStat("no bracket", 100, 4096, 0));
    EXPECT_TRUE(ReadProcessSample()); // this test's own process
}

TEST(StatusViews, HealthNamesEachDevice) {
    GatewayStatus status = SampleStatus();
    // The text is parsed back, so the order of keys and the spacing don't matter.
    QJsonObject health = QJsonDocument::fromJson(HealthJson(status)).object();
    // One ready device is enough to pass, though the second is down and the third off.
    EXPECT_EQ(health.value(QStringLiteral("status")).toString(), QStringLiteral("pass"));
    EXPECT_EQ(health.value(QStringLiteral("forward_waiting")).toInt(), 4);
    EXPECT_EQ(health.value(QStringLiteral("list")).toString(), QStringLiteral("slow"));
    const QJsonArray devices = health.value(QStringLiteral("devices")).toArray();
    ASSERT_EQ(devices.size(), 3);
    const QJsonObject second = devices[1].toObject();
    EXPECT_EQ(second.value(QStringLiteral("state")).toString(), QStringLiteral("down"));
    EXPECT_EQ(second.value(QStringLiteral("cause")).toString(), QStringLiteral("brak portu <x>"));
    // The unknown signal must not show as -1. toInt() gives 0 for a missing or null value too, so
    // this accepts either form.
    EXPECT_EQ(second.value(QStringLiteral("signal")).toInt(), 0);
    EXPECT_EQ(devices[0].toObject().value(QStringLiteral("signal")).toInt(), 71);
    EXPECT_EQ(devices[0].toObject().value(QStringLiteral("waiting_parts")).toInt(), 2);

    // The first device was the only ready one; degraded doesn't count as ready, so health now
    // fails.
    status.devices[0].state = DeviceState::Degraded;
    health = QJsonDocument::fromJson(HealthJson(status)).object();
    EXPECT_EQ(health.value(QStringLiteral("status")).toString(), QStringLiteral("fail"));
}

TEST(StatusViews, MetricsCarryOneStatePerDeviceAndOnlyKnownSignals) {
    GatewayCounters counters;
    // Two calls on device 1 must add up to 2, while device 2, never counted, still gets a line
    // with 0.
    counters.Add(counter_names::kCalls, 1);
    counters.Add(counter_names::kCalls, 1);
    counters.Add(counter_names::kListPollsError);
    const std::string text = MetricsText(SampleStatus(), counters);
    for (const char* line :
         {"celloblip_device_state{device=\"2\",state=\"down\"} 1\n",
          "celloblip_device_state{device=\"2\",state=\"ready\"} 0\n",
          "celloblip_signal_percent{device=\"1\"} 71\n", "celloblip_calls_total{device=\"1\"} 2\n",
          "celloblip_calls_total{device=\"2\"} 0\n",
          "celloblip_outbox_waiting{kind=\"outcome\"} 2\n",
          "celloblip_outbox_oldest_age_seconds 95\n",
          "celloblip_list_polls_total{result=\"error\"} 1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line;
    // Device 2 has signal -1, so its line is absent: a 0 would read as a measured value.
    EXPECT_EQ(text.find("celloblip_signal_percent{device=\"2\"}"), std::string::npos);
    // The Prometheus text format wants a line feed after the last line as well.
    EXPECT_EQ(text.back(), '\n');
}

TEST(StatusViews, PageEscapesWhatComesFromOutside) {
    const std::string html = StatusPageHtml(SampleStatus(), {"SMS od: <img src=x>", "a & b"});
    EXPECT_NE(html.find("brak portu &lt;x&gt;"), std::string::npos);
    EXPECT_NE(html.find("SMS od: &lt;img src=x&gt;"), std::string::npos);
    EXPECT_NE(html.find("a &amp; b"), std::string::npos);
    // Finding the escaped form isn't enough: the raw tag must appear nowhere else on the page
    // either.
    EXPECT_EQ(html.find("<img"), std::string::npos);
    // The sample's slow list state has to appear in words.
    EXPECT_NE(html.find("nie odpowiada, pytam rzadziej"), std::string::npos);
    EXPECT_NE(html.find("71%"), std::string::npos);
}

// The summary says degraded or down while any started device is, with which
// one; the page fits a phone and keeps the newest log line on top.
TEST(StatusViews, PageSummaryNamesEveryDeviceNotReady) {
    using S = DeviceState;
    // The third device stays off in each row and must not affect the badge. A down device
    // outweighs a ready one in the badge's class, as the last row shows.
    const struct {
        S first, second;
        int forwards;
        const char* badge;
        const char* named;
    } rows[] = {
        {S::Ready, S::Off, 0, "<span class=\"state ready\">wysyła</span></p>", ""},
        {S::Ready, S::Degraded, 0, "<span class=\"state degraded\">wysyła z problemem</span>",
         "Cello2 z problemem"},
        {S::Degraded, S::Down, 3,
         "<span class=\"state down\">żadne urządzenie nie jest gotowe</span>",
         "Cello1 z problemem; Cello2 niedostępne; przekazania SMS czekają: 3"},
        {S::Ready, S::Down, 0, "<span class=\"state down\">wysyła, część niedostępna</span>",
         "Cello2 niedostępne"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.badge);
        GatewayStatus status = SampleStatus();
        status.devices[0].state = row.first;
        status.devices[1].state = row.second;
        status.outbox.forwards = row.forwards;
        const std::string html = StatusPageHtml(status, {"older", "newest"});
        // The leading label ties the badge to the summary, so a like span elsewhere on the page
        // doesn't satisfy the check.
        EXPECT_NE(html.find(std::string("Bramka: ") + row.badge), std::string::npos) << html;
        // An empty text is found in any page, so the first row in effect checks its badge alone.
        EXPECT_NE(html.find(row.named), std::string::npos);
    }
    const std::string html = StatusPageHtml(SampleStatus(), {"older", "newest"});
    EXPECT_NE(html.find("<meta name=\"viewport\" content=\"width=device-width"), std::string::npos);
    EXPECT_NE(html.find("white-space:nowrap"), std::string::npos);
    // The log is passed oldest first, so the page has to reverse it.
    EXPECT_LT(html.find("newest\n"), html.find("older\n"));
}

} // namespace
} // namespace celloblip
