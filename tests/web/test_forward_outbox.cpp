/*
 * Checks that reports for scripts are kept until a script has accepted them, and that they go out
 * neither too often nor in the wrong form. The line tests turn a report into its one-line text and
 * back. The fixture tests run an outbox against a loopback server: a report goes into the store,
 * is requested, stays there on failure, is retried, and leaves once it is accepted. Results reach
 * a message sink as text. The outbox holds plain pointers to the fixture's store and window, so a
 * test plays a restart by destroying the outbox first and reopening the store after.
 */
#include "forward_outbox.h"
#include "loopback_http_server.h"
#include "message_sink.h"
#include "outbox_row_line.h"
#include "state_store.h"
#include "wait_until.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>

namespace celloblip {
namespace {

using namespace std::chrono_literals;
using test::Cp;
using test::LoopbackHttpServer;
using test::MessageSink;
using test::PostedMessage;
using test::WaitUntil;
using Reply = LoopbackHttpServer::Reply;

// A limit for conditions that should come true, not a pause: WaitUntil comes back as soon as its
// condition holds. A pause is written as a wait for a condition that is always false.
constexpr int kWaitMs = 5000;

TEST(OutboxLine, SurvivesAnyText) {
    // The fields hold what the format itself uses, the semicolon and the percent sign, besides
    // line breaks and a NUL. The last text is given its length of 5 because a plain literal would
    // end at the leading NUL.
    const ForwardedSms cases[] = {
        {"1", "+48600100200", "15.12.2026 04:05:06", Cp("Zażółć; gęślą\r\njaźń 100%")},
        {"3", "", "", ""},
        {"2", "a;b", "%%", std::string("\0\n\r;#", 5)},
    };
    for (const auto& sms : cases) {
        SCOPED_TRACE(sms.text);
        const std::string line = FormatOutboxLine(sms);
        // A report must stay on one line, so line breaks in the text have to be escaped.
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(ParseOutboxLine(line), sms);
    }
    // Pins the exact form, which a round trip alone would not: plus and space are escaped, letters
    // and digits stay as they are.
    EXPECT_EQ(FormatOutboxLine({"1", "+48", "t", "a b"}), "1;%2B48;t;a%20b");
}

// Lines written before forwards could be UTF-8 have four fields and stay
// code page 1250; a UTF-8 forward says so in front.
TEST(OutboxLine, Utf8ForwardsAreMarkedAndOldLinesStayCodePage1250) {
    // The last member marks the text as UTF-8. The mark becomes a field of its own, so such a line
    // has five fields where an unmarked one has four.
    const ForwardedSms utf8{"2", "+48600100200", "t", "\xD0\x9F\xF0\x9F\x99\x82", true};
    const std::string line = FormatOutboxLine(utf8);
    EXPECT_EQ(line, "u8;2;%2B48600100200;t;%D0%9F%F0%9F%99%82");
    EXPECT_EQ(ParseOutboxLine(line), utf8);
    // The single byte BF is a letter in code page 1250 but no valid UTF-8, so the text must come
    // back as that byte and without the UTF-8 mark.
    const auto old = ParseOutboxLine("1;600;t;%BF");
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->utf8);
    EXPECT_EQ(old->text, "\xBF");
    // Five fields are accepted only behind the exact mark u8; another first field makes the line
    // unreadable rather than a forward with shifted fields.
    EXPECT_EQ(ParseOutboxLine("u9;2;3;4;5"), std::nullopt);
}

TEST(OutboxLine, OutcomeLinesCarryTheirQuery) {
    // The query is already percent-encoded. It must come back byte for byte: %2B turned into a
    // plus here would reach the script as something else.
    const std::string query = "smsid=7&status=sent&cello=1&nrtel=%2B48600&parts=1&ref=3";
    const std::string line = FormatOutcomeLine(query);
    EXPECT_EQ(ParseOutcomeLine(line), query);
    EXPECT_EQ(ParseOutboxLine(line), std::nullopt);
    EXPECT_EQ(ParseBlipLine(line), std::nullopt);
    // Near misses: an empty query, one field too many, and lines of the other kinds.
    for (const char* other : {"report;", "report;a;b", "1;2;3;4", "blip;1;2"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(ParseOutcomeLine(other), std::nullopt);
    }
}

TEST(OutboxLine, UssdLinesAreTheirOwnKind) {
    // The same query is put into both kinds of line below, so only the kind in front can tell a
    // USSD answer from an outcome, and neither parser may take the other's line.
    const std::string query = "cello=2&code=%2A101%23&txt=Saldo%201%2C50";
    const std::string line = FormatUssdLine(query);
    EXPECT_EQ(ParseUssdLine(line), query);
    EXPECT_EQ(ParseOutcomeLine(line), std::nullopt);
    EXPECT_EQ(ParseUssdLine(FormatOutcomeLine(query)), std::nullopt);
    EXPECT_EQ(ParseOutboxLine(line), std::nullopt);
}

TEST(OutboxLine, RefusesWhatIsNoForward) {
    // In turn: a field short, five fields without the UTF-8 mark, an escape cut off after one
    // digit, and no separators at all.
    for (const char* line : {"1;2;3", "1;2;3;4;5", "1;2;3;%4", "garbage"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(ParseOutboxLine(line), std::nullopt);
    }
}

TEST(OutboxLine, BlipLinesAreNeverTakenForForwards) {
    // The second number is empty on purpose: the line then ends in a semicolon, and the parser
    // must still see two fields after the kind.
    const KeptBlipReport blip{"+44 7700;900", ""};
    const std::string line = FormatBlipLine(blip);
    EXPECT_EQ(line, "blip;%2B44%207700%3B900;");
    EXPECT_EQ(ParseBlipLine(line), blip);
    EXPECT_EQ(ParseOutboxLine(line), std::nullopt);
    for (const char* other : {"1;2;3;4", "blip;1", "blup;1;2", "blip;%4;2"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(ParseBlipLine(other), std::nullopt);
    }
}

TEST(OutboxRetry, DelayDoublesUpToSixtyUnits) {
    // The delay is the unit times two to the power of failures minus one, cut at 60: six failures
    // give 32 units, seven would give 64 and get 60. The 1000 shows that a long outage neither
    // overflows nor wraps round to a short delay.
    const std::pair<int, int> cases[] = {{1, 1},  {2, 2},  {3, 4},  {4, 8},    {5, 16},
                                         {6, 32}, {7, 60}, {8, 60}, {1000, 60}};
    for (const auto& [failures, units] : cases) {
        SCOPED_TRACE(failures);
        EXPECT_EQ(RetryDelay(failures, 1min), std::chrono::minutes(units));
    }
}

// An outbox over a state store in a temporary folder, forwarding to a
// loopback script that is up or down.
class ForwardOutboxTest : public testing::Test {
protected:
    // The unit of the retry delay, short enough for several retries within one test. Tests that
    // must see no timer retry pass an hour instead.
    static constexpr auto kRetry = 150ms;
    static constexpr auto kTimeout = 2000ms;

    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        OpenStore();
        ASSERT_TRUE(store_);
    }

    // Closes the old store before opening the same folder again, so what is read afterwards comes
    // from the files. An outbox made over the old store must be gone by now, as it keeps a pointer
    // to it.
    void OpenStore() {
        store_.reset();
        std::string error;
        store_ = StateStore::Open(StoreFolder().toStdString(), &error);
        EXPECT_TRUE(store_) << error;
    }
    std::unique_ptr<ForwardOutbox> MakeOutbox(std::chrono::milliseconds retry = kRetry,
                                              std::chrono::milliseconds timeout = kTimeout) {
        // The URL is given as a function that reads url_ through this, so a test can point a
        // living outbox elsewhere by assigning url_.
        return std::make_unique<ForwardOutbox>(
            &window_, [this] { return url_; }, store_.get(), retry, timeout);
    }
    QString StoreFolder() const { return folder_.path() + QStringLiteral("/data"); }
    // The reports the store keeps, as their texts.
    std::vector<std::string> Kept() const {
        // Reads the store directly, not the outbox's counts, so it shows what a restart would
        // find.
        std::vector<std::string> bodies;
        for (const OutboxRow& row : store_->Outbox())
            bodies.push_back(test::LineOf(row));
        return bodies;
    }
    void ScriptDown() { server_.SetReply(Reply::Text("down", 503)); }
    void ScriptUp() { server_.SetReply(Reply::Text("ok")); }
    // Request targets in the order they arrived, refused attempts included; a test that counts
    // deliveries has to allow for those.
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const auto& request : server_.Requests())
            targets.push_back(request.target);
        return targets;
    }

    // Failed attempts the window was told of.
    long Errors() const {
        // Counts messages, not reports: a report that fails three times adds three.
        return std::count_if(
            window_.messages.begin(), window_.messages.end(),
            [](const PostedMessage& m) { return m.text.find("ERROR!") != std::string::npos; });
    }

    // Joins the fields without escaping them, so it matches a real request only for values that
    // need no escape. Tests with other characters write the encoded target out.
    static std::string Query(const ForwardedSms& sms) {
        return "?cello=" + sms.device + "&nrtel=" + sms.sender + "&smstime=" + sms.timeStamp +
               "&txt=" + sms.text;
    }

    // The order of these members matters. Destruction runs backwards, so the store closes before
    // its folder is removed, and url_ can be initialised from server_ because the server is made
    // first.
    QTemporaryDir folder_;
    std::unique_ptr<StateStore> store_;
    LoopbackHttpServer server_;
    MessageSink window_;
    std::string url_ = server_.Url("/in.php");
};

TEST_F(ForwardOutboxTest, FailedForwardArrivesOnceTheScriptIsBack) {
    ScriptDown();
    auto outbox = MakeOutbox();
    const ForwardedSms sms{"2", "600100200", "t1", Cp("Zażółć")};
    // Written out by hand to pin the encoding: the four Polish letters go as their code page 1250
    // bytes, BF, F3, B3 and E6, one escape each.
    const std::string fullUrl = url_ + "?cello=2&nrtel=600100200&smstime=t1&txt=Za%BF%F3%B3%E6";
    ASSERT_TRUE(outbox->Forward(sms));
    ASSERT_TRUE(window_.WaitFor(1));
    EXPECT_EQ(window_.messages[0],
              (PostedMessage{WM_SCRIPT_RESULT, "CELLO2PHP:ERROR!   " + fullUrl}));
    // The count rises only after an attempt has failed, so it is read after the first error
    // message.
    EXPECT_EQ(outbox->WaitingCount(), 1);
    EXPECT_EQ(Kept(), std::vector<std::string>{FormatOutboxLine(sms)});

    // Every retry while the script is down leaves its error line.
    ASSERT_TRUE(window_.WaitFor(3));
    EXPECT_EQ(window_.messages[2].text, "CELLO2PHP:ERROR!   " + fullUrl);

    ScriptUp();
    const PostedMessage delivered{WM_SCRIPT_RESULT, "CELLO2PHP:" + fullUrl};
    // Waits for the success line to be the last message, because an attempt begun before the
    // script came up may still add an error line.
    ASSERT_TRUE(WaitUntil([&] { return window_.messages.back() == delivered; }, kWaitMs));
    EXPECT_EQ(outbox->WaitingCount(), 0);
    EXPECT_EQ(server_.Requests().back().target,
              "/in.php?cello=2&nrtel=600100200&smstime=t1&txt=Za%BF%F3%B3%E6");
    outbox.reset(); // a delivered report leaves the store by the next turn at the latest
    EXPECT_TRUE(Kept().empty());
}

TEST_F(ForwardOutboxTest, WaitingForwardsSurviveARestart) {
    // Connections here are refused, which must count as a failure just like an error status from a
    // script.
    url_ = test::RefusingUrl("/in.php");
    const ForwardedSms first{"1", "+48600100200", "t1", "a;b\r\nc"};
    const ForwardedSms second{"3", "unknown", "t2", "x"};
    {
        auto outbox = MakeOutbox(1h);
        outbox->Forward(first);
        outbox->Forward(second);
        // Both attempts must have failed before the outbox goes; with a unit of an hour, neither
        // is tried again in this block.
        ASSERT_TRUE(WaitUntil([&] { return outbox->WaitingCount() == 2; }, kWaitMs));
    }
    ScriptUp();
    url_ = server_.Url("/in.php");
    OpenStore();
    auto restarted = MakeOutbox();
    // Reports found in the store count as waiting from the start, before the new outbox has tried
    // them.
    EXPECT_EQ(restarted->WaitingCount(), 2);
    ASSERT_TRUE(WaitUntil([&] { return restarted->WaitingCount() == 0; }, kWaitMs));
    // Two devices: each goes on its own.
    auto targets = Targets();
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "/in.php?cello=1&nrtel=%2B48600100200&smstime=t1&txt=a%3Bb%0D%0Ac",
                           "/in.php?cello=3&nrtel=unknown&smstime=t2&txt=x"}));
    restarted.reset();
    OpenStore();
    EXPECT_EQ(MakeOutbox()->WaitingCount(), 0);
}

