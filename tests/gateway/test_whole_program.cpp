/*
 * Drives the running gateway from both ends, simulated modems and loopback scripts, and compares
 * what each end recorded with lists built from the same input. The first suite shares one program
 * run, so the order of its tests matters: set-up stores SMS whose forwards a later test checks,
 * log counts cover the whole run, and the last test ends the program. The second suite gives each
 * test a fresh rig, as it kills the program or makes a command fail. Checks for duplicates wait
 * for the expected count, pause, and then compare.
 */
#include "charsets.h"
#include "cp1250.h"
#include "demo_sms.h"
#include "gateway_rig.h"
#include "sms_pdu.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

// The real program, started once for the whole suite, with three simulated
// devices and the scripts on loopback; each test drives one of its jobs from
// the outside and checks what the devices and the scripts saw.
namespace celloblip::test {
namespace {

using namespace std::chrono_literals;
using modemsim::Memory;

// The detour through CP1250 means that a text compares faithfully if that charset can hold all its
// letters, as it can the Polish ones used here.
std::string Utf8(std::u16string_view text) {
    return Cp1250ToUtf8(Utf16ToCp1250(text));
}

// One message as the device put it on the air: number and whole text, parts
// joined in order.
struct SentMessage {
    std::string number;
    std::string text; // UTF-8
    int parts = 0;
    // Compares parts as well, so a caller that does not care how a text was split has to set parts
    // to the same value on both sides.
    bool operator==(const SentMessage&) const = default;
};

// Lets gtest print a readable message when two lists differ.
std::ostream& operator<<(std::ostream& out, const SentMessage& m) {
    return out << m.number << " [" << m.parts << "] " << m.text;
}

// The device sends the parts of one message one after the other.
std::vector<SentMessage> SentMessages(const modemsim::ModemSimulator& device) {
    // Rebuilds messages from the flat list of PDUs: "open" says that the last message still lacks
    // parts. With three parts, sequences 1 and 2 keep it open and 3 closes it (3 < 3 is false), so
    // the next PDU starts a new message. The number is taken from the first part. This relies on
    // parts of different messages never being interleaved on one device.
    std::vector<SentMessage> messages;
    bool open = false;
    for (const modemsim::SentPdu& sent : device.sentPdus()) {
        // Skipping leaves "open" as it was, so if a refused part is sent again it still joins the
        // message it belongs to.
        if (!sent.reference) continue; // refused by the network
        TSMS sms;
        sms.ParsePdu(sent.pdu);
        ConcatInfo part;
        if (sms.HasHeader) part = GetConcatInfo(sent.pdu);
        if (!open) messages.push_back({sms.GetSender(), "", 0});
        messages.back().text += Utf8(sms.GetText());
        ++messages.back().parts;
        open = part.total > 1 && part.sequence < part.total;
    }
    return messages;
}

class WholeProgram : public testing::Test {
protected:
    // The two SMS stored here must be in place before Start, because they stand for what the
    // program finds at its first listing. Their forwards are not checked here but in
    // ReceivedSmsAreForwardedOnceEach, through expectedForwards_.
    static void SetUpTestSuite() {
        modemsim::ModemConfig config;
        config.sendDelay = 100ms;
        rig_ = std::make_unique<GatewayRig>(config);
        // Waiting in the devices' memories before the program starts.
        StoreBeforeStart(1, Memory::SM, "+48609000001", u"Zapisana w karcie SIM");
        StoreBeforeStart(3, Memory::ME, "+48609000002", u"Zapisana w telefonie: zażółć");
        ASSERT_TRUE(rig_->Start()) << rig_->Output().join('\n').toStdString();
        ASSERT_TRUE(rig_->WaitForDevicesReady(30000)) << rig_->Output().join('\n').toStdString();
    }
    static void TearDownTestSuite() { rig_.reset(); }

    // Runs after each test but prints after a failed one. The transcript covers the whole suite,
    // so its last 4000 characters are shown: 10000 are cut from position 6000, while 1500 give
    // position 0 and are printed whole. Without the min the unsigned subtraction would wrap for a
    // short transcript and substr would throw.
    void TearDown() override {
        if (!HasFailure()) return;
        std::cerr << "program output:\n" << rig_->Output().join('\n').toStdString() << '\n';
        for (int device = 1; device <= 3; ++device) {
            const std::string transcript = rig_->Device(device).transcript();
            std::cerr << "device " << device << ", end of its transcript:\n"
                      << transcript.substr(transcript.size() -
                                           std::min<std::size_t>(transcript.size(), 4000))
                      << '\n';
        }
    }

