#include "charsets.h"
#include "cp1250.h"
#include "demo_sms.h"
#include "gateway_rig.h"
#include "sms_pdu.h"
#include "url_encoding.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The script side of a gateway that tells what became of every listed SMS,
// forwards whole UTF-8 texts and polls its list at its own pace: the real
// program, simulated devices (which answer a status-report request with the
// network's report) and the scripts on loopback.
namespace celloblip::test {
namespace {

using namespace std::chrono_literals;

// A query value of a request target as raw bytes (no character set applied).
std::string RawValue(const std::string& target, const std::string& name) {
    const std::size_t question = target.find('?');
    if (question == std::string::npos) return {};
    std::string_view rest = std::string_view(target).substr(question + 1);
    while (!rest.empty()) {
        const std::size_t amp = rest.find('&');
        const std::string_view pair = rest.substr(0, amp);
        if (pair.substr(0, pair.find('=')) == name)
            return DecodeUrlValue(pair.substr(pair.find('=') + 1)).value_or("?bad escape?");
        rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    }
    return {};
}

class Outcomes : public testing::Test {
protected:
    static std::map<QString, QString> Settings(const char* charset) {
        return {{QStringLiteral("report_script"), rig_->ScriptUrl(kReportPath)},
                {QStringLiteral("delivery_reports"), QStringLiteral("1")},
                {QStringLiteral("forward_charset"), QString::fromLatin1(charset)},
                {QStringLiteral("list_poll_s"), QStringLiteral("2")},
                {QStringLiteral("http_timeout_s"), QStringLiteral("5")}};
    }

    static void SetUpTestSuite() {
        modemsim::ModemConfig config;
        config.sendDelay = 100ms;
        rig_ = std::make_unique<GatewayRig>(config);
        ASSERT_TRUE(rig_->Start(Settings("utf-8"))) << Output();
        ASSERT_TRUE(rig_->WaitForDevicesReady(30000)) << Output();
    }
    static void TearDownTestSuite() { rig_.reset(); }

    void TearDown() override {
        if (HasFailure()) std::cerr << "program output:\n" << Output() << '\n';
    }

    static std::string Output() { return rig_->Output().join('\n').toStdString(); }

    // The list grows; the script keeps listing everything (the gateway's
    // seen ids keep each SMS to one send).
    static void List(const std::string& line) {
        list_ += line + "\r\n";
        rig_->SetListAnswer(list_);
    }

    static std::vector<ScriptCall> Reports(const std::string& id) {
        return rig_->OutcomeReports(id);
    }

    static std::optional<ScriptCall> Report(const std::string& id, const std::string& status) {
        for (ScriptCall& call : Reports(id))
            if (call.values["status"] == status) return call;
        return std::nullopt;
    }

    // The network's references of the parts sent to `number`, in order.
    static std::vector<int> References(int device, const std::string& number) {
        std::vector<int> references;
        for (const modemsim::SentPdu& sent : rig_->Device(device).sentPdus()) {
            TSMS sms;
            sms.ParsePdu(sent.pdu);
            if (sent.reference && sms.GetSender() == number) references.push_back(*sent.reference);
        }
        return references;
    }

    static void Deliver(int device, const std::string& sender, std::u16string_view text) {
        rig_->Device(device).injectSms(demo::BuildDeliverPdus(sender, text, 9, std::time(nullptr)));
    }

    // A while for anything that should not come (a second report).
    static void Settle() {
        WaitUntil([] { return false; }, 2500);
    }

