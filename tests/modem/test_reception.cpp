// Incoming calls, call indicators and SMS reception against the simulated
// modem on a real pseudo-terminal.
#include "cp1250.h"
#include "deliver_pdu.h"
#include "engine_fixture.h"
#include "forwarded_sms_guard.h"
#include "recipients.h"
#include "state_store.h"
#include "text_cipher.h"

#include <algorithm>
#include <map>

using namespace celloblip;
using namespace celloblip::testing;
using modemsim::Memory;
using modemsim::SmsStatus;

namespace {

struct ReportedSms {
    std::string pdu, text, number, recipient, stamp;
    bool isUdh = false, statusReport = false;
    TUDHinfo info;
};

} // namespace

class ReceptionTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        gsm->OnNewSMS = [this](TOxGSM* sender, const std::string& pdu, const std::string& text,
                               const std::string& number, const std::string& recipient, bool isUdh,
                               TUDHinfo& info, const std::string& stamp, bool statusReport) {
            sms.push_back({pdu, text, number, recipient, stamp, isUdh, statusReport, info});
            if (leaveOnDevice > 0) {
                --leaveOnDevice;
                sender->LeaveOnDevice();
            }
        };
    }

    void Connect(bool storeMessages = true) {
        StartModem();
        gsm->SetDisableAutoRxSMS(storeMessages);
        gsm->SetDeleteSMSafterRead(true);
        gsm->SetCheckPwrSig(false);
        ASSERT_TRUE(ConnectTo(Link()));
        // Let the first listings of the set-up run out.
        ASSERT_TRUE(WaitFor([this] { return gsm->CommandQueueCount() == 0; }, 10s))
            << modem->transcript();
    }

    ::testing::AssertionResult WaitForSms(std::size_t count) {
        if (WaitFor([&] { return sms.size() >= count; }, 10s)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << sms.size() << " SMS reported\n"
                                             << modem->transcript();
    }

    std::vector<ReportedSms> sms;
    int leaveOnDevice = 0; // the next n messages are not kept by the host
};

TEST_F(ReceptionTest, StoredMessageIsListedReportedAndDeleted) {
    Connect();
    const std::string pdu = BuildDeliverPdu(Sms(u"Hello from the network"));
    modem->injectSms(pdu);
    ASSERT_TRUE(WaitForSms(1));
    EXPECT_EQ(sms[0].text, "Hello from the network");
    EXPECT_EQ(sms[0].number, "+48601234567");
    EXPECT_EQ(sms[0].pdu, pdu);
    EXPECT_FALSE(sms[0].isUdh);
    EXPECT_FALSE(sms[0].statusReport);
    EXPECT_NE(sms[0].stamp.find("14:50:00"), std::string::npos);
    ASSERT_TRUE(WaitFor([this] { return modem->storedMessages(Memory::SM).empty(); }, 5s));

    // The notice lists the phone memory first, and the deletion follows the
    // listing of the memory that held the message.
    const auto commands = modem->receivedCommands();
    const auto notice = std::find(commands.rbegin(), commands.rend(), "AT+CPMS=\"ME\"");
    ASSERT_NE(notice, commands.rend());
    const auto del = std::find(commands.begin(), commands.end(), "AT+CMGD=1");
    ASSERT_NE(del, commands.end());
    EXPECT_EQ(*(del - 1), "AT+CMGL=0");
    EXPECT_EQ(*(del - 2), "AT+CPMS=\"SM\"");
}

TEST_F(ReceptionTest, TwoListedMessagesAreDeletedLastFirst) {
    StartModem();
    modem->storeSms(Memory::SM, BuildDeliverPdu(Sms(u"first")));
    modem->storeSms(Memory::SM, BuildDeliverPdu(Sms(u"second")));
    gsm->SetDeleteSMSafterRead(true);
    gsm->SetCheckPwrSig(false);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(WaitForSms(2));
    EXPECT_EQ(sms[0].text, "first");
    EXPECT_EQ(sms[1].text, "second");
    ASSERT_TRUE(WaitForCommand("AT+CMGD=1", 5s));
    const auto commands = modem->receivedCommands();
    const auto second = std::find(commands.begin(), commands.end(), "AT+CMGD=2");
    ASSERT_NE(second, commands.end());
    EXPECT_EQ(*(second + 1), "AT+CMGD=1");
}