    static void StoreBeforeStart(int device, Memory memory, const std::string& sender,
                                 std::u16string_view text) {
        const auto pdus = demo::BuildDeliverPdus(sender, text, 1, std::time(nullptr));
        for (const std::string& pdu : pdus)
            rig_->Device(device).storeSms(memory, pdu);
        // Adds to the shared expectation at once, although the program has not started yet.
        ExpectForwardOfEachPart(device, sender, pdus);
    }

    // Parts are not joined: each goes to the script with its own text.
    static void ExpectForwardOfEachPart(int device, const std::string& sender,
                                        const std::vector<std::string>& pdus) {
        // Each PDU is parsed alone to get the text of just that part, so a message of three parts
        // adds three entries with the same device and sender.
        for (const std::string& pdu : pdus) {
            TSMS part;
            part.ParsePdu(pdu);
            expectedForwards_.push_back({device, sender, Utf8(part.GetText())});
        }
    }

    // One call to the forward script. The ordering exists so that both lists can be sorted before
    // they are compared: the devices work side by side, and the order in which their forwards
    // arrive is not fixed.
    struct Forward {
        int device;
        std::string sender;
        std::string text;
        bool operator<(const Forward& o) const {
            return std::tie(device, sender, text) < std::tie(o.device, o.sender, o.text);
        }
        bool operator==(const Forward&) const = default;
        friend std::ostream& operator<<(std::ostream& out, const Forward& f) {
            return out << "\n  Cello" << f.device << " " << f.sender << ": " << f.text;
        }
    };

    // Calls answered with another status are left out, so a forward that had to be repeated after
    // a failed answer counts once. Duplicates among the answered ones stay in the list and make
    // the comparison fail. A call without one of the three values throws from at() and fails the
    // test.
    static std::vector<Forward> ForwardsAnswered() {
        std::vector<Forward> forwards;
        for (const ScriptCall& call : rig_->ScriptCalls(demo::kForwardPath))
            if (call.status == 200)
                forwards.push_back({std::stoi(call.values.at("cello")), call.values.at("nrtel"),
                                    call.values.at("txt")});
        std::sort(forwards.begin(), forwards.end());
        return forwards;
    }

