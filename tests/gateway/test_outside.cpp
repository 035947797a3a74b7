// Nothing from outside stops the real program, headless as a service runs
// it: a list of 100,000 lines, a list script that answers in 20 s on the
// host of the other scripts, and a clock stepped back over midnight while a
// SIM is at its daily limit.
#include "demo_sms.h"
#include "gateway_rig.h"
#include "process_probe.h"
#include "test_environment.h"
#include "wait_until.h"

#include <QDateTime>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <iostream>
#include <string>

namespace celloblip::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string ProgramOutput(GatewayRig& rig) {
    return rig.Output().join('\n').toStdString();
}

// A call rung on `device`: the time until the device was told to hang up,
// and until the blip script heard of it; a time of 10 s or more: never.
struct CallTimes {
    Clock::duration hungUp = 10s;
    Clock::duration reported = 10s;
};

CallTimes RingOnce(GatewayRig& rig, int device, const std::string& number) {
    modemsim::ModemSimulator& modem = rig.Device(device);
    const std::size_t hangUps = modem.commandCount("ATH");
    const std::size_t reports = rig.ScriptCalls(demo::kBlipPath).size();
    // Waited for with the message loop running: the program's output is
    // read meanwhile, or a full pipe would stop the program, not the list.
    EXPECT_TRUE(WaitUntil([&] { return modem.callState() == modemsim::CallState::Idle; }, 5000));
    CallTimes times;
    const auto start = Clock::now();
    EXPECT_TRUE(modem.incomingCall(number));
    if (WaitUntil([&] { return modem.commandCount("ATH") > hangUps; }, 10000))
        times.hungUp = Clock::now() - start;
    if (WaitUntil([&] { return rig.ScriptCalls(demo::kBlipPath).size() > reports; }, 10000))
        times.reported = Clock::now() - start;
    return times;
}

// An SMS delivered to `device`: the time until the forwarding script has it.
Clock::duration ForwardOnce(GatewayRig& rig, int device, const std::string& sender, int reference) {
    const std::size_t forwards = rig.ScriptCalls(demo::kForwardPath).size();
    const auto pdus =
        demo::BuildDeliverPdus(sender, u"Wiadomość w trakcie listy", reference, std::time(nullptr));
    const auto start = Clock::now();
    rig.Device(device).injectSms(pdus);
    if (!WaitUntil([&] { return rig.ScriptCalls(demo::kForwardPath).size() > forwards; }, 10000))
        return 10s;
    return Clock::now() - start;
}

// ---- a list of 100,000 lines ----------------------------------------------

// Each poll answers the same 100,000 lines (about 3 MB, under the default
// bound): ids for no device (-1), kept and never sent, so the whole answer
// is read at every poll, 10,000 new ids at a time.
std::string HugeList() {
    std::string list;
    for (int id = 1; id <= 100000; ++id)
        list += std::to_string(id) + ";-1;0;0;600100200;Lista " + std::to_string(id) + "\n";
    return list;
}

TEST(HugeList, CallsAndSmsAreHandledAsFastWhileItIsTaken) {
    GatewayRig rig;
    rig.SetListAnswer(HugeList());
    ASSERT_TRUE(rig.StartHeadless({{QStringLiteral("list_poll_s"), QStringLiteral("1")},
                                   {QStringLiteral("list_max_lines"), QStringLiteral("10000")}}))
        << ProgramOutput(rig);
    ASSERT_TRUE(rig.WaitForDevicesReady(30000)) << ProgramOutput(rig);
    const long startKb = StatusKb(rig.Pid(), "VmRSS:");
    ASSERT_TRUE(WaitUntil([&] { return rig.ListPolls() >= 1; }, 10000));

    long peakKb = startKb;
    for (int round = 0; round < 6; ++round) {
        const int device = round % 3 + 1;
        const CallTimes call = RingOnce(rig, device, "+4860100010" + std::to_string(round));
        EXPECT_LT(call.hungUp, 1s) << "round " << round;
        EXPECT_LT(call.reported, 2s) << "round " << round;
        EXPECT_LT(ForwardOnce(rig, device, "+4860200010" + std::to_string(round), 60 + round), 2s)
            << "round " << round;
        peakKb = std::max(peakKb, StatusKb(rig.Pid(), "VmRSS:"));
        // Spread over several polls and their answers.
        WaitUntil([] { return false; }, 1500);
    }
    // The list went on meanwhile, one request at a time, its lines taken.
    EXPECT_GE(rig.ListPolls(), 3u);
    EXPECT_FALSE(rig.LogLines().filter(QStringLiteral("SMS(20000) >>> 20000;-1")).isEmpty())
        << "the second answer's 10,000th new line";
    if (!kSanitizerBuild) {
        EXPECT_LT(peakKb - startKb, 60 * 1024) << "from " << startKb << " kB";
    }
    std::cout << "resident size " << startKb << " kB at the start, at most " << peakKb
              << " kB while 100,000-line answers were taken\n";
    if (HasFailure()) std::cerr << ProgramOutput(rig).substr(0, 20000) << '\n';
}

