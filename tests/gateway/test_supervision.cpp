#include "gateway_rig.h"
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

class Supervision : public testing::Test {
protected:
    static std::map<QString, QString> Settings() {
        return {{QStringLiteral("report_script"), rig_->ScriptUrl(kReportPath)},
                {QStringLiteral("list_poll_s"), QStringLiteral("1")},
                // Longer than one poll round (5 s): the SMS is listed while
                // the device waits for its reset.
                {QStringLiteral("radio_reset_after_s"), QStringLiteral("8")}};
    }
    static void SetUpTestSuite() {
        rig_ = std::make_unique<GatewayRig>();
        ASSERT_TRUE(rig_->StartHeadless(Settings())) << Output();
        ASSERT_TRUE(rig_->WaitForDevicesReady(30000)) << Output();
    }
    static void TearDownTestSuite() { rig_.reset(); }
    void TearDown() override {
        if (HasFailure()) std::cerr << "program output:\n" << Output() << '\n';
    }

    static std::string Output() { return rig_->Output().join('\n').toStdString(); }
    static qsizetype LoggedTimes(const QString& part) {
        return rig_->LogLines().filter(part).size();
    }
    static std::vector<ScriptCall> Reports(const std::string& id) {
        std::vector<ScriptCall> reports;
        for (ScriptCall& call : rig_->ScriptCalls(kReportPath))
            if (call.values["smsid"] == id) reports.push_back(std::move(call));
        return reports;
    }
    static std::size_t SentTo(int device, const std::string& number) {
        std::size_t parts = 0;
        for (const modemsim::SentPdu& sent : rig_->Device(device).sentPdus()) {
            TSMS sms;
            sms.ParsePdu(sent.pdu);
            parts += sent.reference && sms.GetSender() == number ? 1 : 0;
        }
        return parts;
    }

    static inline std::unique_ptr<GatewayRig> rig_;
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

} // namespace
} // namespace celloblip::test