    static inline std::unique_ptr<GatewayRig> rig_;
    static inline std::string list_;
};

TEST_F(Outcomes, ListIsPolledAtItsSetPaceAndAListedSmsLeaves) {
    // At the default 10 s pace four polls take 40 s: the deadline tells the
    // paces apart without measuring anything.
    const std::size_t polls = rig_->ListPolls();
    ASSERT_TRUE(WaitUntil([&] { return rig_->ListPolls() >= polls + 4; }, 20000)) << Output();
    List("100;1;0;0;600100300;Szybko");
    EXPECT_TRUE(WaitUntil([] { return !References(1, "+48600100300").empty(); }, 10000))
        << Output();
}

TEST_F(Outcomes, ListedSmsIsReportedSentWithItsReferenceThenDeliveredOnce) {
    const std::string longText(200, 'd'); // two parts
    List("101;1;0;0;600100301;Jedna część");
    List("102;2;0;0;600100302;" + longText);
    ASSERT_TRUE(
        WaitUntil([] { return Report("101", "delivered") && Report("102", "delivered"); }, 30000))
        << Output();
    Settle();

    const struct {
        const char* id;
        int device;
        const char* number;
        std::size_t parts;
    } cases[] = {{"101", 1, "+48600100301", 1}, {"102", 2, "+48600100302", 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        const std::vector<int> references = References(c.device, c.number);
        ASSERT_EQ(references.size(), c.parts);
        const std::vector<ScriptCall> reports = Reports(c.id);
        ASSERT_EQ(reports.size(), 2u); // sent, then delivered; nothing twice
        for (const ScriptCall& report : reports) {
            EXPECT_EQ(report.status, 200);
            EXPECT_EQ(report.values.at("cello"), std::to_string(c.device));
            EXPECT_EQ(report.values.at("nrtel"), c.number);
            EXPECT_EQ(report.values.at("parts"), std::to_string(c.parts));
            EXPECT_EQ(report.values.at("ref"), std::to_string(references.front()));
        }
        EXPECT_EQ(reports[0].values.at("status"), "sent");
        EXPECT_EQ(reports[1].values.at("status"), "delivered");
    } // The list answer is UTF-8 here: Polish letters go whole, as UCS-2.
    for (const modemsim::SentPdu& sent : rig_->Device(1).sentPdus()) {
        TSMS sms;
        sms.ParsePdu(sent.pdu);
        if (sms.GetSender() == "+48600100301") {
            EXPECT_EQ(sms.GetText(), u"Jedna część");
        }
    }
}

TEST_F(Outcomes, ListedSmsWhoseSendsAllFailIsReportedFailedOnce) {
    modemsim::Failure refused;
    refused.kind = modemsim::Failure::Kind::CmsError;
    refused.code = 500;
    refused.times = modemsim::Failure::kAlways;
    rig_->Device(3).failCommand("AT+CMGS", refused);
    List("103;3;0;0;600100303;Nie przejdzie");
    ASSERT_TRUE(WaitUntil([] { return Report("103", "failed").has_value(); }, 90000)) << Output();
    rig_->Device(3).clearFailures();
    const std::size_t polls = rig_->ListPolls();
    ASSERT_TRUE(WaitUntil([&] { return rig_->ListPolls() >= polls + 2; }, 20000));
    Settle();
    const std::vector<ScriptCall> reports = Reports("103");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].values.at("cello"), "3");
    EXPECT_EQ(reports[0].values.at("nrtel"), "+48600100303");
    EXPECT_EQ(reports[0].values.at("reason"), "not sent, part 1/1");
    EXPECT_EQ(reports[0].values.count("ref"), 0u);
}

TEST_F(Outcomes, ListedSmsThatCannotBeQueuedIsReportedFailedWithWhy) {
    List("104;2;0;0;60x4;Zły numer");
    ASSERT_TRUE(WaitUntil([] { return Report("104", "failed").has_value(); }, 20000)) << Output();
    const std::vector<ScriptCall> reports = Reports("104");
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].values.at("reason"), "Error encoding PDU: Invalid character in number");
    EXPECT_EQ(reports[0].values.at("parts"), "0");
}

