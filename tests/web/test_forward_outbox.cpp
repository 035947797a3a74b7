#include "forward_outbox.h"
#include "loopback_http_server.h"
#include "message_sink.h"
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

namespace celloblip {
namespace {

using namespace std::chrono_literals;
using test::Cp;
using test::LoopbackHttpServer;
using test::MessageSink;
using test::PostedMessage;
using test::WaitUntil;
using Reply = LoopbackHttpServer::Reply;

constexpr int kWaitMs = 5000;

TEST(OutboxLine, SurvivesAnyText) {
    const ForwardedSms cases[] = {
        {"1", "+48600100200", "15.12.2026 04:05:06", Cp("Zażółć; gęślą\r\njaźń 100%")},
        {"3", "", "", ""},
        {"2", "a;b", "%%", std::string("\0\n\r;#", 5)},
    };
    for (const auto& sms : cases) {
        SCOPED_TRACE(sms.text);
        const std::string line = FormatOutboxLine(sms);
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos);
        EXPECT_EQ(ParseOutboxLine(line), sms);
    }
    EXPECT_EQ(FormatOutboxLine({"1", "+48", "t", "a b"}), "1;%2B48;t;a%20b");
}

// Lines written before forwards could be UTF-8 have four fields and stay
// code page 1250; a UTF-8 forward says so in front.
TEST(OutboxLine, Utf8ForwardsAreMarkedAndOldLinesStayCodePage1250) {
    const ForwardedSms utf8{"2", "+48600100200", "t", "\xD0\x9F\xF0\x9F\x99\x82", true};
    const std::string line = FormatOutboxLine(utf8);
    EXPECT_EQ(line, "u8;2;%2B48600100200;t;%D0%9F%F0%9F%99%82");
    EXPECT_EQ(ParseOutboxLine(line), utf8);
    const auto old = ParseOutboxLine("1;600;t;%BF");
    ASSERT_TRUE(old);
    EXPECT_FALSE(old->utf8);
    EXPECT_EQ(old->text, "\xBF");
    EXPECT_EQ(ParseOutboxLine("u9;2;3;4;5"), std::nullopt);
}

TEST(OutboxLine, OutcomeLinesCarryTheirQuery) {
    const std::string query = "smsid=7&status=sent&cello=1&nrtel=%2B48600&parts=1&ref=3";
    const std::string line = FormatOutcomeLine(query);
    EXPECT_EQ(ParseOutcomeLine(line), query);
    EXPECT_EQ(ParseOutboxLine(line), std::nullopt);
    EXPECT_EQ(ParseBlipLine(line), std::nullopt);
    for (const char* other : {"report;", "report;a;b", "1;2;3;4", "blip;1;2"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(ParseOutcomeLine(other), std::nullopt);
    }
}

TEST(OutboxLine, RefusesWhatIsNoForward) {
    for (const char* line : {"1;2;3", "1;2;3;4;5", "1;2;3;%4", "garbage"}) {
        SCOPED_TRACE(line);
        EXPECT_EQ(ParseOutboxLine(line), std::nullopt);
    }
}

TEST(OutboxLine, BlipLinesAreNeverTakenForForwards) {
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
    const std::pair<int, int> cases[] = {{1, 1},  {2, 2},  {3, 4},  {4, 8},    {5, 16},
                                         {6, 32}, {7, 60}, {8, 60}, {1000, 60}};
    for (const auto& [failures, units] : cases) {
        SCOPED_TRACE(failures);
        EXPECT_EQ(RetryDelay(failures, 1min), std::chrono::minutes(units));
    }
}

std::string ReadFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll().toStdString();
}

// An outbox over a temporary file, forwarding to a loopback script that is
// up or down.
class ForwardOutboxTest : public testing::Test {
protected:
    static constexpr auto kRetry = 150ms;
    static constexpr auto kTimeout = 2000ms;

    void SetUp() override { ASSERT_TRUE(folder_.isValid()); }

    std::unique_ptr<ForwardOutbox> MakeOutbox(std::chrono::milliseconds retry = kRetry) {
        return std::make_unique<ForwardOutbox>(
            &window_, [this] { return url_; }, FilePath(), retry, kTimeout);
    }
    QString FilePath() const { return folder_.path() + QStringLiteral("/data/outbox.txt"); }
    void ScriptDown() { server_.SetReply(Reply::Text("down", 503)); }
    void ScriptUp() { server_.SetReply(Reply::Text("ok")); }
    std::vector<std::string> Targets() const {
        std::vector<std::string> targets;
        for (const auto& request : server_.Requests())
            targets.push_back(request.target);
        return targets;
    }