TEST_F(ForwardOutboxTest, ForwardIsOnFileWhileItsRequestRuns) {
    // The server takes the request but gives no answer, which holds the forward in the state
    // between sent and settled.
    server_.SetReply(Reply::Hang());
    auto outbox = MakeOutbox(1h);
    const ForwardedSms sms{"1", "600100200", "t", "kept"};
    outbox->Forward(sms);
    ASSERT_TRUE(server_.WaitForRequests(1, kWaitMs));
    // Not yet failed, so not counted as waiting, but a crash now loses nothing.
    EXPECT_EQ(outbox->WaitingCount(), 0);
    // Destroying the outbox with its request still open stands in for the crash. The forward must
    // not be dropped from the store, so the next outbox finds one waiting.
    outbox.reset();
    OpenStore();
    EXPECT_EQ(MakeOutbox()->WaitingCount(), 1);
}

TEST_F(ForwardOutboxTest, ForwardThatGetsThroughSendsTheWaitingOnesAtOnce) {
    ScriptDown();
    auto outbox = MakeOutbox(1h); // no timer retry within the test
    // Counts the signals, to show that the window is told of a change of the count and not of
    // every attempt.
    int changes = 0;
    QObject::connect(outbox.get(), &ForwardOutbox::WaitingChanged, [&](int) { ++changes; });
    outbox->Forward({"1", "600100200", "t1", "old"});
    ASSERT_TRUE(WaitUntil([&] { return outbox->WaitingCount() == 1; }, kWaitMs));
    ScriptUp();
    outbox->Forward({"1", "600100200", "t2", "new"});
    ASSERT_TRUE(WaitUntil([&] { return outbox->WaitingCount() == 0; }, kWaitMs));
    const auto targets = Targets();
    ASSERT_EQ(targets.size(), 3u);
    // The first target is the failed try of the old forward. The new one overtakes it, since the
    // old one is still waiting out its hour, and its success then releases the old one.
    EXPECT_EQ(targets[1], "/in.php" + Query({"1", "600100200", "t2", "new"}));
    EXPECT_EQ(targets[2], "/in.php" + Query({"1", "600100200", "t1", "old"}));
    // The new forward got through at its first try and was never counted as waiting, so it adds no
    // change.
    EXPECT_EQ(changes, 2); // 0 -> 1 -> 0
}

