#include "gateway_rig.h"
#include "headless_suite.h"
#include "sms_pdu.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <memory>
#include <string>

// Supervision in the whole program, headless: a radio that lost its network
// for good is reset (never rebooted) and the SMS listed meanwhile then goes
// out; a device that stops answering is closed and opened again. The call
// log says each once.
namespace celloblip::test {
namespace {

using namespace std::chrono_literals;

class Supervision : public HeadlessSuite<Supervision> {
public:
    static std::map<QString, QString> Settings() {
        return {{QStringLiteral("report_script"), rig_->ScriptUrl(kReportPath)},
                {QStringLiteral("list_poll_s"), QStringLiteral("1")},
                // Longer than one poll round (5 s): the SMS is listed while
                // the device waits for its reset.
                {QStringLiteral("radio_reset_after_s"), QStringLiteral("8")}};
    }

protected:
    static qsizetype LoggedTimes(const QString& part) {
        return rig_->LogLines().filter(part).size();
    }
};

TEST_F(Supervision, StalledRadioIsResetAndTheSmsListedMeanwhileGoesOut) {
    modemsim::ModemSimulator& modem = rig_->Device(1);
    modem.loseRegistration(modemsim::Registration::Searching);
    // Two polls into the loss: the device is known to have no network.
    const std::size_t polls = modem.commandCount("AT+CREG?");
    ASSERT_TRUE(WaitUntil([&] { return modem.commandCount("AT+CREG?") >= polls + 2; }, 20000));
    const std::size_t sends = modem.commandCount("AT+CMGS");
    rig_->SetListAnswer("601;1;0;0;600100601;Po restarcie radia\r\n");
    ASSERT_TRUE(WaitUntil([] { return !Reports("601").empty(); }, 60000)) << modem.transcript();
    rig_->SetListAnswer("");
    EXPECT_EQ(Reports("601").front().values.at("status"), "sent");
    EXPECT_EQ(SentTo(1, "+48600100601"), 1u);
    EXPECT_EQ(modem.commandCount("AT+CMGS"), sends + 1) << "held while there was no network";
    EXPECT_GE(modem.commandCount("AT+CFUN=0"), 1u);
    EXPECT_EQ(modem.commandCount("AT+CFUN=1,1"), 0u);
    EXPECT_EQ(LoggedTimes(QStringLiteral("Cello1: brak sieci od ")), 1) << Output();
    EXPECT_EQ(LoggedTimes(QStringLiteral("radio modemu zrestartowane (AT+CFUN=0, AT+CFUN=1)")), 1);
}

TEST_F(Supervision, SilentDeviceIsClosedAndOpenedAgain) {
    modemsim::ModemSimulator& modem = rig_->Device(2);
    const std::size_t setUps = modem.commandCount("AT+CMGL");
    modem.stopAnswering();
    ASSERT_TRUE(WaitUntil([&] { return modem.commandCount("AT+CMGL") > setUps; }, 60000))
        << modem.transcript();
    EXPECT_TRUE(modem.answering());
    EXPECT_EQ(LoggedTimes(QStringLiteral("Cello2: modem nie odpowiada na AT trzy razy z rzędu")), 1)
        << Output();
}

// With "reset_with_reboot" the reset reboots the modem, which comes back on
// another port, behind a modem with another IMEI whose port sorts first:
// the look-up skips that one and the device works on its new port again.
class RebootOnANewPort : public testing::Test {
protected:
    static void SetUpTestSuite() {
        rig_ = std::make_unique<GatewayRig>();
        const std::string folder = rig_->Folder().toStdString();
        moved_ = folder + "/ttyUSB7";
        modemsim::ModemConfig strangerConfig;
        strangerConfig.imei = "490154203237518";
        strangerConfig.identification[2] = "CelloSim firmware 2";
        stranger_ =
            std::make_unique<modemsim::ModemSimulator>(folder + "/a-stranger", strangerConfig);
        rig_->Device(1).updateConfig([](modemsim::ModemConfig& c) {
            c.imei = "356938035643810"; // its own, so that it is the one remembered
            // A bare "OK" to ATI2 would shift the set-up's replies, the IMEI's too.
            c.identification[2] = "CelloSim firmware 2";
            c.rebootLinkPath = moved_;
            c.rebootDelay = 1s;
        });
        ASSERT_TRUE(
            rig_->StartHeadless({{QStringLiteral("report_script"), rig_->ScriptUrl(kReportPath)},
                                 {QStringLiteral("list_poll_s"), QStringLiteral("1")},
                                 {QStringLiteral("radio_reset_after_s"), QStringLiteral("1")},
                                 {QStringLiteral("reset_with_reboot"), QStringLiteral("1")},
                                 {QStringLiteral("extra_ports"),
                                  QString::fromStdString(stranger_->linkPath() + ";" + moved_)}}))
            << Output();
        ASSERT_TRUE(rig_->WaitForDevicesReady(30000)) << Output();
    }
    static void TearDownTestSuite() {
        rig_.reset();
        stranger_.reset();
    }
    void TearDown() override {
        if (HasFailure()) std::cerr << "program output:\n" << Output() << '\n';
    }
    static std::string Output() { return rig_->Output().join('\n').toStdString(); }

    static inline std::unique_ptr<GatewayRig> rig_;
    static inline std::unique_ptr<modemsim::ModemSimulator> stranger_;
    static inline std::string moved_;
};

TEST_F(RebootOnANewPort, DeviceIsFoundPastAnotherImeiAndWorksAgain) {
    modemsim::ModemSimulator& modem = rig_->Device(1);
    modem.loseRegistration(modemsim::Registration::Denied);
    ASSERT_TRUE(WaitUntil([&] { return modem.plugged() && modem.linkPath() == moved_; }, 30000))
        << modem.transcript();
    // Back on the new port: set up there (its listing) well within 15 s.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return modem.commandCount("AT+CMGL") > 0 && modem.answering() &&
                   rig_->LogLines()
                           .filter(
                               QString::fromStdString("Cello1: urządzenie znalezione na " + moved_))
                           .size() == 1;
        },
        15000))
        << modem.transcript();
    rig_->SetListAnswer("701;1;0;0;600100701;Po restarcie modemu\r\n");
    ASSERT_TRUE(WaitUntil(
        [] {
            for (ScriptCall& call : rig_->ScriptCalls(kReportPath))
                if (call.values["smsid"] == "701") return call.values["status"] == "sent";
            return false;
        },
        30000))
        << Output();
    rig_->SetListAnswer("");
    EXPECT_EQ(modem.commandCount("AT+CFUN=1,1"), 1u);
    EXPECT_EQ(modem.commandCount("AT+CFUN=0"), 0u);
    EXPECT_GE(stranger_->commandCount("AT+CGSN"), 1u);
    EXPECT_EQ(stranger_->commandCount("ATE0"), 0u) << "never taken";
    EXPECT_EQ(rig_->LogLines().filter(QStringLiteral("Cello1: brak sieci od ")).size(), 1)
        << Output();
}

} // namespace
} // namespace celloblip::test
