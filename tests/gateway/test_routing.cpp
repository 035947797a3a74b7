// Three devices as one gateway, the core alone on simulated devices: the
// fail-over of a device that went away, device-0 SMS spread over the ready
// devices, a SIM's limit across a restart, and a device that refuses sends
// seen as degraded.
#include "core_test_helpers.h"
#include "gateway.h"
#include "loopback_http_server.h"
#include "modem_simulator.h"
#include "settings_store.h"
#include "state_store.h"
#include "wait_until.h"
#include "window_messages.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace celloblip::test {
namespace {

using Reply = LoopbackHttpServer::Reply;

struct QuietHost : GatewayHost {
    void WatchdogStopped() override {}
    void PortSearchEnded(const std::string&, const std::string&) override {}
};

// The worker hands its events to this thread: every wait runs the event loop.
class Routing : public ::testing::Test {
protected:
    void TearDown() override {
        gateway.reset();
        modems.clear();
        for (const SettingKey key : {settings_keys::kReportScript, settings_keys::kFailoverAfter,
                                     settings_keys::kDevice0Policy})
            ClearSetting(key);
        for (int device = 1; device <= Gateway::kDeviceCount; ++device) {
            ClearSetting(settings_keys::Device(device).comPort);
            ClearSetting(settings_keys::Device(device).dailyLimit);
        }
    }

    Gateway& Open() {
        gateway = std::make_unique<Gateway>(host, QuietCoreOptions(dir));
        gateway->Start();
        return *gateway;
    }

    void List(const std::string& answer) {
        PostWindowMessage(gateway.get(), WM_SMS_LIST, answer);
        QCoreApplication::sendPostedEvents(gateway.get());
    }

    modemsim::ModemSimulator& Plug(int device) {
        const std::string link = dir.filePath(QStringLiteral("cello%1").arg(device)).toStdString();
        modems.push_back(std::make_unique<modemsim::ModemSimulator>(link));
        WriteSetting(settings_keys::Device(device).comPort, link);
        return *modems.back();
    }

    void Connect(int device) {
        gateway->StartDevice(device);
        ASSERT_TRUE(WaitUntil([&] { return gateway->Device(device)->Connected(); }, 20000));
        ASSERT_TRUE(
            WaitUntil([&] { return gateway->Device(device)->CommandQueueCount() == 0; }, 10000));
    }

    std::string LogText() const { return CallLogText(gateway->Log()); }
    std::size_t LogCount(const std::string& utf8) const {
        std::size_t count = 0;
        for (const CallLogEntry& entry : gateway->Log().Entries())
            if (Cp1250ToUtf8(entry.text).find(utf8) != std::string::npos) ++count;
        return count;
    }

    QTemporaryDir dir;
    QuietHost host;
    std::vector<std::unique_ptr<modemsim::ModemSimulator>> modems;
    std::unique_ptr<Gateway> gateway;
};

// Device 1 goes away with an SMS in its queue; after "failover_after_s" the
// SMS goes, once, through device 2, and its outcome names device 2. Device 1
// back later sends nothing.
TEST_F(Routing, FailOverMovesWaitingPartsOnceAndTheOutcomeNamesTheSender) {
    LoopbackHttpServer server(Reply::Text("OK"));
    WriteSetting(settings_keys::kReportScript, server.Url("/report.php"));
    WriteSetting(settings_keys::kFailoverAfter, "1");
    auto& lost = Plug(1);
    auto& spare = Plug(2);
    Open();
    Connect(1);
    Connect(2);
    lost.unplug();
    ASSERT_TRUE(WaitUntil([&] { return gateway->Condition(1).state == DeviceState::Down; }, 20000))
        << LogText();
    List("61;1;0;0;600100200;" + std::string(200, 'x')); // two parts
    ASSERT_TRUE(WaitUntil([&] { return spare.sentPdus().size() >= 2u; }, 20000)) << LogText();
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const auto& request : server.Requests())
                if (request.target.find("status=sent") != std::string::npos) return true;
            return false;
        },
        15000))
        << LogText();
    std::string report;
    for (const auto& request : server.Requests())
        if (request.target.find("smsid=61") != std::string::npos) report = request.target;
    EXPECT_NE(report.find("cello=2"), std::string::npos) << report;
    EXPECT_EQ(LogCount("Przeniesienie SMS: Cello1 -> Cello2, 1 SMS (2 części)"), 1u) << LogText();

    lost.replug();
    ASSERT_TRUE(WaitUntil([&] { return gateway->Device(1)->Connected(); }, 30000)) << LogText();
    WaitUntil([] { return false; }, 1500);
    EXPECT_TRUE(lost.sentPdus().empty());
    EXPECT_EQ(spare.sentPdus().size(), 2u);
    EXPECT_EQ(gateway->Device(1)->SendQueueCount(), 0);
}