TEST_F(ForwardOutboxTest, KeptPrivatelyUntilAUrlIsSetThenForwardedOnce) {
    // A bare host without a script path counts as no URL, the same as an empty setting.
    for (const char* unset : {"127.0.0.1", ""}) {
        SCOPED_TRACE(unset);
        // The store has to be closed before its folder is deleted; on the second round the files
        // of the first would otherwise still be open.
        store_.reset();
        QDir(StoreFolder()).removeRecursively(); // the store makes its own folder
        OpenStore();
        url_ = unset;
        auto outbox = MakeOutbox();
        const ForwardedSms sms{"1", "600100200", unset, "x"};
        EXPECT_TRUE(outbox->Forward(sms));
        // Without a URL there is no attempt to wait for: the forward counts as waiting at once,
        // and Forward still reports success because it is kept.
        EXPECT_EQ(outbox->WaitingCount(), 1);
        constexpr auto kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                 QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        const QString path = QString::fromStdString(store_->Path());
        // The write-ahead log beside the database can hold the same texts, so it needs the same
        // closed permissions as the main file.
        for (const QString& file : {path, path + QStringLiteral("-wal")}) {
            const QFile::Permissions mode = QFile::permissions(file);
            EXPECT_TRUE(mode.testFlags(QFile::ReadOwner | QFile::WriteOwner));
            EXPECT_FALSE(mode & kOthers);
        }
        EXPECT_FALSE(QFile::permissions(StoreFolder()) & kOthers);
        // The server is shared by both rounds, so its requests are counted from here and not from
        // zero.
        const std::size_t before = server_.Requests().size();
        WaitUntil([] { return false; }, 400); // two retry units: nothing may go
        EXPECT_EQ(server_.Requests().size(), before);

        url_ = server_.Url("/in.php");
        outbox->RetryNow();
        ASSERT_TRUE(WaitUntil([&] { return outbox->WaitingCount() == 0; }, kWaitMs));
        // The forward has been delivered, so asking again must find nothing to send; the total
        // stays at one more than before.
        outbox->RetryNow();
        WaitUntil([] { return false; }, 300);
        EXPECT_EQ(server_.Requests().size(), before + 1);
        EXPECT_EQ(server_.Requests().back().target, "/in.php" + Query(sms));
    }
}