TEST_F(ReceptionTest, DirectDeliveryIsReportedAtOnce) {
    Connect(/*storeMessages=*/false);
    EXPECT_EQ(modem->cnmi()[1], 2);
    modem->injectSms(BuildDeliverPdu(Sms(u"Zażółć gęślą jaźń", smsCodingUCS2)));
    ASSERT_TRUE(WaitForSms(1));
    EXPECT_EQ(Cp1250ToUtf8(sms[0].text), "Zażółć gęślą jaźń");
    EXPECT_TRUE(modem->storedMessages(Memory::SM).empty());
}

TEST_F(ReceptionTest, DirectDeliveriesInOneBurstAreEachReported) {
    Connect(/*storeMessages=*/false);
    DeliverFields odd = Sms(u"month 13");
    odd.timeStamp = "42312141050080"; // a time stamp that cannot be read
    // Written at once, the three +CMT blocks reach the worker in one read.
    std::string burst;
    for (const std::string& pdu :
         {BuildDeliverPdu(Sms(u"first")), BuildDeliverPdu(odd), BuildDeliverPdu(Sms(u"third"))})
        burst += "\r\n+CMT: ," + std::to_string(pdu.size() / 2 - 8) + "\r\n" + pdu + "\r\n";
    modem->writeRaw(burst);
    ASSERT_TRUE(WaitForSms(3));
    EXPECT_EQ(sms[0].text, "first");
    EXPECT_EQ(sms[1].text, "month 13");
    EXPECT_EQ(sms[1].stamp, "");
    EXPECT_EQ(sms[2].text, "third");
}