// A UTF-8 list's texts reach the network whole: Cyrillic and an emoji in
// UCS-2, also across a part boundary that falls inside the emoji; a GSM text
// (Greek capitals, extension characters) in 7-bit. And a received 7-bit SMS
// with Greek capitals is forwarded whole.
TEST_F(Outcomes, Utf8ListedSmsReachesTheNetworkWholeAndGreekIsForwardedWhole) {
    const std::u16string boundary = std::u16string(66, u'Я') + u"🙂 кінець";
    const struct {
        const char* id;
        int device;
        const char* number;
        std::u16string text;
        int coding;
        std::size_t parts;
    } cases[] = {{"110", 1, "+48600100310", u"Привіт 🙂 Zażółć", 2, 1},
                 {"111", 2, "+48600100311", boundary, 2, 2},
                 {"112", 3, "+48600100312", u"ΔΦΓΛΩ {ok} €5", 0, 1}};
    for (const auto& c : cases)
        List(std::string(c.id) + ";" + std::to_string(c.device) + ";0;0;" +
             std::string(c.number).substr(3) + ";" +
             QString::fromStdU16String(c.text).toStdString());
    ASSERT_TRUE(WaitUntil(
        [] { return Report("110", "sent") && Report("111", "sent") && Report("112", "sent"); },
        30000))
        << Output();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.id);
        std::u16string onAir;
        std::size_t parts = 0;
        for (const modemsim::SentPdu& sent : rig_->Device(c.device).sentPdus()) {
            TSMS sms;
            sms.ParsePdu(sent.pdu);
            if (sms.GetSender() != c.number) continue;
            ++parts;
            EXPECT_EQ(sms.Coding, c.coding);
            onAir += ReceivedText16(sent.pdu).value_or(u"<unreadable>");
        }
        EXPECT_EQ(parts, c.parts);
        EXPECT_EQ(onAir, c.text);
    }

    const std::u16string greek = u"ΔΦΓΛΩΠΨΣΘΞ {ok}";
    Deliver(3, "+48605000012", greek);
    const auto forwarded = [] {
        for (ScriptCall& call : rig_->ScriptCalls(demo::kForwardPath))
            if (call.status == 200 && RawValue(call.target, "nrtel") == "+48605000012")
                return RawValue(call.target, "txt");
        return std::string();
    };
    ASSERT_TRUE(WaitUntil([&] { return !forwarded().empty(); }, 30000)) << Output();
    EXPECT_EQ(forwarded(), QString::fromStdU16String(greek).toStdString());
}

// Last: it restarts the program with the default encoding.
TEST_F(Outcomes, ForwardWithUtf8ArrivesWholeAndWithTheDefaultAsBefore) {
    const std::u16string text = u"Привіт 🙂 Zażółć";
    const auto forwardsTo = [](const std::string& sender) {
        std::vector<ScriptCall> calls;
        for (ScriptCall& call : rig_->ScriptCalls(demo::kForwardPath))
            if (call.status == 200 && RawValue(call.target, "nrtel") == sender)
                calls.push_back(std::move(call));
        return calls;
    };

    Deliver(2, "+48605000010", text);
    ASSERT_TRUE(WaitUntil([&] { return !forwardsTo("+48605000010").empty(); }, 30000)) << Output();
    EXPECT_EQ(RawValue(forwardsTo("+48605000010").front().target, "txt"),
              QString::fromStdU16String(text).toStdString());

    ASSERT_EQ(rig_->Terminate(), 0) << Output();
    ASSERT_TRUE(rig_->Start(Settings("cp1250"))) << Output();
    ASSERT_TRUE(rig_->WaitForDevicesReady(30000, 2)) << Output();
    Deliver(2, "+48605000011", text);
    ASSERT_TRUE(WaitUntil([&] { return !forwardsTo("+48605000011").empty(); }, 30000)) << Output();
    // Code page 1250 holds the Polish letters; Cyrillic and the emoji go as
    // "?" (the emoji one for its two UTF-16 units).
    EXPECT_EQ(RawValue(forwardsTo("+48605000011").front().target, "txt"),
              Utf8ToCp1250("?????? ? Zażółć"));

    // The default list is code page 1250, its texts sent as they always
    // were: Polish letters folded into 7-bit unless the line keeps them.
    List(Utf8ToCp1250("120;2;0;0;600100320;Zażółć gęślą\r\n121;2;0;1;600100321;Zażółć"));
    ASSERT_TRUE(WaitUntil([] { return Report("120", "sent") && Report("121", "sent"); }, 30000))
        << Output();
    const std::map<std::string, std::pair<int, std::u16string>> expected = {
        {"+48600100320", {0, u"Zazolc gesla"}}, {"+48600100321", {2, u"Zażółć"}}};
    for (const modemsim::SentPdu& sent : rig_->Device(2).sentPdus()) {
        TSMS sms;
        sms.ParsePdu(sent.pdu);
        const auto it = expected.find(sms.GetSender());
        if (it == expected.end()) continue;
        EXPECT_EQ(sms.Coding, it->second.first);
        EXPECT_EQ(sms.GetText(), it->second.second);
    }
}

} // namespace
} // namespace celloblip::test