    static std::string Query(const ForwardedSms& sms) {
        return "?cello=" + sms.device + "&nrtel=" + sms.sender + "&smstime=" + sms.timeStamp +
               "&txt=" + sms.text;
    }

    QTemporaryDir folder_;
    LoopbackHttpServer server_;
    MessageSink window_;
    std::string url_ = server_.Url("/in.php");
};

TEST_F(ForwardOutboxTest, FailedForwardArrivesOnceTheScriptIsBack) {
    ScriptDown();
    auto outbox = MakeOutbox();
    const ForwardedSms sms{"2", "600100200", "t1", Cp("Zażółć")};
    const std::string fullUrl = url_ + "?cello=2&nrtel=600100200&smstime=t1&txt=Za%BF%F3%B3%E6";
    ASSERT_TRUE(outbox->Forward(sms));
    ASSERT_TRUE(window_.WaitFor(1));
    EXPECT_EQ(window_.messages[0],
              (PostedMessage{WM_SCRIPT_RESULT, "CELLO2PHP:ERROR!   " + fullUrl}));
    EXPECT_EQ(outbox->WaitingCount(), 1);
    EXPECT_NE(ReadFile(FilePath()).find(FormatOutboxLine(sms)), std::string::npos);

    // Every retry while the script is down leaves its error line.
    ASSERT_TRUE(window_.WaitFor(3));
    EXPECT_EQ(window_.messages[2].text, "CELLO2PHP:ERROR!   " + fullUrl);

    ScriptUp();
    const PostedMessage delivered{WM_SCRIPT_RESULT, "CELLO2PHP:" + fullUrl};
    ASSERT_TRUE(WaitUntil([&] { return window_.messages.back() == delivered; }, kWaitMs));
    EXPECT_EQ(outbox->WaitingCount(), 0);
    EXPECT_EQ(server_.Requests().back().target,
              "/in.php?cello=2&nrtel=600100200&smstime=t1&txt=Za%BF%F3%B3%E6");
    EXPECT_EQ(ReadFile(FilePath()).find(FormatOutboxLine(sms)), std::string::npos);
}

TEST_F(ForwardOutboxTest, WaitingForwardsSurviveARestart) {
    url_ = test::RefusingUrl("/in.php");
    const ForwardedSms first{"1", "+48600100200", "t1", "a;b\r\nc"};
    const ForwardedSms second{"3", "unknown", "t2", "x"};
    {
        auto outbox = MakeOutbox(1h);
        outbox->Forward(first);
        outbox->Forward(second);
        ASSERT_TRUE(WaitUntil([&] { return outbox->WaitingCount() == 2; }, kWaitMs));
    }
    ScriptUp();
    url_ = server_.Url("/in.php");
    auto restarted = MakeOutbox();
    EXPECT_EQ(restarted->WaitingCount(), 2);
    ASSERT_TRUE(WaitUntil([&] { return restarted->WaitingCount() == 0; }, kWaitMs));
    // Two devices: each goes on its own.
    auto targets = Targets();
    std::sort(targets.begin(), targets.end());
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "/in.php?cello=1&nrtel=%2B48600100200&smstime=t1&txt=a%3Bb%0D%0Ac",
                           "/in.php?cello=3&nrtel=unknown&smstime=t2&txt=x"}));
    EXPECT_EQ(MakeOutbox()->WaitingCount(), 0);
}

TEST_F(ForwardOutboxTest, ForwardIsOnFileWhileItsRequestRuns) {
    server_.SetReply(Reply::Hang());
    auto outbox = MakeOutbox(1h);
    const ForwardedSms sms{"1", "600100200", "t", "kept"};
    outbox->Forward(sms);
    ASSERT_TRUE(server_.WaitForRequests(1, kWaitMs));
    // Not yet failed, so not counted as waiting, but a crash now loses nothing.
    EXPECT_EQ(outbox->WaitingCount(), 0);
    outbox.reset();
    EXPECT_EQ(MakeOutbox()->WaitingCount(), 1);
}