TEST_F(ReceptionTest, ConcatenatedPartsArriveOutOfOrder) {
    Connect();
    const int order[] = {2, 3, 1};
    for (int seq : order)
        modem->injectSms(BuildDeliverPdu(Sms(u"part " + std::u16string(1, char16_t(u'0' + seq)),
                                             smsCoding7Bit, ConcatHeader(77, 3, seq))));
    ASSERT_TRUE(WaitForSms(3));
    for (std::size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(sms[i].isUdh);
        EXPECT_EQ(sms[i].info.aRef, 77);
        EXPECT_EQ(sms[i].info.aTot, 3);
        EXPECT_EQ(sms[i].text, "part " + std::to_string(sms[i].info.aNum));
    }
    std::vector<int> seen;
    for (const auto& m : sms)
        seen.push_back(m.info.aNum);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST_F(ReceptionTest, BracketMarkerNumbersPlainParts) {
    Connect();
    modem->injectSms(BuildDeliverPdu(Sms(u"(02z03)second part")));
    modem->injectSms(BuildDeliverPdu(Sms(u"(02z03)"))); // exactly the marker: plain
    ASSERT_TRUE(WaitForSms(2));
    EXPECT_TRUE(sms[0].isUdh);
    EXPECT_EQ(sms[0].info.aNum, 2);
    EXPECT_EQ(sms[0].info.aTot, 3);
    EXPECT_EQ(sms[0].info.aRef, MarkerReference("+48601234567", 3));
    EXPECT_EQ(sms[0].text, "second part");
    EXPECT_FALSE(sms[1].isUdh);
    EXPECT_EQ(sms[1].text, "(02z03)");
}

TEST_F(ReceptionTest, SecretAndPromotionalMessagesTakeTheirOwnEvents) {
    std::vector<std::string> secrets, questions;
    gsm->OnSecretSMS = [&](TOxGSM*, const std::string& text, const std::string& from) {
        secrets.push_back(text + "|" + from);
    };
    gsm->OnNewQuestion = [&](TOxGSM*, const std::string& promo, const std::string& text,
                             const std::string&) { questions.push_back(promo + "|" + text); };
    gsm->SetPromoQuestions({"CZY CHCESZ"});
    Connect();
    const std::string secret = "55" + TextCipher("tajne", "1234") + "AA";
    modem->injectSms(BuildDeliverPdu(Sms(Cp1250ToUtf16(secret))));
    modem->injectSms(BuildDeliverPdu(Sms(u"czy chcesz rabat?")));
    modem->injectSms(BuildDeliverPdu(Sms(u"plain")));
    ASSERT_TRUE(WaitForSms(1));
    ASSERT_TRUE(WaitFor([&] { return secrets.size() == 1 && questions.size() == 1; }, 5s));
    EXPECT_EQ(secrets[0], "tajne|+48601234567");
    EXPECT_EQ(questions[0], "CZY CHCESZ|czy chcesz rabat?");
    ASSERT_EQ(sms.size(), 1u);
    EXPECT_EQ(sms[0].text, "plain");
}

// With no one to read a deciphered text, a "55"..."AA" text is an SMS like
// any other: reported, then deleted, never deleted unread.
TEST_F(ReceptionTest, FramedTextWithoutSecretHandlerIsAnOrdinarySms) {
    Connect();
    const std::string framed = "55" + TextCipher("tajne", "1234") + "AA";
    modem->injectSms(BuildDeliverPdu(Sms(Cp1250ToUtf16(framed))));
    modem->injectSms(BuildDeliverPdu(Sms(u"55 groszy za AA")));
    ASSERT_TRUE(WaitForSms(2));
    EXPECT_EQ(sms[0].text, framed);
    EXPECT_EQ(sms[1].text, "55 groszy za AA");
}

TEST_F(ReceptionTest, StatusReportsFromTheNetworkAndFromTheListing) {
    Connect();
    // A status report as +CDS (the set-up asks for them with ds=1).
    const std::string report = "07914806010013F006230B918406214365F7425021410500804250214105108000";
    modem->injectStatusReport(report);
    ASSERT_TRUE(WaitForSms(1));
    EXPECT_TRUE(sms[0].statusReport);
    EXPECT_EQ(sms[0].text, "Status REPORT ");
    EXPECT_EQ(sms[0].number, "48601234567");
    EXPECT_EQ(sms[0].info.aRef, 0x23);
    EXPECT_EQ(sms[0].info.Delivered, 1);

    // The same report stored and listed together with a message.
    modem->storeSms(Memory::SM, report);
    modem->storeSms(Memory::SM, BuildDeliverPdu(Sms(u"after the report")));
    gsm->SetATCommand("AT+CPMS=\"SM\"");
    gsm->SetATCommand("AT+CMGL=4");
    ASSERT_TRUE(WaitForSms(3));
    EXPECT_TRUE(sms[1].statusReport);
    EXPECT_EQ(sms[2].text, "after the report");
    // Each event has figures of its own: none of the report's go with the
    // message after it.
    EXPECT_EQ(sms[2].info.Delivered, 0);

    // Cut before its status: no status to report, the PDU to the operator.
    const std::string cut = report.substr(0, report.size() - 2);
    modem->injectStatusReport(cut);
    ASSERT_TRUE(WaitFor(
        [&] { return Reported("Thread (status report) ERROR: unreadable status [PDU: " + cut); },
        10s))
        << modem->transcript();
    EXPECT_EQ(sms.size(), 3u);
}

TEST_F(ReceptionTest, StoredMessageWithAnUnreadableTimeStampIsForwardedAndDeleted) {
    Connect();
    DeliverFields odd = Sms(u"month 13");
    odd.timeStamp = "42312141050080";
    modem->injectSms(BuildDeliverPdu(odd));
    ASSERT_TRUE(WaitForSms(1));
    EXPECT_EQ(sms[0].text, "month 13");
    EXPECT_EQ(sms[0].number, "+48601234567");
    EXPECT_EQ(sms[0].stamp, "");
    ASSERT_TRUE(WaitFor([this] { return modem->storedMessages(Memory::SM).empty(); }, 5s))
        << modem->transcript();
    EXPECT_TRUE(gsm->Connected());
}

TEST_F(ReceptionTest, MessagesMarkedReadButNeverReportedAreListedAfterAReconnect) {
    // A listing cut off by a lost device leaves messages marked read.
    StartModem();
    modem->storeSms(Memory::SM, BuildDeliverPdu(Sms(u"marked read, never reported")),
                    SmsStatus::ReceivedRead);
    modem->storeSms(Memory::ME, BuildDeliverPdu(Sms(u"unread")));
    gsm->SetDeleteSMSafterRead(true);
    gsm->SetCheckPwrSig(false);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(WaitForSms(2));
    EXPECT_EQ(modem->commandCount("AT+CMGL=4"), 2u);
    EXPECT_EQ(modem->commandCount("AT+CMGL=0"), 0u);
}

TEST_F(ReceptionTest, MessageTheHostCouldNotKeepStaysUntilTheNextListing) {
    gsm->SetStoredSmsCheckInterval(1);
    Connect();
    leaveOnDevice = 1;
    modem->injectSms(BuildDeliverPdu(Sms(u"keep me")));
    ASSERT_TRUE(WaitForSms(1));
    // Reported, left on the device, read again by the storage check and only
    // then deleted.
    ASSERT_TRUE(WaitForSms(2));
    EXPECT_EQ(sms[1].text, "keep me");
    ASSERT_TRUE(WaitFor([this] { return modem->storedMessages(Memory::SM).empty(); }, 5s))
        << modem->transcript();
    EXPECT_EQ(modem->commandCount("AT+CMGD="), 1u);
}

TEST_F(ReceptionTest, StorageCheckFindsWhatNoAnnouncementBrought) {
    gsm->SetStoredSmsCheckInterval(1);
    Connect();
    // Stored without a "+CMTI:" (a device that announces nothing, a lost
    // line), and stored outgoing messages beside it.
    modem->storeSms(Memory::ME, BuildDeliverPdu(Sms(u"never announced")));
    const auto draft =
        modem->storeSms(Memory::SM, BuildDeliverPdu(Sms(u"draft")), SmsStatus::StoredUnsent);
    const auto sent =
        modem->storeSms(Memory::SM, BuildDeliverPdu(Sms(u"sent item")), SmsStatus::StoredSent);
    ASSERT_TRUE(draft && sent);
    ASSERT_TRUE(WaitForSms(1));
    EXPECT_EQ(sms[0].text, "never announced");
    ASSERT_TRUE(WaitFor([this] { return modem->storedMessages(Memory::ME).empty(); }, 5s));
    // A further check later still leaves the user's own messages alone.
    const std::size_t listings = modem->commandCount("AT+CMGL=4");
    ASSERT_TRUE(WaitForCommand("AT+CMGL=4", 5s, listings + 2));
    EXPECT_EQ(sms.size(), 1u);
    const auto kept = modem->storedMessages(Memory::SM);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].status, SmsStatus::StoredUnsent);
    EXPECT_EQ(kept[1].status, SmsStatus::StoredSent);
}