// An answer past list_max_bytes is refused with one line in the call log,
// however often it comes.
TEST(HugeList, AnAnswerPastItsBoundIsRefusedWithOneLine) {
    GatewayRig rig;
    rig.SetListAnswer(HugeList());
    ASSERT_TRUE(rig.StartHeadless({{QStringLiteral("list_poll_s"), QStringLiteral("1")},
                                   {QStringLiteral("list_max_bytes"), QStringLiteral("1048576")}}))
        << ProgramOutput(rig);
    ASSERT_TRUE(rig.WaitForDevicesReady(30000)) << ProgramOutput(rig);
    ASSERT_TRUE(WaitUntil([&] { return rig.ListPolls() >= 3; }, 20000));
    WaitUntil([] { return false; }, 1500);
    EXPECT_EQ(rig.LogLines().filter(QStringLiteral("(list_max_bytes), odrzucona")).size(), 1)
        << ProgramOutput(rig);
    EXPECT_TRUE(rig.LogLines().filter(QStringLiteral(">>> 1;-1")).isEmpty());
}

// ---- a list script that answers in 20 s ----------------------------------

TEST(SlowList, OtherScriptsOnItsHostDoNotWaitAndOneListRequestGoesAtATime) {
    GatewayRig rig;
    const LoopbackHttpServer::Reply slow = LoopbackHttpServer::Reply::Text("", 200, 20000);
    rig.SetFaultPicker([&slow](const std::string& path) -> const LoopbackHttpServer::Reply* {
        return path == demo::kListPath ? &slow : nullptr;
    });
    ASSERT_TRUE(rig.StartHeadless({{QStringLiteral("list_poll_s"), QStringLiteral("2")}}))
        << ProgramOutput(rig);
    ASSERT_TRUE(rig.WaitForDevicesReady(30000)) << ProgramOutput(rig);
    ASSERT_TRUE(WaitUntil([&] { return rig.ListPolls() >= 1; }, 10000));
    const auto firstPoll = Clock::now();
    // Calls and SMS while the first list request waits for its answer: more
    // than the few connections one kind may have to a host.
    for (int round = 0; round < 8; ++round) {
        const int device = round % 3 + 1;
        const CallTimes call = RingOnce(rig, device, "+4860100020" + std::to_string(round));
        EXPECT_LT(call.reported, 1s) << "round " << round;
        EXPECT_LT(ForwardOnce(rig, device, "+4860200020" + std::to_string(round), 80 + round), 1s)
            << "round " << round;
    }
    ASSERT_LT(Clock::now() - firstPoll, 19s) << "the rounds took too long to tell";
    EXPECT_EQ(rig.ListPolls(), 1u) << "no second list request before the first is answered";
    // The answer at 20 s, the next poll 2 s later.
    EXPECT_TRUE(WaitUntil([&] { return rig.ListPolls() >= 2; }, 25000));
    EXPECT_GE(Clock::now() - firstPoll, 20s);
    EXPECT_EQ(rig.LogLines().filter(QStringLiteral("lista odpowiada wolno: ")).size(), 1);
    if (HasFailure()) std::cerr << ProgramOutput(rig) << '\n';
}

// ---- a clock stepped back over midnight -------------------------------------