TEST_F(ForwardOutboxTest, RefusedForwardDoesNotHoldUpTheNext) {
    server_.SetHandler([](const LoopbackHttpServer::Request& request) {
        return request.target.find("txt=refused") != std::string::npos ? Reply::Text("no", 500)
                                                                       : Reply::Text("ok");
    });
    auto outbox = MakeOutbox();
    outbox->Forward({"1", "600100200", "t1", "refused"});
    // The first forward must have failed before the others are handed in, or they would be queued
    // behind one still in flight and the test would show something else.
    ASSERT_TRUE(WaitUntil([&] { return outbox->WaitingCount() == 1; }, kWaitMs));
    // While it keeps being refused, later ones from the same device go.
    for (const char* text : {"a", "b", "c"})
        outbox->Forward({"1", "600100200", "t2", text});
    ASSERT_TRUE(WaitUntil(
        [&] {
            const auto targets = Targets();
            return std::count_if(targets.begin(), targets.end(),
                                 [](const std::string& t) { return t.ends_with("txt=c"); }) == 1;
        },
        kWaitMs));
    // The text is the last character of the target, as smstime and txt come last and each text is
    // one letter. Refused targets are left out because their number depends on timing.
    std::vector<std::string> delivered;
    for (const std::string& target : Targets())
        if (target.find("txt=refused") == std::string::npos)
            delivered.push_back(target.substr(target.size() - 1));
    EXPECT_EQ(delivered, (std::vector<std::string>{"a", "b", "c"})); // in the order they came
    EXPECT_EQ(outbox->WaitingCount(), 1);
}