TEST_F(ForwardOutboxTest, ForwardThatGetsThroughSendsTheWaitingOnesAtOnce) {
    ScriptDown();
    auto outbox = MakeOutbox(1h); // no timer retry within the test
    int changes = 0;
    QObject::connect(outbox.get(), &ForwardOutbox::WaitingChanged, [&](int) { ++changes; });
    outbox->Forward({"1", "600100200", "t1", "old"});
    ASSERT_TRUE(WaitUntil([&] { return outbox->WaitingCount() == 1; }, kWaitMs));
    ScriptUp();
    outbox->Forward({"1", "600100200", "t2", "new"});
    ASSERT_TRUE(WaitUntil([&] { return outbox->WaitingCount() == 0; }, kWaitMs));
    const auto targets = Targets();
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[1], "/in.php" + Query({"1", "600100200", "t2", "new"}));
    EXPECT_EQ(targets[2], "/in.php" + Query({"1", "600100200", "t1", "old"}));
    EXPECT_EQ(changes, 2); // 0 -> 1 -> 0
}

TEST_F(ForwardOutboxTest, KeptPrivatelyUntilAUrlIsSetThenForwardedOnce) {
    QDir().rmdir(folder_.path()); // the outbox makes its own folder
    for (const char* unset : {"127.0.0.1", ""}) {
        SCOPED_TRACE(unset);
        url_ = unset;
        auto outbox = MakeOutbox();
        const ForwardedSms sms{"1", "600100200", unset, "x"};
        EXPECT_TRUE(outbox->Forward(sms));
        EXPECT_EQ(outbox->WaitingCount(), 1);
        constexpr auto kOthers = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                 QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
        const QFile::Permissions file = QFile::permissions(FilePath());
        EXPECT_TRUE(file.testFlags(QFile::ReadOwner | QFile::WriteOwner));
        EXPECT_FALSE(file & kOthers);
        EXPECT_FALSE(QFile::permissions(QFileInfo(FilePath()).absolutePath()) & kOthers);
        const std::size_t before = server_.Requests().size();
        WaitUntil([] { return false; }, 400); // two retry units: nothing may go
        EXPECT_EQ(server_.Requests().size(), before);

        url_ = server_.Url("/in.php");
        outbox->RetryNow();
        ASSERT_TRUE(WaitUntil([&] { return outbox->WaitingCount() == 0; }, kWaitMs));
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
    std::vector<std::string> delivered;
    for (const std::string& target : Targets())
        if (target.find("txt=refused") == std::string::npos)
            delivered.push_back(target.substr(target.size() - 1));
    EXPECT_EQ(delivered, (std::vector<std::string>{"a", "b", "c"})); // in the order they came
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
    outbox = MakeOutbox();
    outbox->SetBlipScriptUrl([&] { return blipUrl; });
    EXPECT_EQ(outbox->WaitingBlipCount(), 1);
    down = false;
    ASSERT_TRUE(WaitUntil([&] { return outbox->WaitingBlipCount() == 0; }, kWaitMs));
    WaitUntil([] { return false; }, 300);
    EXPECT_EQ(accepted, 1);
    for (const std::string& target : Targets())
        EXPECT_EQ(target, "/blip.php?par1=600100200&par2=500600700");
    EXPECT_EQ(window_.messages.back(),
              (PostedMessage{WM_SCRIPT_RESULT, blipUrl + "?par1=600100200&par2=500600700"}));
    EXPECT_EQ(MakeOutbox()->WaitingBlipCount(), 0);
    ScriptUp(); // the handler above must not outlive this test's locals
}

TEST_F(ForwardOutboxTest, UnreadableLinesAreKeptInTheFile) {
    QDir().mkpath(folder_.path() + QStringLiteral("/data"));
    {
        QFile file(FilePath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("# CelloBlip forward outbox 1\nnot a forward\n1;600100200;t;x\n");
    }
    ScriptUp();
    auto outbox = MakeOutbox();
    EXPECT_EQ(outbox->WaitingCount(), 1);
    ASSERT_TRUE(WaitUntil([&] { return outbox->WaitingCount() == 0; }, kWaitMs));
    EXPECT_EQ(ReadFile(FilePath()), "# CelloBlip forward outbox 1\nnot a forward\n");
}

} // namespace
} // namespace celloblip