TEST_F(ReceptionTest, DirectDeliveryWhosePduLineComesInTheNextRead) {
    Connect(/*storeMessages=*/false);
    const std::string pdu = BuildDeliverPdu(Sms(u"split read"));
    const std::string length = std::to_string(pdu.size() / 2 - 8);
    // A name with "OK" and "ERROR" in the header must not end the read early.
    modem->writeRaw("\r\n+CMT: \"OK ERROR SHOP\"," + length + "\r\n");
    WaitFor([] { return false; }, 400ms); // longer than one read's silence
    modem->writeRaw(pdu + "\r\n");
    ASSERT_TRUE(WaitForSms(1));
    EXPECT_EQ(sms[0].text, "split read");
}

TEST_F(ReceptionTest, ResultsCutOrBunchedAcrossReadsAreEachHandledOnce) {
    gsm->SetHangUpVoiceConnection(true);
    Connect(/*storeMessages=*/false);
    // A header cut in the middle of its line: the rest and the PDU line come
    // in the next read and make one message with the first.
    const std::string pdu = BuildDeliverPdu(Sms(u"cut header"));
    const std::string length = std::to_string(pdu.size() / 2 - 8);
    modem->writeRaw("\r\n+CMT: ," + length.substr(0, 1));
    WaitFor([] { return false; }, 300ms); // the first part read on its own
    modem->writeRaw(length.substr(1) + "\r\n" + pdu + "\r\n");
    ASSERT_TRUE(WaitForSms(1));
    EXPECT_EQ(sms[0].text, "cut header");

    // A call and a message in one read: both handled, in their order.
    modem->storeSms(Memory::SM, BuildDeliverPdu(Sms(u"with the call")));
    modem->writeRaw("\r\n+CLIP: \"601234567\",129\r\n\r\n+CMTI: \"SM\",1\r\n");
    ASSERT_TRUE(WaitForSms(2));
    EXPECT_EQ(sms[1].text, "with the call");
    ASSERT_EQ(rings.size(), 1u);
    EXPECT_EQ(rings[0], "+48601234567");
    ASSERT_TRUE(WaitForCommand("ATH", 5s));
    EXPECT_EQ(sms.size(), 2u);
}