    static std::unique_ptr<GatewayRig> rig_;
    // Grows over the suite: set-up adds the stored SMS, the SMS test adds its own and sorts the
    // list before comparing.
    static std::vector<Forward> expectedForwards_;
};

std::unique_ptr<GatewayRig> WholeProgram::rig_;
std::vector<WholeProgram::Forward> WholeProgram::expectedForwards_;

// Calls go round the devices: call 3 rings device 1 as +48601000003 and is expected as 601000003,
// call 7 rings device 2 without a number and is expected as "unknown". The totals of ten reports
// and ten log lines cover the whole run, so no earlier test may make a call.
TEST_F(WholeProgram, CallsAreHungUpAndReportedOnceEach) {
    std::multiset<std::pair<std::string, std::string>> expected;
    for (int call = 0; call < 10; ++call) {
        const int device = call % 3 + 1;
        modemsim::ModemSimulator& modem = rig_->Device(device);
        // A national number loses the country prefix in the report; a
        // withheld one is reported as it came.
        const std::string number = call == 7 ? "" : "+4860100000" + std::to_string(call);
        // Read before the call, so that the wait below needs one more ATH than the earlier calls
        // on this device caused.
        const std::size_t hangUps = modem.commandCount("ATH");
        // A device is used again every third call, so its previous call has to be over before the
        // next one rings.
        ASSERT_TRUE(modem.waitForCallState(modemsim::CallState::Idle, 5s));
        ASSERT_TRUE(modem.incomingCall(number)) << "call " << call;
        ASSERT_TRUE(modem.waitForCommand("ATH", 5s, hangUps + 1)) << modem.transcript();
        expected.insert(
            {number.empty() ? "unknown" : number.substr(3), GatewayRig::OwnNumber(device)});
    }
    ASSERT_TRUE(WaitUntil([] { return rig_->ScriptCalls(demo::kBlipPath).size() >= 10; }, 10000));
    WaitUntil([] { return false; }, 1000); // a second report would come by now
    // A multiset keeps repeats, so a call reported twice differs from the expectation instead of
    // vanishing.
    std::multiset<std::pair<std::string, std::string>> reported;
    for (const ScriptCall& call : rig_->ScriptCalls(demo::kBlipPath))
        reported.insert({call.values.at("par1"), call.values.at("par2")});
    EXPECT_EQ(reported, expected);
    EXPECT_EQ(rig_->LogLines().filter(QStringLiteral("Dzwoni: ")).size(), 10);
}

TEST_F(WholeProgram, ReceivedSmsAreForwardedOnceEach) {
    // Eight messages make eleven forwards. The fourth has 407 characters and a 7-bit part with a
    // concatenation header holds 153, so it splits into 153, 153 and 101; the fifth gives two
    // parts, the others one each.
    const struct {
        int device;
        const char* sender;
        std::u16string text;
    } messages[] = {
        {1, "+48602000001", u"Zwykła wiadomość"},
        {2, "+48602000002", u"Dzień dobry! Zażółć gęślą jaźń."},
        {3, "+48602000003", u"Plain GSM text with {brackets} and 10€"},
        {1, "+48602000004", std::u16string(400, u'x') + u" koniec"}, // three 7-bit parts
        {2, "+48602000005",
         u"Łódź, Kraków, Gdańsk, Wrocław, Poznań: wiadomość dłuższa niż jedna część, z "
         u"polskimi literami, więc idzie w dwóch częściach."},
        {3, "601000006", u"Numer bez prefiksu"},
        {1, "+48602000007", u"Ostatnia"},
        {2, "+48602000008", u"Ąę"},
    };
    // Every message gets its own concatenation reference, 41 to 48, so parts of different messages
    // cannot be taken for one another.
    int reference = 40;
    for (const auto& message : messages) {
        const auto pdus =
            demo::BuildDeliverPdus(message.sender, message.text, ++reference, std::time(nullptr));
        rig_->Device(message.device).injectSms(pdus);
        ExpectForwardOfEachPart(message.device, message.sender, pdus);
    }
    std::sort(expectedForwards_.begin(), expectedForwards_.end());
    // Waits for "at least", since surplus forwards should reach the comparison below and show
    // there, not end in a timeout.
    ASSERT_TRUE(
        WaitUntil([] { return ForwardsAnswered().size() >= expectedForwards_.size(); }, 20000));
    WaitUntil([] { return false; }, 1000);
    EXPECT_EQ(ForwardsAnswered(), expectedForwards_);
    for (const ScriptCall& call : rig_->ScriptCalls(demo::kForwardPath))
        EXPECT_FALSE(call.values.at("smstime").empty());
}

// Each row becomes a line id;device;flash;polish;number;text in CP1250. Row 4 is
// "504;0;0;0;603000005;..." and is expected on device 1 from +48603000005, with its Polish letters
// folded.
TEST_F(WholeProgram, ListedSmsAreSentExactlyOnceAndARepeatedAnswerSendsNothing) {
    const struct {
        int device; // 0: the first connected device
        bool flash;
        bool polish;
        const char* number;
        const char* text; // UTF-8
    } listed[] = {
        {0, false, true, "+48603000001", "Przypomnienie: wizyta jutro"},
        {1, false, true, "+48603000002", "Zażółć gęślą jaźń"},
        {2, true, false, "+48603000003", "Pilne: proszę oddzwonić"},
        {3, false, true, "+48603000004", "Trzecie urządzenie"},
        {0, false, false, "603000005", "Bez polskich liter: żółw"},
        {1, false, false, "+48603000006",
         "A long listed message that does not fit into one part, so the gateway splits it and "
         "the device sends it in parts with a concatenation header that phones use to put it "
         "together again; this text is longer than one hundred and sixty characters."},
        {2, false, true, "+48603000007", "Dwa"},
        {3, true, true, "+48603000008", "Błyskawiczna"},
        {0, false, true, "+48603000009", "Dziewiąta"},
        {2, false, true, "+48603000010", "Dziesiąta, ostatnia"},
    };
    std::string answer;
    std::array<std::vector<SentMessage>, 4> expected;
    for (std::size_t i = 0; i < std::size(listed); ++i) {
        const auto& sms = listed[i];
        answer += Utf8ToCp1250(std::to_string(500 + i) + ";" + std::to_string(sms.device) + ";" +
                               (sms.flash ? "1" : "0") + ";" + (sms.polish ? "1" : "0") + ";" +
                               sms.number + ";" + sms.text) +
                  "\r\n";
        const std::string text =
            sms.polish ? sms.text : Cp1250ToUtf8(FoldPolishLetters(Utf8ToCp1250(sms.text)));
        // A number without country prefix is sent with it.
        const std::string number =
            sms.number[0] == '+' ? sms.number : "+48" + std::string(sms.number);
        // Device 0 counts as device 1 because all three are connected. That makes five messages
        // for device 1, three for device 2 and two for device 3. They are kept in list order, so
        // the comparison also requires each device to send in that order.
        expected[static_cast<std::size_t>(sms.device == 0 ? 1 : sms.device)].push_back(
            {number, text, 0});
    }
    // Indexed by device number, so slot 0 stays unused. The counts let sentNow drop whatever the
    // devices sent before this test.
    std::array<std::size_t, 4> before{};
    for (int device = 1; device <= 3; ++device)
        before[static_cast<std::size_t>(device)] = SentMessages(rig_->Device(device)).size();

    const std::size_t polls = rig_->ListPolls();
    rig_->SetListAnswer(answer);
    ASSERT_TRUE(WaitUntil([&] { return rig_->ListPolls() > polls; }, 15000));
    const auto sentNow = [&](int device) {
        auto messages = SentMessages(rig_->Device(device));
        messages.erase(messages.begin(),
                       messages.begin() +
                           static_cast<std::ptrdiff_t>(before[static_cast<std::size_t>(device)]));
        // The expected entries carry 0 parts, as the split is not under test here.
        for (auto& m : messages)
            m.parts = 0;
        return messages;
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            for (int device = 1; device <= 3; ++device)
                if (sentNow(device).size() < expected[static_cast<std::size_t>(device)].size())
                    return false;
            return true;
        },
        20000));
    // The same answer twice more: every id is known by now.
    const std::size_t served = rig_->ListPolls();
    ASSERT_TRUE(WaitUntil([&] { return rig_->ListPolls() >= served + 2; }, 25000));
    WaitUntil([] { return false; }, 1000);
    // Cleared so that polls during the later tests list nothing.
    rig_->SetListAnswer("");
    for (int device = 1; device <= 3; ++device) {
        SCOPED_TRACE(device);
        EXPECT_EQ(sentNow(device), expected[static_cast<std::size_t>(device)]);
    }
    // A script that keeps listing sent SMS is named once per id, not at
    // every poll.
    EXPECT_EQ(rig_->LogLines().filter(QStringLiteral("*** ID ERROR ***")).size(),
              static_cast<qsizetype>(std::size(listed)));
}

