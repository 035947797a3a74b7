/*
 * Starts the real program as a separate process and judges it by its exit code, its two output
 * streams, the requests it makes to the scripts and the commands the simulated devices receive.
 * The command-line test runs one short process per row of a table. The gateway tests share a
 * single running program, so its output, the script calls and the device counters add up from one
 * test to the next. They therefore depend on their order: a test that needs the program alive must
 * stand before the one that terminates it.
 */
#include "cp1250.h"
#include "demo_sms.h"
#include "gateway_rig.h"
#include "wait_until.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <array>
#include <csignal>
#include <ctime>
#include <iostream>
#include <memory>
#include <string>

// The program without a window or a display: its command line, and the
// gateway run headless against three simulated devices and the scripts on
// loopback, as a service runs it.
namespace celloblip::test {
namespace {

using namespace std::chrono_literals;

// One run of the program to its end, with both of its outputs.
struct Finished {
    int exitCode = -1; // -1: crashed or did not end in time
    QString out;
    QString err;
};

// Waits up to 15 seconds for the program to end by itself. On a timeout it is killed and waited
// for again, and exitCode keeps its -1. Both streams are read in every case, so a failed run still
// shows what the program said.
Finished RunToEnd(const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(CELLOBLIP_PROGRAM), arguments);
    Finished result;
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        // After a crash QProcess has no meaningful exit code, so only a normal exit replaces the
        // -1.
        result.exitCode = process.exitCode();
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

TEST(HeadlessCommandLine, AnswersWithoutADisplay) {
    // The two --help rows that print paths expect this folder, so the string and their patterns
    // must change together.
    const QString home = QStringLiteral("/nonexistent-celloblip-home");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A display or platform plugin inherited from the developer's session could hide that the
    // program needs one to answer.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    // Patterns are searched for anywhere in the output. Without the multiline option "^" matches
    // only at its very start, so "^Usage: " demands that nothing is printed before it, while
    // "\nSettings file: " demands a line break before it.
    const struct {
        QStringList arguments;
        int exitCode;
        bool onStandardError; // where the answer is
        const char* pattern;  // what it says (a regular expression)
    } rows[] = {
        {{"--help"},
         0,
         false,
         "^Usage: .*celloblip \\[--headless \\| --check-settings \\[FILE\\] \\| --help \\| "
         "--version\\]"},
        // Where this user's settings and kept files are, so an operator can
        // find the file to edit for a service.
        {{"--help"},
         0,
         false,
         "\nSettings file: /nonexistent-celloblip-home/config/CelloBlip.conf\n"},
        {{"--help"}, 0, false, "\nData folder: +/nonexistent-celloblip-home/data/CelloBlip\n"},
        {{"-h"}, 0, false, "\n  --headless "},
        {{"--version"}, 0, false, "^CelloBlip ver\\.\\d+\\.\\d+\\.\\d+ build \\d+\n$"},
        {{"--bogus"}, 2, true, "unknown option: --bogus \\(see --help\\)\n$"},
        {{"--headless", "--verbose"}, 2, true, "unknown option: --verbose"},
        {{"--help", "--bogus"}, 2, true, "unknown option: --bogus"},
        {{"settings.conf"}, 2, true, "unexpected argument: settings.conf"},
        {{"-platform"}, 2, true, "option -platform needs a value"},
        {{"--headless", "-style", "fusion"}, 2, true, "option -style is for the window only"},
        {{"--check-settings", "--headless"}, 2, true, "--check-settings starts nothing"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(QLatin1Char(' ')).toStdString());
        const Finished run = RunToEnd(row.arguments, environment);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
        const QString& said = row.onStandardError ? run.err : run.out;
        // The stream that doesn't carry the answer must stay empty, so an error never mixes with
        // output that a script may read.
        const QString& quiet = row.onStandardError ? run.out : run.err;
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(row.pattern)).match(said).hasMatch())
            << said.toStdString();
        EXPECT_TRUE(quiet.isEmpty()) << quiet.toStdString();
    }
}

// The gateway headless, started once for the suite without a display; the
// tests run in order, the last one ends it.
class HeadlessGateway : public testing::Test {
protected:
    static void SetUpTestSuite() {
        rig_ = std::make_unique<GatewayRig>();
        // A quick list pace, so that a repeated answer is seen soon.
        ASSERT_TRUE(rig_->StartHeadless({{QStringLiteral("list_poll_s"), QStringLiteral("1")}}))
            << rig_->Output().join('\n').toStdString();
        // Without this wait the first tests could ring or text a device the program has not set up
        // yet.
        ASSERT_TRUE(rig_->WaitForDevicesReady(30000)) << rig_->Output().join('\n').toStdString();
    }
    static void TearDownTestSuite() { rig_.reset(); }
    // The output is that of the shared program since its start, so it can include lines caused by
    // earlier tests.
    void TearDown() override {
        if (HasFailure())
            std::cerr << "program output:\n" << rig_->Output().join('\n').toStdString() << '\n';
    }

    static std::unique_ptr<GatewayRig> rig_;
};

std::unique_ptr<GatewayRig> HeadlessGateway::rig_;

TEST_F(HeadlessGateway, StartsWithoutADisplayAndSaysSo) {
    const QStringList& output = rig_->Output();
    ASSERT_FALSE(output.isEmpty());
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^CelloBlip ver\\.\\d+\\.\\d+\\.\\d+ build \\d+$"))
            .match(output.front())
            .hasMatch())
        << output.front().toStdString();
    // On a string list this compares whole lines, not parts of them.
    EXPECT_TRUE(output.contains(QStringLiteral("CelloBlip: running headless")));
}