TEST_F(ReceptionTest, PduReaderMessagesGoToTheModemLogAndTheHost) {
    std::vector<std::string> pduMessages;
    gsm->OnPduMessage = [&](TOxGSM*, const std::string& message) {
        pduMessages.push_back(message);
    };
    Connect(/*storeMessages=*/false);
    // Its service-centre field runs past the end of the PDU.
    modem->writeRaw("\r\n+CMT: ,2\r\nFF0000\r\n");
    ASSERT_TRUE(WaitFor([&] { return !pduMessages.empty(); }, 10s)) << modem->transcript();
    EXPECT_EQ(pduMessages[0].rfind("PDU ERROR", 0), 0u) << pduMessages[0];
    EXPECT_TRUE(Reported(pduMessages[0]));
    // A line that is no PDU at all is named as such, never decoded.
    modem->writeRaw("\r\n+CMT: ,20\r\nZZ0000\r\n");
    const std::string notPdu = "PDU ERROR (no PDU line after +CMT:): ZZ0000";
    ASSERT_TRUE(WaitFor([&] { return std::ranges::count(pduMessages, notPdu) == 1; }, 10s))
        << modem->transcript();
    EXPECT_TRUE(gsm->Connected());
    gsm->OnPduMessage = nullptr;
}

TEST_F(ReceptionTest, DisabledIncomingSmsIgnoresNoticesButNotListings) {
    gsm->SetDisableIncomingSMS(true);
    Connect();
    modem->storeSms(Memory::SM, BuildDeliverPdu(Sms(u"stored")));
    modem->writeRaw("\r\n+CMTI: \"SM\",1\r\n");
    WaitFor([] { return false; }, 500ms);
    EXPECT_TRUE(sms.empty());
    gsm->SetATCommand("AT+CPMS=\"SM\"");
    gsm->SetATCommand("AT+CMGL=4");
    EXPECT_TRUE(WaitForSms(1));
}

// Phones keep their messages in their own memory ("ME"). A notice of the SIM
// memory while those are listed or deleted must not move their deletions to
// the SIM: each message is deleted from its own memory and forwarded once.
struct MemoryNoticeCase {
    const char* name;
    const char* slowed; // the command the notice comes during
    std::size_t count;  // ... at its count-th time
};

class MemoryNoticeTest : public ReceptionTest,
                         public ::testing::WithParamInterface<MemoryNoticeCase> {};

TEST_P(MemoryNoticeTest, EachMessageIsDeletedFromItsOwnMemoryAndForwardedOnce) {
    constexpr int kStored = 40;
    modemsim::ModemConfig config;
    config.phoneCapacity = 60;
    StartModem(config);
    for (int i = 0; i < kStored; ++i) {
        const std::string text = "phone " + std::to_string(i);
        modem->storeSms(Memory::ME, BuildDeliverPdu(Sms(std::u16string(text.begin(), text.end()))));
    }
    // Slow enough answers that the notice surely lands where it is meant to.
    modemsim::Failure slow;
    slow.kind = modemsim::Failure::Kind::Slow;
    slow.delay = std::chrono::milliseconds(40);
    slow.times = modemsim::Failure::kAlways;
    modem->failCommand(GetParam().slowed, slow);
    gsm->SetDeleteSMSafterRead(true);
    gsm->SetCheckPwrSig(false);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(WaitForCommand(GetParam().slowed, 20s, GetParam().count)) << modem->transcript();
    modem->injectSms(BuildDeliverPdu(Sms(u"sim")), Memory::SM);
    ASSERT_TRUE(WaitFor(
        [this] {
            return sms.size() >= kStored + 1 && modem->storedMessages(Memory::ME).empty() &&
                   modem->storedMessages(Memory::SM).empty() && gsm->CommandQueueCount() == 0;
        },
        60s))
        << sms.size() << " SMS reported\n"
        << modem->transcript();
    std::map<std::string, int> forwarded;
    for (const ReportedSms& s : sms)
        ++forwarded[s.text];
    EXPECT_EQ(forwarded.size(), static_cast<std::size_t>(kStored + 1));
    for (const auto& [text, times] : forwarded)
        EXPECT_EQ(times, 1) << text;
    // No deletion failed: the connection stayed.
    EXPECT_EQ(disconnected, 0);
}

INSTANTIATE_TEST_SUITE_P(SimNotice, MemoryNoticeTest,
                         ::testing::Values(MemoryNoticeCase{"DuringThePhoneListing", "AT+CMGL", 2},
                                           MemoryNoticeCase{"DuringTheDeletions", "AT+CMGD", 3}),
                         [](const auto& param) { return std::string(param.param.name); });

// --- Calls ---