TEST_F(WholeProgram, UnpluggedDeviceComesBackByItself) {
    modemsim::ModemSimulator& modem = rig_->Device(2);
    // The set-up of a device lists its stored messages with AT+CMGL, so a count above this one
    // means that the device was opened and set up again.
    const std::size_t setUps = modem.commandCount("AT+CMGL");
    modem.unplug();
    WaitUntil([] { return false; }, 2000);
    modem.replug();
    ASSERT_TRUE(WaitUntil([&] { return modem.commandCount("AT+CMGL") > setUps; }, 45000))
        << modem.transcript();
    // It works again: a call is hung up and reported.
    const std::size_t blips = rig_->ScriptCalls(demo::kBlipPath).size();
    ASSERT_TRUE(modem.incomingCall("+48604000001"));
    ASSERT_TRUE(modem.waitForCommand("ATH", 5s));
    ASSERT_TRUE(WaitUntil([&] { return rig_->ScriptCalls(demo::kBlipPath).size() > blips; }, 5000));
    EXPECT_EQ(rig_->ScriptCalls(demo::kBlipPath).back().values.at("par1"), "604000001");
}

// Has to stay the last test of its suite, since the shared program is gone afterwards. The AT&F
// counts are taken first because set-up may already have sent some; every device must get at least
// one more while the program ends.
TEST_F(WholeProgram, TerminationEndsCleanlyWithEveryDeviceReset) {
    std::array<std::size_t, 4> resets{};
    for (int device = 1; device <= 3; ++device)
        resets[static_cast<std::size_t>(device)] = rig_->Device(device).commandCount("AT&F");
    EXPECT_EQ(rig_->Terminate(), 0);
    EXPECT_TRUE(rig_->Output().contains(QStringLiteral("CelloBlip: ended")));
    for (int device = 1; device <= 3; ++device)
        EXPECT_GT(rig_->Device(device).commandCount("AT&F"),
                  resets[static_cast<std::size_t>(device)])
            << "device " << device;
}

// A program of its own per test: these stop and start it, or break a device.
class NothingLost : public testing::Test {
protected:
    void SetUp() override {
        rig_ = std::make_unique<GatewayRig>();
        ASSERT_TRUE(rig_->Start()) << rig_->Output().join('\n').toStdString();
        ASSERT_TRUE(rig_->WaitForDevicesReady(30000)) << rig_->Output().join('\n').toStdString();
    }
    void TearDown() override {
        if (HasFailure()) {
            std::cerr << "program output:\n" << rig_->Output().join('\n').toStdString() << '\n';
            const std::string transcript = rig_->Device(1).transcript();
            std::cerr << "device 1, end of its transcript:\n"
                      << transcript.substr(transcript.size() -
                                           std::min<std::size_t>(transcript.size(), 6000))
                      << '\n';
        }
        // Comes after the printing, which still needs the rig's output and transcript.
        rig_.reset();
    }

