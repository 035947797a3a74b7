// The gateway core alone, under a QCoreApplication (no display, no widget):
// a simulated device on a pseudo-terminal, the scripts on loopback, a host
// that records what the core asks of it.
#include "call_log.h"
#include "core_test_helpers.h"
#include "cp1250.h"
#include "demo_sms.h"
#include "gateway.h"
#include "loopback_http_server.h"
#include "modem_simulator.h"
#include "settings_store.h"
#include "state_store.h"
#include "wait_until.h"
#include "window_messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace celloblip::test {
namespace {

using Reply = LoopbackHttpServer::Reply;

struct RecordingHost : GatewayHost {
    void WatchdogStopped() override { ++watchdogStops; }
    void PortSearchEnded(const std::string& port, const std::string& model) override {
        searches.push_back(port + "|" + model);
    }
    int watchdogStops = 0;
    std::vector<std::string> searches;
};

class GatewayCore : public ::testing::Test {
protected:
    void TearDown() override {
        gateway.reset();
        modems.clear();
        for (const SettingKey key :
             {settings_keys::kServerIp, settings_keys::kCello2Php, settings_keys::Device(1).comPort,
              settings_keys::Device(1).tel, settings_keys::Device(1).pin})
            ClearSetting(key);
    }

    void List(const std::string& answer) {
        PostWindowMessage(gateway.get(), WM_SMS_LIST, answer);
        QCoreApplication::sendPostedEvents(gateway.get());
    }
    std::string DataFolder() const { return dir.filePath(QStringLiteral("data")).toStdString(); }

    Gateway& Open() {
        gateway = std::make_unique<Gateway>(host, QuietCoreOptions(dir));
        QObject::connect(gateway.get(), &Gateway::CallLogAdded,
                         [this](const CallLogEntry& entry) { shown.push_back(entry.text); });
        gateway->Start();
        return *gateway;
    }

    modemsim::ModemSimulator& ConnectDevice(int device) {
        const std::string link = dir.filePath(QStringLiteral("cello%1").arg(device)).toStdString();
        modems.push_back(std::make_unique<modemsim::ModemSimulator>(link));
        WriteSetting(settings_keys::Device(device).comPort, link);
        gateway->StartDevice(device);
        EXPECT_TRUE(WaitUntil([&] { return gateway->Device(device)->Connected(); }, 20000));
        EXPECT_TRUE(
            WaitUntil([&] { return gateway->Device(device)->CommandQueueCount() == 0; }, 10000));
        return *modems.back();
    }

    std::string LogText() const { return CallLogText(gateway->Log()); }