// A refused forward waits its delay: another script's successes never bring
// it forward, and its own script's bring it forward once per wait.
TEST_F(ForwardOutboxTest, ARefusedForwardWaitsItsDelayWhateverElseGetsThrough) {
    server_.SetHandler([](const LoopbackHttpServer::Request& request) {
        return request.target.find("txt=refused") != std::string::npos ? Reply::Text("no", 500)
                                                                       : Reply::Text("ok");
    });
    // Counts the attempts the server saw for the refused forward, which is the only sign of it
    // being brought forward.
    const auto refusedTries = [this] {
        const auto targets = Targets();
        return std::count_if(targets.begin(), targets.end(), [](const std::string& t) {
            return t.find("txt=refused") != std::string::npos;
        });
    };
    const std::string blipUrl = server_.Url("/blip.php");
    auto outbox = MakeOutbox(1h);
    // Blips go to another script on the same server, so a success there shows the host is up but
    // says nothing about the script that refuses.
    outbox->SetBlipScriptUrl([&] { return blipUrl; });
    outbox->Forward({"1", "600100200", "t1", "refused"});
    ASSERT_TRUE(WaitUntil([&] { return outbox->WaitingCount() == 1; }, kWaitMs));
    for (int i = 0; i < 3; ++i)
        outbox->ReportBlip({"60010020" + std::to_string(i), "500600700"});
    // All three blips have got through by now, yet the refused forward still has just its first
    // try.
    ASSERT_TRUE(WaitUntil([&] { return outbox->Tally().blips == 0; }, kWaitMs));
    EXPECT_EQ(refusedTries(), 1);

    // Each turn waits until only the refused forward is left, then pauses so that a try set off by
    // the success can reach the server before the next one.
    for (const char* text : {"a", "b", "c"}) {
        outbox->Forward({"1", "600100200", "t2", text});
        ASSERT_TRUE(WaitUntil([&] { return outbox->Tally().forwards == 1; }, kWaitMs));
        WaitUntil([] { return false; }, 50);
    }
    // Three successes on its own script add one try in all, not three: one first attempt and one
    // brought forward.
    EXPECT_EQ(refusedTries(), 2);
    EXPECT_EQ(outbox->WaitingCount(), 1);
}