    // Compares the whole text of a single forward. As parts are forwarded separately, a text
    // looked up here must fit into one part.
    std::size_t ForwardsOf(const std::string& text) const {
        std::size_t count = 0;
        for (const ScriptCall& call : rig_->ScriptCalls(demo::kForwardPath))
            count += call.status == 200 && call.values.at("txt") == text;
        return count;
    }

    // Forwarded, and a while later still only once.
    ::testing::AssertionResult ForwardedOnce(const std::string& text) const {
        if (!WaitUntil([&] { return ForwardsOf(text) >= 1; }, 30000))
            return ::testing::AssertionFailure() << "\"" << text << "\" never forwarded";
        // The predicate never holds, so this is a plain pause in which a second forward could
        // still arrive.
        WaitUntil([] { return false; }, 1500);
        if (ForwardsOf(text) != 1)
            return ::testing::AssertionFailure()
                   << "\"" << text << "\" forwarded " << ForwardsOf(text) << " times";
        return ::testing::AssertionSuccess();
    }

    void Deliver(int device, const std::string& sender, std::u16string_view text) {
        rig_->Device(device).injectSms(demo::BuildDeliverPdus(sender, text, 7, std::time(nullptr)));
    }

    std::unique_ptr<GatewayRig> rig_;
};

TEST_F(NothingLost, SmsDeliveredWhileTheProgramIsDownIsForwardedOnceItRuns) {
    ASSERT_TRUE(rig_->Kill());
    Deliver(1, "+48605000001", u"Przyszła, gdy program nie działał");
    Deliver(3, "+48605000002", u"Druga w przerwie");
    ASSERT_TRUE(rig_->Start()) << rig_->Output().join('\n').toStdString();
    EXPECT_TRUE(ForwardedOnce("Przyszła, gdy program nie działał"));
    EXPECT_TRUE(ForwardedOnce("Druga w przerwie"));
    // Once forwarded, the SMS must also be gone from the SIM memory, or a later start would list
    // it again.
    EXPECT_TRUE(rig_->Device(1).storedMessages(Memory::SM).empty());
}

TEST_F(NothingLost, SmsArrivingWhileAFailedPollDropsThePortIsForwardedOnce) {
    modemsim::ModemSimulator& modem = rig_->Device(1);
    // Taken before the failure is set, so that only a set-up after the dropped port can raise the
    // count.
    const std::size_t setUps = modem.commandCount("AT+CMGL");
    modem.failCommand("AT+CSQ", {modemsim::Failure::Kind::Error});
    // The failed poll closes the port without a reset; the message comes in
    // the gap before the reconnection.
    ASSERT_TRUE(WaitUntil([&] { return !modem.terminalAttached(); }, 20000));
    Deliver(1, "+48605000003", u"W przerwie połączenia");
    ASSERT_TRUE(WaitUntil([&] { return modem.commandCount("AT+CMGL") > setUps; }, 30000));
    EXPECT_TRUE(ForwardedOnce("W przerwie połączenia"));
}

TEST_F(NothingLost, StoredOutgoingMessagesAreLeftAlone) {
    modemsim::ModemSimulator& modem = rig_->Device(2);
    const auto pdus = demo::BuildDeliverPdus("+48605000004", u"Szkic", 8, std::time(nullptr));
    ASSERT_TRUE(modem.storeSms(Memory::SM, pdus[0], modemsim::SmsStatus::StoredUnsent));
    ASSERT_TRUE(modem.storeSms(Memory::SM, pdus[0], modemsim::SmsStatus::StoredSent));
    // A start lists everything stored, whatever its status.
    ASSERT_TRUE(rig_->Kill());
    // Delivered while the program is down, so it lies beside the two outgoing messages when the
    // next start lists them.
    Deliver(2, "+48605000005", u"Odebrana obok szkiców");
    ASSERT_TRUE(rig_->Start()) << rig_->Output().join('\n').toStdString();
    EXPECT_TRUE(ForwardedOnce("Odebrana obok szkiców"));
    // Checked after the received SMS has gone out and the pause has passed, so a zero here does
    // not merely mean that the listing was still unread. Two messages left in memory are the
    // outgoing ones; the received one has been removed.
    EXPECT_EQ(ForwardsOf("Szkic"), 0u);
    EXPECT_EQ(modem.storedMessages(Memory::SM).size(), 2u);
}

} // namespace
} // namespace celloblip::test