// The program's wall clock through libfaketime, read from a file the test
// rewrites: an offset in seconds from the real time. The monotonic clock
// stays real, as a clock step leaves it.
class SteppedClock {
public:
    SteppedClock() : library_(FindLibrary()) {}
    bool Available() const { return !library_.isEmpty(); }
    void Attach(GatewayRig& rig) const {
        rig.SetProgramEnvironment(QStringLiteral("LD_PRELOAD"), library_);
        rig.SetProgramEnvironment(QStringLiteral("FAKETIME_TIMESTAMP_FILE"), path_);
        rig.SetProgramEnvironment(QStringLiteral("FAKETIME_CACHE_DURATION"), QStringLiteral("1"));
        rig.SetProgramEnvironment(QStringLiteral("DONT_FAKE_MONOTONIC"), QStringLiteral("1"));
        rig.SetProgramEnvironment(QStringLiteral("TZ"), QStringLiteral("UTC"));
        // A program built with AddressSanitizer takes a library loaded
        // before its runtime only when told so.
        rig.SetProgramEnvironment(QStringLiteral("ASAN_OPTIONS"),
                                  qEnvironmentVariable("ASAN_OPTIONS") +
                                      QStringLiteral(" verify_asan_link_order=0"));
    }
    /// The program's clock shows the next UTC midnight plus `seconds` (may
    /// be negative), counting on from there.
    void ShowNextMidnightPlus(qint64 seconds, int daysLater = 0) const {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const qint64 midnight = (now / 86400 + 1 + daysLater) * 86400;
        QFile file(path_);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) return;
        file.write(QByteArray::number(midnight + seconds - now)
                       .prepend(midnight + seconds - now >= 0 ? "+" : "") +
                   "\n");
    }

private:
    static QString FindLibrary() {
        for (const char* path : {"/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1",
                                 "/usr/lib/aarch64-linux-gnu/faketime/libfaketime.so.1",
                                 "/usr/lib/faketime/libfaketime.so.1"})
            if (QFile::exists(QString::fromLatin1(path))) return QString::fromLatin1(path);
        return {};
    }

    QString library_;
    QTemporaryDir folder_;
    QString path_ = folder_.filePath(QStringLiteral("faketime"));
};

TEST(SteppedClock, BackOverMidnightOpensNoNewDailyQuotaAndForwardOpensOne) {
    SteppedClock clock;
    if (!clock.Available())
        GTEST_SKIP() << "libfaketime not found (Debian's faketime package): the clock was not "
                        "stepped";
    GatewayRig rig;
    clock.Attach(rig);
    clock.ShowNextMidnightPlus(3);
    std::string list;
    const auto listUpTo = [&list](int last) {
        list.clear();
        for (int id = 1; id <= last; ++id)
            list += std::to_string(id) + ";1;0;0;60030000" + std::to_string(id) + ";Limit " +
                    std::to_string(id) + "\n";
        return list;
    };
    rig.SetListAnswer(listUpTo(3));
    ASSERT_TRUE(rig.StartHeadless({{QStringLiteral("list_poll_s"), QStringLiteral("1")},
                                   {QStringLiteral("cello1_daily_limit"), QStringLiteral("3")}}))
        << ProgramOutput(rig);
    ASSERT_TRUE(rig.WaitForDevicesReady(30000)) << ProgramOutput(rig);
    modemsim::ModemSimulator& modem = rig.Device(1);
    ASSERT_TRUE(WaitUntil([&] { return modem.sentPdus().size() >= 3; }, 20000))
        << ProgramOutput(rig);
    ASSERT_TRUE(WaitUntil(
        [&] {
            return !rig.LogLines().filter(QStringLiteral("osiągnięto dzienny limit")).isEmpty();
        },
        5000))
        << ProgramOutput(rig);
    rig.SetListAnswer(listUpTo(6));

    // Back to 23:59:57 of the day before, then over midnight into the day
    // already counted: nothing more goes out.
    clock.ShowNextMidnightPlus(-3);
    WaitUntil([] { return false; }, 9000);
    EXPECT_EQ(modem.sentPdus().size(), 3u) << ProgramOutput(rig);
    EXPECT_TRUE(rig.LogLines().filter(QStringLiteral("limit SMS odnowiony")).isEmpty());

    // A day later: the limit opens once, the three waiting go.
    clock.ShowNextMidnightPlus(3, 1);
    EXPECT_TRUE(WaitUntil([&] { return modem.sentPdus().size() >= 6; }, 20000))
        << ProgramOutput(rig);
    WaitUntil([] { return false; }, 1500);
    EXPECT_EQ(modem.sentPdus().size(), 6u);
    EXPECT_EQ(rig.LogLines().filter(QStringLiteral("dzienny limit SMS odnowiony")).size(), 1)
        << ProgramOutput(rig);
}

} // namespace
} // namespace celloblip::test