// With "spread" device-0 SMS of one list answer go to the least busy ready
// device, so each of three devices sends some of them.
TEST_F(Routing, SpreadSendsDevice0SmsOverThreeDevices) {
    WriteSetting(settings_keys::kDevice0Policy, "spread");
    for (int device = 1; device <= 3; ++device)
        Plug(device);
    Open();
    for (int device = 1; device <= 3; ++device)
        Connect(device);
    std::string answer;
    for (int i = 0; i < 9; ++i)
        answer += std::to_string(80 + i) + ";0;0;0;60010020" + std::to_string(i) + ";Rozdziel\n";
    List(answer);
    const auto sent = [&] {
        std::size_t total = 0;
        for (const auto& modem : modems)
            total += modem->sentPdus().size();
        return total;
    };
    ASSERT_TRUE(WaitUntil([&] { return sent() == 9; }, 30000)) << LogText();
    for (const auto& modem : modems)
        EXPECT_GE(modem->sentPdus().size(), 2u) << modem->linkPath();
}

// A daily limit of 2 parts: the third SMS for that device waits in the
// store, also across a restart; a higher limit lets it go, once.
TEST_F(Routing, LimitHoldsAcrossARestartAndTheWaitingSmsGoesAfterIt) {
    WriteSetting(settings_keys::Device(1).dailyLimit, "2");
    auto& modem = Plug(1);
    Open();
    Connect(1);
    List("71;1;0;0;600100200;Pierwszy\n72;1;0;0;600100200;Drugi\n73;1;0;0;600100200;Trzeci");
    ASSERT_TRUE(WaitUntil([&] { return modem.sentPdus().size() >= 2u; }, 20000)) << LogText();
    ASSERT_TRUE(WaitUntil([&] { return LogCount("osiągnięto dzienny limit SMS (2") == 1; }, 5000))
        << LogText();
    EXPECT_EQ(gateway->Store()->Waiting().size(), 1u);
    EXPECT_EQ(LogCount("limit SMS osiągnięty, zostanie wysłany po odnowieniu"), 1u) << LogText();

    gateway.reset();
    Open();
    Connect(1);
    WaitUntil([] { return false; }, 1500);
    EXPECT_EQ(modem.sentPdus().size(), 2u) << "the tally survived the restart";
    EXPECT_EQ(gateway->Store()->Waiting().size(), 1u);
    EXPECT_EQ(LogCount("osiągnięto dzienny limit"), 0u) << "known at start, not news";

    WriteSetting(settings_keys::Device(1).dailyLimit, "5");
    gateway->ApplySettings();
    ASSERT_TRUE(WaitUntil([&] { return modem.sentPdus().size() >= 3u; }, 20000)) << LogText();
    EXPECT_EQ(LogCount("dzienny limit SMS odnowiony"), 1u) << LogText();
    EXPECT_TRUE(WaitUntil([&] { return gateway->Store()->Waiting().empty(); }, 5000));
    WaitUntil([] { return false; }, 500);
    EXPECT_EQ(modem.sentPdus().size(), 3u);
}

// Three parts given up in a row: the device is degraded with its cause (the
// status view says so), one line; a part sent makes it ready, one line.
TEST_F(Routing, SendsRefusedMakeTheDeviceDegradedUntilAPartGoesOut) {
    auto& modem = Plug(1);
    Open();
    Connect(1);
    modem.failCommand("AT+CMGS",
                      {modemsim::Failure::Kind::CmsError, 500, {}, modemsim::Failure::kAlways});
    List("91;1;0;0;600100200;A\n92;1;0;0;600100200;B\n93;1;0;0;600100200;C");
    ASSERT_TRUE(
        WaitUntil([&] { return gateway->Condition(1).state == DeviceState::Degraded; }, 90000))
        << LogText();
    const DeviceView view = gateway->Status().devices[0];
    EXPECT_EQ(view.state, DeviceState::Degraded);
    EXPECT_NE(view.cause.find("odrzucił"), std::string::npos) << view.cause;
    EXPECT_NE(Cp1250ToUtf8(gateway->DeviceStatus(1)).find("ograniczony"), std::string::npos);
    EXPECT_TRUE(gateway->DeviceInTrouble(1));
    EXPECT_EQ(LogCount("Cello1: stan ograniczony"), 1u) << LogText();

    modem.clearFailures();
    List("94;1;0;0;600100200;D");
    ASSERT_TRUE(WaitUntil([&] { return gateway->Condition(1).state == DeviceState::Ready; }, 30000))
        << LogText();
    EXPECT_EQ(LogCount("Cello1: stan gotowy"), 1u) << LogText();
    EXPECT_EQ(gateway->Status().devices[0].state, DeviceState::Ready);
}

} // namespace
} // namespace celloblip::test