struct RingCase {
    const char* name;
    const char* number; // "" for withheld
    bool hangUp;
    const char* reported;
};

class RingTest : public EngineTest, public ::testing::WithParamInterface<RingCase> {};

TEST_P(RingTest, CallerIsReportedAndHungUpWhenAsked) {
    const RingCase& c = GetParam();
    StartModem();
    gsm->SetHangUpVoiceConnection(c.hangUp);
    gsm->SetCheckPwrSig(false);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(WaitFor([this] { return gsm->CommandQueueCount() == 0; }, 10s));
    const std::size_t before = modem->receivedCommands().size();
    modem->incomingCall(c.number);
    ASSERT_TRUE(WaitFor([this] { return !rings.empty(); }, 10s));
    EXPECT_EQ(rings.front(), c.reported);
    if (c.hangUp) {
        ASSERT_TRUE(WaitForCommand("AT+CHUP", 5s));
        ASSERT_TRUE(
            WaitFor([this, before] { return modem->receivedCommands().size() >= before + 3; }, 5s));
        const auto commands = modem->receivedCommands();
        EXPECT_EQ(
            std::vector<std::string>(commands.begin() + before, commands.begin() + before + 3),
            (std::vector<std::string>{"ATH", "AT+CHUP", "AT"}));
    } else {
        WaitFor([] { return false; }, 500ms);
        EXPECT_EQ(modem->commandCount("ATH"), 0u);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Callers, RingTest,
    ::testing::Values(RingCase{"NineDigits", "601234567", true, "+48601234567"},
                      RingCase{"ElevenDigits", "+48601234567", true, "+48601234567"},
                      RingCase{"Foreign", "+4930123456", true, "+4930123456"},
                      RingCase{"Withheld", "", true, "unknown"},
                      RingCase{"NoHangUp", "601234567", false, "+48601234567"}),
    [](const auto& param) { return std::string(param.param.name); });

// A ring inside a command's reply is hung up as a ring alone is: before the
// work that was queued behind that command.
TEST_F(EngineTest, RingInsideAReplyIsHungUpBeforeTheQueuedWork) {
    StartModem();
    gsm->SetHangUpVoiceConnection(true);
    gsm->SetCheckPwrSig(false);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(WaitFor([this] { return gsm->CommandQueueCount() == 0; }, 10s));
    modemsim::Failure slow;
    slow.kind = modemsim::Failure::Kind::Slow;
    slow.delay = std::chrono::milliseconds(300);
    modem->failCommand("ATI1", slow);
    // The set-up asked these too.
    const std::size_t first = modem->commandCount("ATI1"), last = modem->commandCount("ATI3");
    for (const char* command : {"ATI1", "ATI2", "ATI3"})
        gsm->SetATCommand(command);
    ASSERT_TRUE(WaitForCommand("ATI1", 5s, first + 1));
    // The device rings while its answer to ATI1 is on its way.
    ASSERT_TRUE(modem->incomingCall("+48601234567"));
    ASSERT_TRUE(WaitForCommand("ATI3", 10s, last + 1)) << modem->transcript();
    ASSERT_TRUE(WaitForCommand("AT+CHUP", 5s));
    ASSERT_EQ(rings, std::vector<std::string>{"+48601234567"});
    const auto commands = modem->receivedCommands();
    const auto asked = std::find(commands.rbegin(), commands.rend(), "ATI1").base() - 1;
    ASSERT_LE(asked + 5, commands.end());
    EXPECT_EQ(std::vector<std::string>(asked + 1, asked + 5),
              (std::vector<std::string>{"ATH", "AT+CHUP", "AT", "ATI2"}))
        << modem->transcript();
}

TEST_F(EngineTest, CallIndicatorsAsATable) {
    struct Case {
        const char* text;
        TCallStatus status;
        bool busy;
    } cases[] = {
        {"+CIEV: 1,1", TCallStatus::inCall, true},
        {"+CIEV: 3,2\r\n+CIEV: 1,0", TCallStatus::noCall, false},
        {"+CIEV: 3,0", TCallStatus::noCall, false},
        {"+CIEV: 3,1", TCallStatus::inCall, true},
        {"+CIEV: 3,2", TCallStatus::outCall, true},
    };
    std::vector<std::pair<bool, TCallStatus>> events;
    gsm->OnCallBusy = [&](TOxGSM*, bool busy, TCallStatus status) {
        events.emplace_back(busy, status);
    };
    StartModem();
    gsm->SetCheckPwrSig(false);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(WaitFor([this] { return gsm->CommandQueueCount() == 0; }, 10s));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        events.clear();
        modem->writeRaw(std::string("\r\n") + c.text + "\r\n");
        ASSERT_TRUE(WaitFor([&] { return !events.empty(); }, 5s));
        EXPECT_EQ(events.front().first, c.busy);
        EXPECT_EQ(events.front().second, c.status);
        EXPECT_EQ(gsm->CallBusy(), c.busy);
    }
    // The far end ringing without a signal call of ours changes nothing.
    events.clear();
    modem->writeRaw("\r\n+CIEV: 3,3\r\n");
    WaitFor([] { return false; }, 300ms);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(gsm->CommandQueueCount(), 0);
}