TEST_F(ForwardOutboxTest, BlipDuringAnOutageArrivesOnceTheScriptIsBack) {
    std::atomic<bool> down{true};
    std::atomic<int> accepted{0};
    server_.SetHandler([&](const LoopbackHttpServer::Request&) {
        if (down) return Reply::Text("down", 503);
        ++accepted;
        return Reply::Text("ok");
    });
    std::string blipUrl = server_.Url("/blip.php");
    auto outbox = MakeOutbox();
    outbox->SetBlipScriptUrl([&] { return blipUrl; });
    ASSERT_TRUE(outbox->ReportBlip({"600100200", "500600700"}));
    ASSERT_TRUE(WaitUntil([&] { return outbox->WaitingBlipCount() == 1; }, kWaitMs));
    EXPECT_EQ(outbox->WaitingCount(), 0); // the forwarding count is for SMS only
    // Kept across a restart too.
    outbox.reset();
    // The new outbox knows only what the store holds. The blip script's URL is no part of that and
    // is set again below.
    OpenStore();
    outbox = MakeOutbox();
    outbox->SetBlipScriptUrl([&] { return blipUrl; });
    EXPECT_EQ(outbox->WaitingBlipCount(), 1);
    down = false;
    ASSERT_TRUE(WaitUntil([&] { return outbox->WaitingBlipCount() == 0; }, kWaitMs));
    // Leaves time for a second delivery of the same blip, which would raise accepted to 2.
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(accepted, 1);
    for (const std::string& target : Targets())
        EXPECT_EQ(target, "/blip.php?par1=600100200&par2=500600700");
    // A delivered blip is announced by its bare URL, without the CELLO2PHP prefix that forwards
    // have.
    EXPECT_EQ(window_.messages.back(),
              (PostedMessage{WM_SCRIPT_RESULT, blipUrl + "?par1=600100200&par2=500600700"}));
    outbox.reset();
    EXPECT_EQ(MakeOutbox()->WaitingBlipCount(), 0);
    ScriptUp(); // the handler above must not outlive this test's locals
}

// A script that comes back after an outage, answering each request slowly,
// with many reports of three kinds waiting on one host: at most four
// requests per script at a time, and the time limit counts each request's
// own exchange, not its wait for the network layer's six connections. None
// the script handled is given up, none arrives twice, all arrive.
TEST_F(ForwardOutboxTest, AScriptThatComesBackIsFedAtBoundedConcurrencyWithoutRepeats) {
    // Twelve of each kind on three paths make 36 reports, far more than may be in flight at once,
    // so most have to queue. With the 400 ms answer the time limit below is 700 ms: enough for one
    // answer, too short for two in a row at 800.
    constexpr int kEach = 12;
    constexpr int kAnswerMs = 400;
    struct Arrival {
        std::string path;
        std::chrono::steady_clock::time_point at;
    };
    std::mutex mutex;
    std::vector<Arrival> arrivals;
    std::atomic<bool> down{true};
    server_.SetHandler([&](const LoopbackHttpServer::Request& request) {
        // Attempts during the outage are answered but not recorded, so arrivals holds only
        // requests the script handled.
        if (down) return Reply::Text("down", 503);
        {
            std::lock_guard lock(mutex);
            arrivals.push_back({request.target.substr(0, request.target.find('?')),
                                std::chrono::steady_clock::now()});
        }
        return Reply::Text("ok", 200, kAnswerMs);
    });
    // Longer than one answer, shorter than an answer after a wait for one.
    auto outbox = MakeOutbox(1h, std::chrono::milliseconds(kAnswerMs * 7 / 4));
    const std::string blipUrl = server_.Url("/blip.php");
    const std::string reportUrl = server_.Url("/report.php");
    outbox->SetBlipScriptUrl([&] { return blipUrl; });
    outbox->SetReportScriptUrl([&] { return reportUrl; });
    for (int i = 0; i < kEach; ++i) {
        ASSERT_TRUE(outbox->Forward({"1", "600100200", "t", "f" + std::to_string(i)}));
        // The blip numbers repeat after ten, so the reports for 0 and 10 are alike, as are those
        // for 1 and 11. Equal reports are still separate ones and must all arrive.
        ASSERT_TRUE(outbox->ReportBlip({"60010020" + std::to_string(i % 10), "500"}));
        ASSERT_TRUE(outbox->ReportOutcome("smsid=" + std::to_string(i) + "&status=sent"));
    }
    // Waits until all 36 first attempts have failed. None is then in flight when the script comes
    // up, and with the one-hour unit the next tries start with RetryNow.
    ASSERT_TRUE(WaitUntil([&] { return Errors() == 3 * kEach; }, kWaitMs));
    down = false;
    outbox->RetryNow();
    ASSERT_TRUE(WaitUntil(
        [&] {
            // The two waiting counts cover forwards and blips only; the number of arrivals has to
            // vouch for the outcomes.
            std::lock_guard lock(mutex);
            return outbox->WaitingCount() == 0 && outbox->WaitingBlipCount() == 0 &&
                   arrivals.size() >= 3 * kEach;
        },
        60000));
    WaitUntil([] { return false; }, kAnswerMs * 2); // anything sent twice would come now
    std::lock_guard lock(mutex);
    EXPECT_EQ(arrivals.size(), 3u * kEach); // each once: none given up after the script had it
    for (const std::string path : {"/in.php", "/blip.php", "/report.php"}) {
        SCOPED_TRACE(path);
        std::vector<std::chrono::steady_clock::time_point> at;
        for (const Arrival& arrival : arrivals)
            if (arrival.path == path) at.push_back(arrival.at);
        EXPECT_EQ(at.size(), static_cast<std::size_t>(kEach));
        // Each request is answered kAnswerMs after it came, so the requests
        // that came within less than that were in flight together.
        const auto window = std::chrono::milliseconds(kAnswerMs * 9 / 10);
        // The window is 360 ms, a little under the 400 ms answer to leave room for timing. Taking
        // each arrival as a start, the loop counts those from it onwards that fall inside and
        // keeps the largest number. This relies on arrivals being in time order, which holds as
        // they are stamped and appended under the lock.
        std::size_t most = 0;
        for (std::size_t i = 0; i < at.size(); ++i)
            most = std::max<std::size_t>(most, static_cast<std::size_t>(std::count_if(
                                                   at.begin() + static_cast<long>(i), at.end(),
                                                   [&](auto t) { return t - at[i] < window; })));
        EXPECT_LE(most, static_cast<std::size_t>(ForwardOutbox::kMaxInFlight));
    }
    // The first attempts while the script was down failed, no attempt since.
    EXPECT_EQ(Errors(), 3 * kEach);
    ScriptUp();
}

