#include "charsets.h"
#include "cp1250.h"
#include "demo_sms.h"
#include "gateway_rig.h"
#include "headless_suite.h"
#include "sms_pdu.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <ctime>
#include <iostream>
#include <map>
#include <memory>
#include <string>

// The gateway's edges, headless as a service runs it: what comes from
// outside (a sender with a line break, a "55"..."AA" text, a list text too
// long to pay for), a script URL with a key of its own, and a stop while a
// part is on the air. The real program, simulated devices, scripts on
// loopback.
namespace celloblip::test {
namespace {

using namespace std::chrono_literals;

// An SMS-DELIVER from an alphanumeric sender (TS 23.040 9.1.2.5: type 0xD0,
// the length in semi-octets of packed septets), which may hold any GSM
// character, a line break too.
std::string DeliverFromAlphanumeric(std::u16string_view sender, std::u16string_view text) {
    std::string pdu = demo::BuildDeliverPdus("+1", text, 1, std::time(nullptr)).front();
    const std::size_t at = pdu.find("0191F1"); // the sender "+1" after the centre
    const std::string septets = GsmEncodeText(sender);
    const std::size_t semiOctets = (septets.size() * 7 + 3) / 4;
    const char hex[] = "0123456789ABCDEF";
    const std::string length{hex[semiOctets >> 4], hex[semiOctets & 0x0F]};
    return pdu.replace(at, 6, length + "D0" + GsmPackSeptets(septets));
}

class Edges : public HeadlessSuite<Edges> {
public:
    static std::map<QString, QString> Settings() {
        return {{QStringLiteral("report_script"), rig_->ScriptUrl(kReportPath)},
                {QStringLiteral("cello2php"),
                 rig_->ScriptUrl(demo::kForwardPath) + QStringLiteral("?key=SECRET")},
                {QStringLiteral("max_parts"), QStringLiteral("3")},
                {QStringLiteral("list_poll_s"), QStringLiteral("1")}};
    }

protected:
    static bool Logged(const QString& part) { return !rig_->LogLines().filter(part).isEmpty(); }
};

// The forwarding script's own key reaches it whole, with the gateway's
// values after it; the call log and the journal never show the key.
// A sender holding a line break stays on its one line there.
TEST_F(Edges, ForwardKeepsTheScriptsKeyAndTheLogKeepsItsLines) {
    rig_->Device(1).injectSms(DeliverFromAlphanumeric(u"ING\n12:00 x", u"Przelew"));
    ASSERT_TRUE(WaitUntil([] { return !rig_->ScriptCalls(demo::kForwardPath).empty(); }, 15000));
    const ScriptCall forward = rig_->ScriptCalls(demo::kForwardPath).front();
    EXPECT_EQ(forward.target.rfind("/forward.php?key=SECRET&cello=1&nrtel=", 0), 0u)
        << forward.target;
    EXPECT_EQ(forward.values.at("nrtel"), "ING\n12:00 x");
    EXPECT_EQ(forward.values.at("txt"), "Przelew");
    ASSERT_TRUE(
        WaitUntil([] { return Logged(QStringLiteral("forward.php?key=***&cello=1")); }, 5000));
    EXPECT_TRUE(WaitUntil(
        [] { return Logged(QStringLiteral("SMS od: ING 12:00 x ---> Przelew (Cello1)")); }, 5000));
    for (const QString& line : rig_->Output()) {
        EXPECT_FALSE(line.startsWith(QStringLiteral("12:00 x"))) << line.toStdString();
        EXPECT_FALSE(line.contains(QStringLiteral("SECRET"))) << line.toStdString();
    }
}

// No handler reads deciphered texts here: such a text is forwarded like any
// other, not deleted unread.
TEST_F(Edges, FramedTextIsForwardedLikeAnyOther) {
    const std::size_t before = rig_->ScriptCalls(demo::kForwardPath).size();
    rig_->Device(2).injectSms(
        demo::BuildDeliverPdus("+48602000222", u"55 groszy za SMS AA", 3, std::time(nullptr)));
    ASSERT_TRUE(
        WaitUntil([&] { return rig_->ScriptCalls(demo::kForwardPath).size() > before; }, 15000));
    EXPECT_EQ(rig_->ScriptCalls(demo::kForwardPath).back().values.at("txt"), "55 groszy za SMS AA");
}

// A text needing more parts than "max_parts" is refused before any part
// goes on the air: the call log and the report script say why.
TEST_F(Edges, TextLongerThanTheLimitIsRefusedBeforeTheAir) {
    rig_->SetListAnswer("501;1;0;0;600100501;" + std::string(500, 'a') + "\r\n");
    ASSERT_TRUE(WaitUntil([] { return !Reports("501").empty(); }, 15000)) << Output();
    rig_->SetListAnswer("");
    const ScriptCall report = Reports("501").front();
    EXPECT_EQ(report.values.at("status"), "failed");
    EXPECT_NE(report.values.at("reason").find("części SMS, najwięcej 3 (max_parts)"),
              std::string::npos)
        << report.values.at("reason");
    EXPECT_TRUE(WaitUntil(
        [] { return Logged(QStringLiteral("SMS niewysłany: 600100501 ---> tekst za długi")); },
        5000));
    EXPECT_EQ(SentTo(1, "+48600100501"), 0u) << rig_->Device(1).transcript();
}

// SIGTERM while part 2 of 3 is on the air: the stop waits for its result,
// the third part waits for the next start, and the script hears "sent".
TEST_F(Edges, StopWaitsForThePartOnTheAirAndTheRestGoesAfterARestart) {
    modemsim::ModemSimulator& modem = rig_->Device(3);
    modem.updateConfig([](modemsim::ModemConfig& config) { config.sendDelay = 3s; });
    const std::size_t sentBefore = modem.sentPdus().size();
    rig_->SetListAnswer("502;3;0;0;600100502;" + std::string(400, 'b') + "\r\n");
    ASSERT_TRUE(modem.waitForSentPdus(sentBefore + 2, 30s)) << modem.transcript();
    rig_->SetListAnswer("");
    EXPECT_EQ(rig_->Terminate(20000), 0);
    ASSERT_EQ(modem.sentPdus().size(), sentBefore + 2) << "the third part waits";
    EXPECT_TRUE(modem.sentPdus().back().reference.has_value());

    modem.updateConfig([](modemsim::ModemConfig& config) { config.sendDelay = 200ms; });
    ASSERT_TRUE(rig_->StartHeadless(Settings())) << Output();
    ASSERT_TRUE(modem.waitForSentPdus(sentBefore + 3, 30s)) << modem.transcript();
    ASSERT_TRUE(WaitUntil([] { return !Reports("502").empty(); }, 15000)) << Output();
    const std::vector<ScriptCall> reports = Reports("502");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].values.at("status"), "sent");
    EXPECT_EQ(SentTo(3, "+48600100502"), 3u);
    EXPECT_FALSE(Logged(QStringLiteral("SMS wynik nieznany")));
}

} // namespace
} // namespace celloblip::test