// --- Recipient tags (pure) ---

TEST(Recipients, TagsAsATable) {
    const RecipientRules rules{'=', '.', {"Anna", "Ewa"}, {"Biuro"}};
    struct Case {
        const char* text;
        const char* recipient;
        const char* rest;
    } cases[] = {
        {"=anna. hello", "system#anna", " hello"},
        {"=!Shop?.text", "virtual#shop##?", "text"},
        {"=@Info.text", "email#info", "text"},
        {"=Bob.text", "", "=Bob.text"},
        {"=anna,biuro,bob.x", "system#anna#biuro", "x"},
        {"=ewa?.x", "system#ewa#?", "x"},
        {"pre =anna.x", "system#anna", "xpre "},
        {"anna.x", "system#anna", "x"},
        {"no stop here", "", "no stop here"},
        {"two words.x", "", "two words.x"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string text = c.text;
        EXPECT_EQ(ExtractRecipient(rules, text), c.recipient);
        EXPECT_EQ(text, c.rest);
    }
    std::string text = "=anna.x";
    EXPECT_EQ(ExtractRecipient({'\0', '\0', {"anna"}, {}}, text), "");
}

TEST(TextCipherTest, RoundTripsAndStaysInSevenBitLetters) {
    const std::string text = "Za\xBF\xF3\xB3\xE6 123 ;\"\r\n";
    const std::string enciphered = TextCipher(text, "ab");
    for (char c : enciphered)
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << c;
    EXPECT_EQ(TextDecipher(enciphered), text);
    EXPECT_FALSE(TextDecipher("XYZ").has_value());
    EXPECT_FALSE(TextDecipher("3132333ZKL").has_value());
}

TEST_F(EngineTest, PhoneBookLinesAreCollected) {
    modemsim::ModemConfig config;
    config.simBook.entries[1] = {"+48601234567", "Anna"};
    config.simBook.entries[2] = {"601000310", Utf8ToCp1250("Łukasz")};
    StartModem(config);
    gsm->SetCheckPwrSig(false);
    int notices = 0;
    gsm->OnGetPhoneBook = [&](TOxGSM*) { ++notices; };
    ASSERT_TRUE(ConnectTo(Link()));
    gsm->SetATCommand("AT+CPBS=\"SM\"");
    gsm->SetATCommand("AT+CPBR=1,2");
    ASSERT_TRUE(WaitFor([&] { return notices == 1; }, 10s)) << modem->transcript();
    const StringList book = gsm->PhoneBook();
    EXPECT_NE(std::find(book.begin(), book.end(), "SIM"), book.end());
    EXPECT_NE(std::find(book.begin(), book.end(), "1;+48601234567;Anna"), book.end());
    EXPECT_NE(std::find(book.begin(), book.end(), "2;601000310;" + Utf8ToCp1250("Łukasz")),
              book.end());
}

TEST_F(EngineTest, UnreadableDeviceTextIsReportedAndTheWorkerGoesOn) {
    modemsim::ModemConfig config;
    config.battery = "\"0,85"; // a quote that never closes
    StartModem(config);
    int deactivated = 0;
    gsm->OnGSMDeActivate = [&](TOxGSM*) { ++deactivated; };
    gsm->SetHangUpVoiceConnection(true);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(WaitFor([&] { return Reported("Thread (device text) ERROR: "); }, 15s))
        << ::testing::PrintToString(reports);
    const auto it = std::find_if(reports.begin(), reports.end(), [](const std::string& r) {
        return r.rfind("Thread (device text) ERROR: ", 0) == 0;
    });
    EXPECT_NE(it->find("[TEXT: "), std::string::npos);
    EXPECT_NE(it->find("+CBC"), std::string::npos);
    // Still the same worker, still answering: a call is hung up.
    modem->incomingCall("+48601234567");
    ASSERT_TRUE(WaitForCommand("ATH", 10s)) << modem->transcript();
    EXPECT_EQ(deactivated, 0);
    EXPECT_TRUE(gsm->Active());
    EXPECT_FALSE(Reported("GSMThread ERROR : "));
}

TEST_F(ReceptionTest, DirectDeliveryRightAfterConnectingIsNotLost) {
    StartModem();
    gsm->SetDisableAutoRxSMS(false);
    gsm->SetDeleteSMSafterRead(true);
    gsm->SetHangUpVoiceConnection(true);
    ASSERT_TRUE(ConnectTo(Link()));
    // The set-up's own commands are still queued: a message at any moment of
    // them must arrive.
    for (int i = 0; i < 12; ++i) {
        SCOPED_TRACE(i);
        modem->injectSms(BuildDeliverPdu(Sms(u"message " + std::u16string(1, char16_t(u'a' + i)))));
        ASSERT_TRUE(WaitForSms(static_cast<std::size_t>(i) + 1));
        WaitFor([] { return false; }, std::chrono::milliseconds(7 * i));
    }
}

TEST_F(ReceptionTest, MessageDeliveredDuringTheSetUpIsHandledAfterIt) {
    StartModem();
    gsm->SetDisableAutoRxSMS(false);
    gsm->SetComPort(Link());
    gsm->SetActive(true);
    gsm->SetConnected(true);
    // Connected comes true before the identity probe; the message lands in
    // the middle of the set-up's own exchanges.
    ASSERT_TRUE(WaitFor([this] { return gsm->Connected(); }, 10s));
    modem->injectSms(BuildDeliverPdu(Sms(u"during the set-up")));
    ASSERT_TRUE(WaitForSms(1));
    EXPECT_EQ(sms[0].text, "during the set-up");
    ASSERT_TRUE(WaitFor([this] { return connected == 1; }, 10s));
    EXPECT_EQ(gsm->Phone().Model, "CS-900");
    EXPECT_EQ(gsm->Phone().IMEI, "356938035643809");
}

// The program ended after a stored SMS was handed over and before the device
// deleted it (here: the device refuses the deletion): read again, it is
// deleted, not handed over a second time; its note is kept in the store
// until the deletion is answered, so a new start knows it too.
TEST_F(ReceptionTest, StoredSmsHandedOverButNotDeletedIsNotHandedOverAgain) {
    std::string error;
    const auto store = StateStore::Open(dir.filePath(QStringLiteral("kept")).toStdString(), &error);
    ASSERT_TRUE(store) << error;
    gsm->Forwarded.Attach(store.get(), "Cello1");
    StartModem();
    modemsim::Failure refused;
    refused.times = modemsim::Failure::kAlways;
    modem->failCommand("AT+CMGD", refused);
    const std::string pdu = BuildDeliverPdu(Sms(u"once only"));
    ASSERT_TRUE(modem->storeSms(Memory::SM, pdu, SmsStatus::ReceivedUnread));
    gsm->SetDisableAutoRxSMS(true);
    gsm->SetDeleteSMSafterRead(true);
    gsm->SetCheckPwrSig(false);
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(WaitForSms(1));
    ASSERT_TRUE(WaitForCommand("AT+CMGD", 5s));
    ForwardedSmsGuard fresh; // what a new start reads from the store
    fresh.Attach(store.get(), "Cello1");
    EXPECT_TRUE(fresh.Holds(pdu));

    gsm->SetActive(false);
    ASSERT_TRUE(WaitFor([this] { return !gsm->Active(); }, 5s));
    modem->clearFailures();
    connected = disconnected = 0;
    ASSERT_TRUE(ConnectTo(Link()));
    ASSERT_TRUE(WaitFor([this] { return modem->storedMessages(Memory::SM).empty(); }, 10s))
        << modem->transcript();
    EXPECT_EQ(sms.size(), 1u);
    // Forgotten once the device answered the deletion.
    EXPECT_TRUE(WaitFor(
        [&] {
            fresh.Attach(store.get(), "Cello1");
            return !fresh.Holds(pdu);
        },
        5s));
    EXPECT_EQ(sms.size(), 1u);
    gsm->SetActive(false);
    gsm->Forwarded.Attach(nullptr, {});
}
