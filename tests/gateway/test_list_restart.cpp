#include "charsets.h"
#include "cp1250.h"
#include "demo_sms.h"
#include "gateway_rig.h"
#include "sms_pdu.h"
#include "utf8_text.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <vector>

// The list script as an unattended gateway meets it over days: numbers as
// people write them, a script that fails for a while, a device stopped with
// parts waiting, and a restart of the program with the same list still
// served. Every listed SMS goes out once.
namespace celloblip::test {
namespace {

using LoopbackReply = LoopbackHttpServer::Reply;

// Number -> texts sent to it (parts joined), as the devices put them on air.
std::map<std::string, std::vector<std::string>> SentByNumber(GatewayRig& rig) {
    std::map<std::string, std::vector<std::string>> sent;
    for (int device = 1; device <= 3; ++device) {
        bool open = false;
        std::string number;
        for (const modemsim::SentPdu& pdu : rig.Device(device).sentPdus()) {
            if (!pdu.reference) continue;
            TSMS sms;
            sms.ParsePdu(pdu.pdu);
            ConcatInfo part;
            if (sms.HasHeader) part = GetConcatInfo(pdu.pdu);
            const std::string text = Cp1250ToUtf8(Utf16ToCp1250(sms.GetText()));
            if (open)
                sent[number].back() += text;
            else
                sent[number = sms.GetSender()].push_back(text);
            open = part.total > 1 && part.sequence < part.total;
        }
    }
    return sent;
}

bool LogHas(GatewayRig& rig, const char* utf8) {
    return !rig.LogLines().filter(QString::fromUtf8(utf8)).isEmpty();
}

TEST(ListAcrossRestart, EveryListedSmsGoesOutOnceThroughFaultsAStopAndARestart) {
    modemsim::ModemConfig config;
    config.sendDelay = std::chrono::milliseconds(100);
    GatewayRig rig(config);
    const std::map<QString, QString> settings{
        {QStringLiteral("http_timeout_s"), QStringLiteral("3")},
        {QStringLiteral("list_slow_poll_s"), QStringLiteral("3")}};
    ASSERT_TRUE(rig.Start(settings)) << rig.Output().join('\n').toStdString();
    ASSERT_TRUE(rig.WaitForDevicesReady(30000));
    const auto output = [&] { return rig.Output().join('\n').toStdString(); };

    // A script saved as "UTF-8 with BOM"; numbers as people type them; one
    // number no cleaning saves, between two that go out.
    std::string list = "\xEF\xBB\xBF"
                       "1;1;0;0;601 234 567;Pierwszy\r\n"
                       "2;2;0;0;+48 (601) 234-568;Drugi\r\n"
                       "3;1;0;0;60x1;Zly numer\r\n"
                       "4;3;0;0;0048 600-100-200;Czwarty\r\n";
    rig.SetListAnswer(list);
    ASSERT_TRUE(WaitUntil([&] { return SentByNumber(rig).size() == 3; }, 20000)) << output();
    EXPECT_TRUE(LogHas(rig, "SMS niewysłany: 60x1 ---> Error encoding PDU: Invalid character in "
                            "number (Cello1)"))
        << output();

    // The script fails for a while: polling slows down and comes back by
    // itself; the SMS listed meanwhile goes out without anyone's click.
    // Static: the script's thread may still read it after a failed check
    // ends the test early.
    static const LoopbackReply failure = LoopbackReply::Text("", 500);
    rig.SetFaultPicker(
        [](const std::string& path) { return path == demo::kListPath ? &failure : nullptr; });
    ASSERT_TRUE(
        WaitUntil([&] { return LogHas(rig, "Lista SMS: skrypt listy nie odpowiada"); }, 90000))
        << output();
    list += "5;2;0;0;600 100 205;Po awarii\r\n";
    rig.SetListAnswer(list);
    const std::size_t failedPolls = rig.ListPolls();
    ASSERT_TRUE(WaitUntil([&] { return rig.ListPolls() >= failedPolls + 2; }, 20000));
    rig.SetFaultPicker({});
    ASSERT_TRUE(WaitUntil([&] { return SentByNumber(rig).count("+48600100205") == 1; }, 20000))
        << output();
    // The line reaches standard output after the answer that sent the SMS.
    EXPECT_TRUE(
        WaitUntil([&] { return LogHas(rig, "Lista SMS: skrypt listy znów odpowiada"); }, 10000))
        << output();

    // Device 1 gives no prompt: a two-part SMS waits in its queue when the
    // program ends.
    modemsim::Failure noPrompt;
    noPrompt.kind = modemsim::Failure::Kind::NoPrompt;
    noPrompt.times = modemsim::Failure::kAlways;
    rig.Device(1).failCommand("AT+CMGS", noPrompt);
    const std::string longText(200, 'q');
    list += "6;1;0;0;600100206;" + longText + "\r\n";
    rig.SetListAnswer(list);
    ASSERT_TRUE(rig.Device(1).waitForCommand("AT+CMGS", std::chrono::seconds(20), 1 + 1))
        << output();
    ASSERT_EQ(rig.Terminate(), 0) << output();
    EXPECT_TRUE(LogHas(rig, "SMS czeka: 2 części w kolejce (Cello1)")) << output();

    // The same list after the restart: only the waiting SMS goes out.
    rig.Device(1).clearFailures();
    ASSERT_TRUE(rig.Start(settings)) << output();
    ASSERT_TRUE(rig.WaitForDevicesReady(30000, 2)) << output();
    ASSERT_TRUE(WaitUntil([&] { return SentByNumber(rig).count("+48600100206") == 1; }, 30000))
        << output();
    const std::size_t polls = rig.ListPolls();
    ASSERT_TRUE(WaitUntil([&] { return rig.ListPolls() >= polls + 2; }, 30000));
    WaitUntil([] { return false; }, 1000);
    const std::map<std::string, std::vector<std::string>> expected{
        {"+48601234567", {"Pierwszy"}}, {"+48601234568", {"Drugi"}},
        {"+48600100200", {"Czwarty"}},  {"+48600100205", {"Po awarii"}},
        {"+48600100206", {longText}},
    };
    EXPECT_EQ(SentByNumber(rig), expected) << output();
    EXPECT_EQ(rig.Terminate(), 0);
}

// SIGKILL at random moments under traffic on three devices: SMS received
// and listed SMS going out, the list growing at every round. After the last
// start every received SMS has reached the forwarding script (a repeat only
// with the msgid of its first arrival), every listed SMS has its outcome,
// and none went on the air twice (one on the air at a kill is reported
// "outcome unknown", never resent).
TEST(ListAcrossRestart, KillsAtRandomMomentsUnderTrafficLoseNothingAndSendNothingListedTwice) {
    // CELLOBLIP_TEST_SEED repeats a run's kill moments.
    const char* fixedSeed = std::getenv("CELLOBLIP_TEST_SEED");
    const unsigned seed = fixedSeed ? static_cast<unsigned>(std::strtoul(fixedSeed, nullptr, 10))
                                    : std::random_device{}();
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 random(seed);
    // The list the script answers, read on the server's thread: it outlives
    // the rig, whose server may still ask for it while the test ends.
    std::mutex mutex;
    std::string list;
    modemsim::ModemConfig config;
    config.sendDelay = std::chrono::milliseconds(300); // parts long enough on the air to be hit
    GatewayRig rig(config);
    QTemporaryDir logFolder;
    const std::map<QString, QString> settings{
        {QStringLiteral("request_ids"), QStringLiteral("1")},
        {QStringLiteral("list_poll_s"), QStringLiteral("1")},
        {QStringLiteral("report_script"), rig.ScriptUrl(kReportPath)},
        {QStringLiteral("modem_log"), logFolder.filePath(QStringLiteral("modem.log"))}};
    // A failure shows the program's output and what the devices were told
    // and answered last.
    const auto output = [&] {
        QFile modemLog(logFolder.filePath(QStringLiteral("modem.log")));
        QStringList modemLines;
        if (modemLog.open(QIODevice::ReadOnly))
            modemLines = QString::fromLatin1(modemLog.readAll()).split('\n');
        return (rig.Output().join('\n') + QStringLiteral("\n--- modem log, last lines ---\n") +
                modemLines.mid(std::max<qsizetype>(0, modemLines.size() - 400)).join('\n'))
            .toStdString();
    };
    ASSERT_TRUE(rig.Start(settings)) << output();
    ASSERT_TRUE(rig.WaitForDevicesReady(30000));

    rig.SetListSource([&] {
        std::lock_guard lock(mutex);
        return list;
    });
    std::vector<std::string> received;
    std::vector<std::string> listedNumbers;
    constexpr int kRounds = 4;
    for (int round = 0; round < kRounds; ++round) {
        for (int device = 1; device <= 3; ++device) {
            const std::string text =
                "Runda " + std::to_string(round) + " do " + std::to_string(device);
            rig.Device(device).injectSms(demo::BuildDeliverPdus(
                "+4860500010" + std::to_string(device), Utf8ToUtf16(text), 7, std::time(nullptr)));
            received.push_back(text);
            std::lock_guard lock(mutex);
            const int id = static_cast<int>(listedNumbers.size()) + 1;
            const std::string number = "+486090000" + std::to_string(10 + id);
            listedNumbers.push_back(number);
            // Device 0 too: the first one connected.
            list += std::to_string(id) + ";" + std::to_string(id % 4) + ";0;0;" + number +
                    ";Lista " + std::to_string(id) + "\r\n";
        }
        WaitUntil([] { return false; }, std::uniform_int_distribution<int>(200, 2500)(random));
        ASSERT_TRUE(rig.Kill());
        ASSERT_TRUE(rig.Start(settings)) << output();
        ASSERT_TRUE(rig.WaitForDevicesReady(30000, static_cast<std::size_t>(round) + 2))
            << output();
    }

    // Nothing received is lost; a repeat is known by its id.
    for (const std::string& text : received) {
        SCOPED_TRACE(text);
        std::set<std::string> ids;
        ASSERT_TRUE(WaitUntil(
            [&] {
                ids.clear();
                for (const ScriptCall& call : rig.ScriptCalls(demo::kForwardPath))
                    if (call.status == 200 && call.values.count("txt") &&
                        call.values.at("txt") == text)
                        ids.insert(call.values.count("msgid") ? call.values.at("msgid") : "");
                return !ids.empty();
            },
            60000))
            << output();
        EXPECT_EQ(ids.size(), 1u);
        EXPECT_EQ(ids.count(""), 0u);
    }
    // Every listed SMS has its outcome; none went out twice.
    std::map<std::string, std::string> outcomes; // smsid -> status
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (const ScriptCall& call : rig.ScriptCalls(kReportPath))
                if (call.values.count("smsid") && call.values.count("status"))
                    outcomes[call.values.at("smsid")] = call.values.at("status");
            return outcomes.size() == listedNumbers.size();
        },
        60000))
        << output();
    const auto sent = SentByNumber(rig);
    for (std::size_t i = 0; i < listedNumbers.size(); ++i) {
        SCOPED_TRACE(listedNumbers[i]);
        const auto it = sent.find(listedNumbers[i]);
        const std::size_t times = it == sent.end() ? 0 : it->second.size();
        EXPECT_LE(times, 1u);
        if (outcomes[std::to_string(i + 1)] == "sent") {
            EXPECT_EQ(times, 1u);
        }
    }
}

} // namespace
} // namespace celloblip::test