TEST_F(HeadlessGateway, ReportsABlipAndLogsIt) {
    modemsim::ModemSimulator& modem = rig_->Device(2);
    ASSERT_TRUE(modem.incomingCall("+48601000777"));
    ASSERT_TRUE(modem.waitForCommand("ATH", 5s)) << modem.transcript();
    // The script call comes from another process, so it is polled for rather than expected right
    // after ATH.
    ASSERT_TRUE(WaitUntil([] { return !rig_->ScriptCalls(demo::kBlipPath).empty(); }, 10000));
    const auto calls = rig_->ScriptCalls(demo::kBlipPath);
    ASSERT_EQ(calls.size(), 1u);
    // The caller's +48 prefix is gone here: +48601000777 is reported as 601000777. A forwarded
    // SMS, in contrast, keeps it in nrtel.
    EXPECT_EQ(calls[0].values.at("par1"), "601000777");
    EXPECT_EQ(calls[0].values.at("par2"), GatewayRig::OwnNumber(2));
    // The log line may arrive after the script call, hence a wait of its own.
    EXPECT_TRUE(WaitUntil(
        [] { return !rig_->LogLines().filter(QStringLiteral("Dzwoni: ")).isEmpty(); }, 5000));
}

TEST_F(HeadlessGateway, ForwardsAReceivedSmsAndLogsItInUtf8) {
    const auto pdus =
        demo::BuildDeliverPdus("+48602000111", u"Zażółć gęślą jaźń", 7, std::time(nullptr));
    rig_->Device(1).injectSms(pdus);
    ASSERT_TRUE(WaitUntil([] { return !rig_->ScriptCalls(demo::kForwardPath).empty(); }, 15000));
    const auto calls = rig_->ScriptCalls(demo::kForwardPath);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].values.at("cello"), "1");
    EXPECT_EQ(calls[0].values.at("nrtel"), "+48602000111");
    EXPECT_EQ(calls[0].values.at("txt"), "Zażółć gęślą jaźń");
    // The journal gets the Polish letters as UTF-8.
    EXPECT_TRUE(WaitUntil(
        [] {
            return !rig_->LogLines()
                        .filter(QStringLiteral("SMS od: +48602000111 ---> Zażółć gęślą jaźń"))
                        .isEmpty();
        },
        5000))
        << rig_->LogLines().join('\n').toStdString();
}

TEST_F(HeadlessGateway, SendsAListedSmsOnce) {
    modemsim::ModemSimulator& modem = rig_->Device(3);
    // The second field picks the device: 3 here, so the SMS is awaited on device 3. The list goes
    // out in CP1250, not UTF-8.
    rig_->SetListAnswer(Utf8ToCp1250("901;3;0;1;+48603000111;Przypomnienie z listy") + "\r\n");
    ASSERT_TRUE(WaitUntil([&] { return !modem.sentPdus().empty(); }, 20000)) << modem.transcript();
    // Counted only once the SMS is on the air. Two further polls then offer the same line again,
    // which is when a second sending would show.
    const std::size_t polls = rig_->ListPolls();
    ASSERT_TRUE(WaitUntil([&] { return rig_->ListPolls() >= polls + 2; }, 30000));
    // Emptied so that the tests that follow are not served this line.
    rig_->SetListAnswer("");
    EXPECT_EQ(modem.sentPdus().size(), 1u);
}

TEST_F(HeadlessGateway, ASecondCopyEndsWithAnErrorAndTheFirstRunsOn) {
    for (const bool headless : {true, false}) {
        SCOPED_TRACE(headless ? "headless" : "windowed");
        const Finished second =
            RunToEnd(headless ? QStringList{QStringLiteral("--headless")} : QStringList{},
                     rig_->Environment(headless));
        if (headless) {
            // RunToEnd's -1 for a crash or timeout would also pass as non-zero, so the message
            // below is what proves the reason.
            EXPECT_NE(second.exitCode, 0);
            EXPECT_TRUE(second.err.contains(QStringLiteral("CelloBlip: already running")))
                << second.err.toStdString();
        } else {
            // The window's second start ends as it always has.
            EXPECT_EQ(second.exitCode, 0);
            EXPECT_TRUE(second.out.contains(QStringLiteral("CelloBlip: already running")));
        }
        // This is also the beginning of "CelloBlip: running headless", so it covers both modes,
        // yet it does not match "CelloBlip: already running".
        EXPECT_FALSE(second.out.contains(QStringLiteral("CelloBlip: running")));
    }
    EXPECT_TRUE(rig_->Running());
}

TEST_F(HeadlessGateway, EndsOnSigtermWithTheDevicesReset) {
    // Counts taken before the end serve as a baseline, because a device may have had AT&F earlier.
    // With 1 before, exactly 2 is expected afterwards. Devices count from 1 and the array from 0,
    // so device 3 is at index 2.
    std::array<std::size_t, 3> resets{};
    for (int device = 1; device <= 3; ++device)
        resets[static_cast<std::size_t>(device - 1)] = rig_->Device(device).commandCount("AT&F");
    // A bound, not a measurement: a service manager waits no longer.
    EXPECT_EQ(rig_->Terminate(3000), 0);
    for (int device = 1; device <= 3; ++device)
        EXPECT_EQ(rig_->Device(device).commandCount("AT&F"),
                  resets[static_cast<std::size_t>(device - 1)] + 1)
            << rig_->Device(device).transcript();
    // The shared program has ended by now, so a gateway test added after this one would find
    // nothing running.
    EXPECT_TRUE(rig_->Output().contains(QStringLiteral("CelloBlip: ended")));
}

} // namespace
} // namespace celloblip::test