    QTemporaryDir dir;
    RecordingHost host;
    std::vector<std::unique_ptr<modemsim::ModemSimulator>> modems;
    std::unique_ptr<Gateway> gateway;
    std::vector<std::string> shown;
};

TEST_F(GatewayCore, RunsWithoutADisplay) {
    EXPECT_FALSE(QCoreApplication::instance()->inherits("QGuiApplication"));
    Gateway& core = Open();
    for (int slot = 1; slot <= Gateway::kSearchSlot; ++slot) {
        ASSERT_NE(core.Device(slot), nullptr);
        EXPECT_EQ(core.SlotOf(core.Device(slot)), slot);
    }
    EXPECT_EQ(core.Device(0), nullptr);
    EXPECT_EQ(core.Device(5), nullptr);
    EXPECT_EQ(core.Device(2)->InstanceName(), "Cello2");
}

// A ring is logged as data, hung up and reported to the blip script; the
// view gets every entry the core keeps.
TEST_F(GatewayCore, RingIsLoggedAndReported) {
    LoopbackHttpServer server(Reply::Text("OK"));
    WriteSetting("server_ip", server.Url("/blip.php"));
    WriteSetting("cello1_tel", "600100200");
    Open();
    auto& modem = ConnectDevice(1);
    ASSERT_TRUE(modem.incomingCall("+48601234567"));
    ASSERT_TRUE(WaitUntil([&] { return !server.Requests().empty(); }, 15000));
    EXPECT_EQ(server.Requests()[0].target, "/blip.php?par1=601234567&par2=600100200");
    EXPECT_NE(LogText().find("  Dzwoni: 601234567 ---> pod nr: 600100200"), std::string::npos)
        << LogText();
    ASSERT_EQ(shown.size(), gateway->Log().Entries().size());
    EXPECT_EQ(gateway->Log().Entries().back().kind, CallLogKind::Event);
}

// Four failed synchronisations in a row stop the devices and the list and
// tell the host once; a fifth changes nothing.
TEST_F(GatewayCore, WatchdogStopsTheDevicesAndTellsTheHostOnce) {
    Gateway& core = Open();
    ConnectDevice(1);
    for (int i = 0; i < 3; ++i)
        core.TimeSync().OnSyncError(nullptr);
    EXPECT_EQ(host.watchdogStops, 0);
    EXPECT_TRUE(core.Device(1)->Active());
    core.TimeSync().OnSyncError(nullptr);
    core.TimeSync().OnSyncError(nullptr);
    EXPECT_EQ(host.watchdogStops, 1);
    EXPECT_FALSE(core.Device(1)->Active());
    EXPECT_FALSE(core.ListPollTimer().isActive());
    int warnings = 0;
    for (const CallLogEntry& entry : core.Log().Entries())
        warnings += entry.text == Utf8ToCp1250("Program może zostać wkrótce wyłączony");
    EXPECT_EQ(warnings, 4) << LogText();
}

// A refused certificate reaches the call log for every script, a list
// poll's only once until the list answers again; the other outcomes of the
// blip, list and outcome scripts stay out of it, as always.
TEST_F(GatewayCore, RefusedCertificatesAreNamedAndTheListsOnlyOnce) {
    Gateway& core = Open();
    const std::string reason =
        Utf8ToCp1250(" ---> certyfikat serwera wygasł; sprawdź certyfikat serwera skryptu");
    const std::string list = "PHP2CELLO:ERROR!   https://h/l.php?key=***&getsmslist=1" + reason;
    const struct {
        std::string posted;
        bool logged;
    } rows[] = {
        {list, true},
        {list, false},
        {"PHP2CELLO:https://h/l.php?key=***&getsmslist=1", false}, // it answers again
        {list, true},
        {"ERROR!   https://h/b.php?par1=6&par2=5" + reason, true}, // a blip report
        {"ERROR!   https://h/b.php?par1=6&par2=5", false},
        {"https://h/b.php?par1=6&par2=5", false},
        {"SMSREPORT:ERROR!   https://h/r.php?smsid=1" + reason, true},
        {"SMSREPORT:ERROR!   https://h/r.php?smsid=1", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(Cp1250ToUtf8(row.posted));
        const std::size_t before = core.Log().Entries().size();
        PostWindowMessage(&core, WM_SCRIPT_RESULT, row.posted);
        QCoreApplication::sendPostedEvents(&core);
        ASSERT_EQ(core.Log().Entries().size(), before + (row.logged ? 1 : 0));
        if (row.logged) {
            const std::string& line = core.Log().Entries().back().text;
            const std::size_t error = row.posted.find("ERROR!");
            EXPECT_TRUE(line.ends_with("  " + row.posted.substr(error))) << Cp1250ToUtf8(line);
        }
    }
}

// A listed SMS for the first connected device (0) while none is connected
// waits in the store, also across a restart, and goes once to the first
// device that connects; its id is kept with it, so the list repeating it
// sends nothing twice.
TEST_F(GatewayCore, DeviceZeroWaitsInTheStoreForTheFirstDeviceToConnect) {
    Open();
    List("51;0;0;0;600100200;Czeka na modem");
    EXPECT_NE(LogText().find("SMS czeka: 600100200"), std::string::npos) << LogText();
    ASSERT_EQ(gateway->Store()->Waiting().size(), 1u);
    gateway.reset();

    Open();
    EXPECT_TRUE(gateway->SeenSmsIds().Contains("51"));
    List("51;0;0;0;600100200;Czeka na modem");
    EXPECT_NE(LogText().find("*** ID ERROR ***51"), std::string::npos) << LogText();
    auto& modem = ConnectDevice(1);
    // The worker hands its events to this thread: wait with the event loop.
    ASSERT_TRUE(WaitUntil([&] { return !modem.sentPdus().empty(); }, 15000)) << LogText();
    EXPECT_TRUE(WaitUntil([&] { return gateway->Store()->Waiting().empty(); }, 5000));
    WaitUntil([] { return false; }, 500);
    EXPECT_EQ(modem.sentPdus().size(), 1u);
}

// A PIN the SIM refused is kept as a fingerprint, never as it is; a new PIN
// in the settings is tried at once, without waiting for the next connection.
TEST_F(GatewayCore, RefusedPinIsRememberedUntilANewOneIsTriedAtOnce) {
    WriteSetting(settings_keys::Device(1).pin, "9999");
    Open();
    const std::string link = dir.filePath(QStringLiteral("cello1")).toStdString();
    modemsim::ModemConfig config;
    config.simPin = "1234";
    modems.push_back(std::make_unique<modemsim::ModemSimulator>(link, config));
    modemsim::ModemSimulator& modem = *modems.back();
    WriteSetting(settings_keys::Device(1).comPort, link);
    gateway->StartDevice(1);
    TOxGSM& gsm = *gateway->Device(1);
    ASSERT_TRUE(WaitUntil(
        [&] { return gsm.Health().problem == DeviceProblem::SimPinRefused && gsm.Connected(); },
        20000));
    const auto kept = gateway->Store()->Text("sim_pin_refused_cello1");
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->size(), 64u);
    EXPECT_EQ(kept->find("9999"), std::string::npos);

    WriteSetting(settings_keys::Device(1).pin, "1234");
    gateway->ApplySettings();
    ASSERT_TRUE(WaitUntil([&] { return !modem.sim().locked() && gsm.Connected(); }, 20000))
        << LogText();
    EXPECT_TRUE(WaitUntil([&] { return modem.commandCount("AT+CMGL") > 0; }, 10000));
    EXPECT_TRUE(gsm.Health().Fine());
    EXPECT_EQ(modem.commandCount("AT+CPIN=\""), 2u);
    EXPECT_EQ(gateway->Store()->Text("sim_pin_refused_cello1").value_or(""), "");
}

// Another program holds the store's write lock: a received SMS cannot be
// kept, so it stays on the device; the list is not polled; the call log
// names the store. Once the lock is gone the list goes on (the SMS is read
// again at the device's next listing).
TEST_F(GatewayCore, AStoreThatCannotBeWrittenKeepsSmsOnTheDeviceAndPausesTheList) {
    LoopbackHttpServer server(Reply::Text("OK"));
    WriteSetting("cello2php", server.Url("/forward.php"));
    WriteSetting("php2cello", server.Url("/list.php"));
    Gateway& core = Open();
    auto& modem = ConnectDevice(1);
    std::string error;
    auto other = StateStore::Open(DataFolder(), &error);
    ASSERT_TRUE(other) << error;
    auto hold = std::make_unique<StateStore::Transaction>(*other);
    modem.injectSms(
        demo::BuildDeliverPdus("+48605000009", u"Trzymana w telefonie", 7, std::time(nullptr)));
    ASSERT_TRUE(WaitUntil([&] { return !core.StoreWorks(); }, 20000)) << LogText();
    EXPECT_NE(LogText().find(other->Path()), std::string::npos) << LogText();
    EXPECT_NE(LogText().find("SMS czeka w telefonie"), std::string::npos) << LogText();
    WaitUntil([] { return false; }, 500);
    EXPECT_EQ(modem.storedMessages(modemsim::Memory::SM).size() +
                  modem.storedMessages(modemsim::Memory::ME).size(),
              1u);
    EXPECT_TRUE(server.Requests().empty()); // nothing forwarded, nothing polled
    hold.reset();
    ASSERT_TRUE(WaitUntil([&] { return core.StoreWorks(); }, 20000)) << LogText();
    EXPECT_NE(LogText().find("lista wznowiona"), std::string::npos) << LogText();
}

TEST(CallLog, CutsTheOldestFiftyPastFourHundred) {
    CallLog log;
    for (std::size_t i = 0; i <= kCallLogMaxLines; ++i)
        log.Add({std::to_string(i)});
    EXPECT_EQ(log.Entries().size(), kCallLogMaxLines + 1);
    log.Add({"new"});
    ASSERT_EQ(log.Entries().size(), kCallLogMaxLines + 2 - kCallLogCutLines);
    EXPECT_EQ(log.Entries().front().text, std::to_string(kCallLogCutLines));
    EXPECT_EQ(log.Entries().back().text, "new");
}

} // namespace
} // namespace celloblip::test