// With "request_ids" every kind carries its store id, the same at a retry
// and after a restart; without it the queries stay as they were.
TEST_F(ForwardOutboxTest, RequestIdsStayTheSameAcrossRetriesAndRestarts) {
    std::atomic<int> refuse{2};
    // The first two requests are refused, whichever they are, and later ones accepted. That gives
    // the forward and the outcome one failed try each in the first outbox.
    server_.SetHandler([&](const LoopbackHttpServer::Request&) {
        return refuse-- > 0 ? Reply::Text("no", 500) : Reply::Text("ok");
    });
    const std::string reportUrl = server_.Url("/report.php");
    std::int64_t id = 0;
    {
        auto outbox = MakeOutbox(1h);
        outbox->SetRequestIds(true);
        outbox->SetReportScriptUrl([&] { return reportUrl; });
        ASSERT_TRUE(outbox->Forward({"1", "600", "t", "x"}));
        ASSERT_TRUE(outbox->ReportOutcome("smsid=9&status=sent"));
        ASSERT_TRUE(WaitUntil([&] { return server_.Requests().size() == 2; }, kWaitMs));
        // Both rows are still in the store after their refusal, so the forward's id can be read
        // here. The outcome was put in right after it and is expected to have the next id.
        id = store_->Outbox().at(0).id;
    }
    OpenStore();
    auto outbox = MakeOutbox();
    outbox->SetRequestIds(true);
    outbox->SetReportScriptUrl([&] { return reportUrl; });
    ASSERT_TRUE(outbox->ReportBlip({"600", "500"})); // no blip URL: waits
    // Four requests are the two refused ones and their repeats from the new outbox. The blip adds
    // none, having no URL yet.
    ASSERT_TRUE(WaitUntil([&] { return server_.Requests().size() == 4; }, kWaitMs));
    auto targets = Targets();
    std::sort(targets.begin(), targets.end());
    const std::string forward =
        "/in.php" + Query({"1", "600", "t", "x"}) + "&msgid=" + std::to_string(id);
    const std::string outcome = "/report.php?smsid=9&status=sent&msgid=" + std::to_string(id + 1);
    EXPECT_EQ(targets, (std::vector<std::string>{forward, forward, outcome, outcome}));

    std::string blipUrl = server_.Url("/blip.php");
    outbox->SetBlipScriptUrl([&] { return blipUrl; });
    // The choice is applied when a request is made, not when a report is stored: the blip came in
    // with ids switched on but goes out without one.
    outbox->SetRequestIds(false);
    outbox->RetryNow();
    ASSERT_TRUE(WaitUntil([&] { return server_.Requests().size() == 5; }, kWaitMs));
    EXPECT_EQ(Targets().back(), "/blip.php?par1=600&par2=500");
    ScriptUp();
}

// A USSD answer waits for its script's URL, across a restart too, and then
// goes there alone, with its id like the other kinds.
TEST_F(ForwardOutboxTest, UssdAnswerWaitsForItsScriptAcrossARestart) {
    ScriptUp();
    // Already encoded, as the outbox appends it to the script's URL as it stands.
    const std::string query = "cello=3&code=%2A101%23&txt=Saldo";
    {
        auto outbox = MakeOutbox();
        ASSERT_TRUE(outbox->ReportUssd(query));
        // Nothing can be sent without a URL, but the answer must be in the store as soon as
        // ReportUssd returns.
        EXPECT_EQ(Kept(), std::vector<std::string>{FormatUssdLine(query)});
    }
    OpenStore();
    auto outbox = MakeOutbox();
    outbox->SetRequestIds(true);
    // Read before the URL is set, because the row leaves the store once it has been delivered.
    const std::int64_t id = store_->Outbox().at(0).id;
    std::string ussdUrl = server_.Url("/ussd.php");
    outbox->SetUssdScriptUrl([&] { return ussdUrl; });
    outbox->RetryNow();
    ASSERT_TRUE(WaitUntil([&] { return server_.Requests().size() == 1; }, kWaitMs));
    EXPECT_EQ(Targets(),
              std::vector<std::string>{"/ussd.php?" + query + "&msgid=" + std::to_string(id)});
    ASSERT_TRUE(WaitUntil([&] { return outbox->Tally().outcomes == 0; }, kWaitMs));
    outbox.reset();
    EXPECT_TRUE(Kept().empty());
}

// Reports older than the keep days leave the outbox for the dead letters:
// counted, announced once per sweep, kept in the store, never sent again.
TEST_F(ForwardOutboxTest, OldReportsMoveToTheDeadLettersNeverSilently) {
    url_ = "127.0.0.1"; // no script: everything waits
    // The clock is in seconds and read through a reference, so adding to now moves time for the
    // outbox. The old pair is 172801 seconds old at the end, one more than two days, and the young
    // forward 86401.
    std::int64_t now = 1'000'000;
    auto outbox = MakeOutbox(50ms);
    outbox->SetWallClock([&] { return now; });
    outbox->SetKeepDays(2);
    std::vector<std::array<int, 4>> givenUp;
    QObject::connect(outbox.get(), &ForwardOutbox::EntriesGivenUp,
                     [&](int forwards, int blips, int outcomes, int total) {
                         givenUp.push_back({forwards, blips, outcomes, total});
                     });
    ASSERT_TRUE(outbox->Forward({"1", "600", "t", "old"}));
    ASSERT_TRUE(outbox->ReportBlip({"600", "500"}));
    now += 86400;
    ASSERT_TRUE(outbox->Forward({"1", "600", "t", "young"}));
    now += 86400 + 1; // the first two are older than two days now
    ASSERT_TRUE(WaitUntil([&] { return !givenUp.empty(); }, kWaitMs));
    WaitUntil([] { return false; }, 200); // more sweeps: nothing more to move
    // Two reports of different kinds moved, yet there is one signal with a number for each kind
    // and the total.
    ASSERT_EQ(givenUp.size(), 1u);
    EXPECT_EQ(givenUp[0], (std::array<int, 4>{1, 1, 0, 2}));
    EXPECT_EQ(outbox->DeadLetterCount(), 2);
    EXPECT_EQ(outbox->WaitingCount(), 1);
    EXPECT_EQ(outbox->WaitingBlipCount(), 0);
    // Giving up moves the text unchanged: the dead letters start with the old forward, in the
    // order the reports came, and only the young one is left in the outbox.
    const auto dead = store_->DeadLetters();
    ASSERT_EQ(dead.size(), 2u);
    EXPECT_EQ(test::LineOf(dead[0]), FormatOutboxLine({"1", "600", "t", "old"}));
    EXPECT_EQ(Kept(), std::vector<std::string>{FormatOutboxLine({"1", "600", "t", "young"})});

    // A script that comes now gets only the young one.
    ScriptUp();
    url_ = server_.Url("/in.php");
    // Would also set off the old forward and show it as a second target if dead letters were still
    // tried.
    outbox->RetryNow();
    ASSERT_TRUE(server_.WaitForRequests(1, kWaitMs));
    WaitUntil([] { return false; }, 200);
    EXPECT_EQ(Targets(), std::vector<std::string>{"/in.php" + Query({"1", "600", "t", "young"})});
    // A restart counts them again.
    outbox.reset();
    // The number comes from the store, as this new outbox has given up nothing itself.
    EXPECT_EQ(MakeOutbox()->DeadLetterCount(), 2);
}

} // namespace
} // namespace celloblip
