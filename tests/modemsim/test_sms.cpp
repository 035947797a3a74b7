/*
 * Exercises SMS traffic from both ends: modem_ acts as the network and gives a view into the
 * memories, client_ is the program on the serial line. Messages enter by storeSms, which puts them
 * in a memory quietly, or by injectSms and injectStatusReport, which follow the AT+CNMI setting.
 * Sending goes the other way: AT+CMGS, the prompt, the PDU and a closing Ctrl-Z, after which
 * sentPdus tells what the modem took. The last tests call the PDU helpers alone.
 */
#include "sim_fixture.h"

#include "pdu_tools.h"

namespace celloblip::modemsim::testing {
namespace {

// A widely used sample SMS-DELIVER (service centre +44 7800 0003 2): 31 octets.
const std::string kDeliverA =
    "0791448720003023240DD0E474D81C0EBB010000111011315214000BE474D81C0EBB5E3771B70A";
// Hand-built SMS-DELIVER from +48601234567, GSM 7-bit text "Hi": 21 octets.
const std::string kDeliverB = "07918406010013F0040B918406214365F700006221514020000002C834";
// SMS-SUBMIT to +46708251358, no service centre, text "hellohello": 23 octets.
const std::string kSubmit = "0011000B916407281553F80000AA0AE8329BFD4697D9EC37";
// The same with TP-SRR (first octet 31): a status report is wanted.
const std::string kSubmitWithReport = "0031000B916407281553F80000AA0AE8329BFD4697D9EC37";

class SmsTest : public SimulatorTest {};

TEST_F(SmsTest, StoredMessagesAreListedReadAndDeleted) {
    startLikeGateway("AT+CNMI=2,1,0,1,0");
    ASSERT_EQ(modem_->storeSms(Memory::SM, kDeliverA, SmsStatus::ReceivedRead), 1);
    const Delivery announced = modem_->injectSms(kDeliverB);
    EXPECT_TRUE(announced.stored);
    EXPECT_FALSE(announced.direct);
    EXPECT_EQ(announced.index, 2);
    EXPECT_EQ(client_->readUntil("\"SM\",2\r\n"), "\r\n+CMTI: \"SM\",2\r\n");

    // 21 counts the octets after the service centre field: kDeliverB has 29 octets, 8 of them for
    // the service centre.
    const std::string unreadB = "+CMGL: 2,0,,21\r\n" + kDeliverB;
    EXPECT_EQ(client_->command("AT+CMGL=0"), "\r\n" + unreadB + "\r\n\r\nOK\r\n");
    // Listing marked it read.
    EXPECT_EQ(client_->command("AT+CMGL=0"), "\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CMGL=1"), "\r\n+CMGL: 1,1,,31\r\n" + kDeliverA +
                                                 "\r\n+CMGL: 2,1,,21\r\n" + kDeliverB +
                                                 "\r\n\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CMGR=1"), "\r\n+CMGR: 1,,31\r\n" + kDeliverA + "\r\n\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CMGD=1"), "\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CMGR=1"), "\r\n+CMS ERROR: 321\r\n");
    EXPECT_EQ(client_->command("AT+CMGD=99"), "\r\n+CMS ERROR: 321\r\n");
    // Deleting index 1 does not renumber the rest: the second message keeps index 2.
    EXPECT_EQ(client_->command("AT+CMGL=4"),
              "\r\n+CMGL: 2,1,,21\r\n" + kDeliverB + "\r\n\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CMGL=7"), "\r\n+CMS ERROR: 302\r\n");
    ASSERT_EQ(modem_->storedMessages(Memory::SM).size(), 1u);
    EXPECT_EQ(modem_->storedMessages(Memory::SM)[0].status, SmsStatus::ReceivedRead);
}

TEST_F(SmsTest, ListingFollowsTheSelectedMemory) {
    startLikeGateway();
    ASSERT_EQ(modem_->storeSms(Memory::ME, kDeliverA), 1);
    ASSERT_EQ(modem_->storeSms(Memory::SM, kDeliverB), 1);
    // One argument changes only the memory for listing and deleting. The pairs are used,total for
    // the three memories, so the other two still show 1,20 for SM.
    EXPECT_EQ(client_->command("AT+CPMS=\"ME\""), "\r\n+CPMS: 1,40,1,20,1,20\r\n\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CMGL=0"),
              "\r\n+CMGL: 1,0,,31\r\n" + kDeliverA + "\r\n\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CMGD=1"), "\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CPMS=\"SM\""), "\r\n+CPMS: 1,20,1,20,1,20\r\n\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CMGL=0"),
              "\r\n+CMGL: 1,0,,21\r\n" + kDeliverB + "\r\n\r\nOK\r\n");
    EXPECT_TRUE(modem_->storedMessages(Memory::ME).empty());
}

TEST_F(SmsTest, DeleteFlagsClearByStatus) {
    startLikeGateway();
    modem_->storeSms(Memory::SM, kDeliverA, SmsStatus::ReceivedUnread);
    modem_->storeSms(Memory::SM, kDeliverB, SmsStatus::ReceivedRead);
    modem_->storeSms(Memory::SM, kSubmit, SmsStatus::StoredSent);
    EXPECT_EQ(client_->command("AT+CMGD=?"), "\r\n+CMGD: (1,2,3),(0-4)\r\n\r\nOK\r\n");
    // Flag 2 goes by status and disregards the index: the unread message at 1 survives, while
    // those at 2 and 3 go.
    EXPECT_EQ(client_->command("AT+CMGD=1,2"), "\r\nOK\r\n"); // read and sent
    EXPECT_EQ(client_->command("AT+CMGD=?"), "\r\n+CMGD: (1),(0-4)\r\n\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CMGD=1,4"), "\r\nOK\r\n");
    EXPECT_TRUE(modem_->storedMessages(Memory::SM).empty());
}

// Where a new SMS goes for each AT+CNMI <mt>.
struct RoutingCase : NamedCase {
    const char* cnmi;
    const char* announcement; // "" when the modem says nothing
    bool stored;
};

class RoutingTest : public SimulatorTest, public ::testing::WithParamInterface<RoutingCase> {};

// The SMS must be either stored or handed over directly, and the memory must agree with what
// Delivery says.
TEST_P(RoutingTest, NewSmsFollowsCnmi) {
    startLikeGateway(GetParam().cnmi);
    const Delivery delivery = modem_->injectSms(kDeliverB);
    EXPECT_EQ(delivery.stored, GetParam().stored);
    EXPECT_EQ(delivery.direct, !GetParam().stored);
    EXPECT_EQ(modem_->storedMessages(Memory::SM).size(), GetParam().stored ? 1u : 0u);
    // The announcement, if any, comes before the answer to the next command.
    EXPECT_EQ(client_->command("AT"), std::string(GetParam().announcement) + "\r\nOK\r\n");
}

// mt is the second number of AT+CNMI. kDeliverB has coding 00 and thus no message class, so mt 3
// announces it just as mt 1 does. With mt 2 the whole PDU follows +CMT and nothing is stored.
INSTANTIATE_TEST_SUITE_P(
    Mt, RoutingTest,
    ::testing::Values(
        RoutingCase{{"Silent"}, "AT+CNMI=2,0,0,0,0", "", true},
        RoutingCase{{"Announced"}, "AT+CNMI=2,1,0,0,0", "\r\n+CMTI: \"SM\",1\r\n", true},
        RoutingCase{{"AnnouncedClass3"}, "AT+CNMI=2,3,0,0,0", "\r\n+CMTI: \"SM\",1\r\n", true},
        RoutingCase{{"Direct"},
                    "AT+CNMI=2,2,0,0,0",
                    "\r\n+CMT: ,21\r\n07918406010013F0040B918406214365F70000622151"
                    "4020000002C834\r\n",
                    false}),
    CaseName());

// A memory chosen for the SMS stores and announces it even with direct
// delivery set, as a class 2 SMS goes to the SIM.
TEST_F(SmsTest, SmsForAChosenMemoryIsAnnouncedEvenWithDirectDelivery) {
    startLikeGateway("AT+CNMI=2,2,0,0,0");
    EXPECT_TRUE(modem_->injectSms(kDeliverB, Memory::ME).stored);
    EXPECT_EQ(client_->command("AT"), "\r\n+CMTI: \"ME\",1\r\n\r\nOK\r\n");
    // mt 0 stores in ME just the same but says nothing, so the bare OK below is the check.
    ASSERT_EQ(client_->command("AT+CNMI=2,0,0,0,0"), "\r\nOK\r\n");
    EXPECT_TRUE(modem_->injectSms(kDeliverB, Memory::ME).stored);
    EXPECT_EQ(client_->command("AT"), "\r\nOK\r\n");
}

TEST_F(SmsTest, NewSmsGoesToTheReceiveMemoryUntilItIsFull) {
    config_.simCapacity = 2;
    startLikeGateway();
    // The three memories are for listing, for writing and for receiving; the third decides where
    // an incoming SMS goes.
    EXPECT_EQ(client_->command("AT+CPMS=\"SM\",\"SM\",\"ME\""),
              "\r\n+CPMS: 0,2,0,2,0,40\r\n\r\nOK\r\n");
    EXPECT_EQ(modem_->injectSms(kDeliverA).memory, Memory::ME);
    // The announcement starts with CR LF, so the first read takes just that and the second the
    // line itself.
    EXPECT_EQ(client_->readUntil("\r\n"), "\r\n");
    EXPECT_EQ(client_->readUntil("\r\n"), "+CMTI: \"ME\",1\r\n");
    EXPECT_EQ(client_->command("AT+CPMS=\"SM\",\"SM\",\"SM\""),
              "\r\n+CPMS: 0,2,0,2,0,2\r\n\r\nOK\r\n");
    // The list form injects both in order and returns a Delivery for each; [1] is the SMS that
    // fills the second and last slot.
    EXPECT_TRUE(modem_->injectSms({kDeliverA, kDeliverB})[1].stored);
    const Delivery lost = modem_->injectSms(kDeliverB);
    EXPECT_FALSE(lost.stored);
    EXPECT_EQ(
        client_->command("AT"),
        "\r\n+CMTI: \"SM\",1\r\n\r\n+CMTI: \"SM\",2\r\n\r\n+CIEV: 7,1\r\n\r\nOK\r\n"); // nothing
                                                                                       // for the
                                                                                       // lost one
    EXPECT_EQ(client_->command("AT+CIND?"), "\r\n+CIND: 0,1,0,4,2,0,1\r\n\r\nOK\r\n");
}

TEST_F(SmsTest, RejectsTextThatIsNoPdu) {
    start();
    // In order: no text, half an octet, letters that are not hex, a service centre field of 7
    // octets with only 3 present, and an empty field with nothing behind it.
    for (const char* bad : {"", "0", "XYZ0", "07914487", "00"}) {
        SCOPED_TRACE(bad);
        EXPECT_THROW(modem_->injectSms(bad), std::invalid_argument);
        EXPECT_THROW(modem_->injectStatusReport(bad), std::invalid_argument);
        EXPECT_THROW(modem_->storeSms(Memory::SM, bad), std::invalid_argument);
    }
}

TEST_F(SmsTest, StatusReportsFollowCnmiDs) {
    // Report on TP-MR 5 to +46708251358: submitted and delivered 2026-12-15, status 00.
    const std::string report = "07918406010013F006050B916407281553F8"
                               "62215140200000"
                               "62215140201000"
                               "00";
    // The fourth number, ds, steers reports: 1 hands them over as +CDS, 2 stores them and sends
    // +CDSI. The second, mt, stays at 2 throughout and has no say.
    startLikeGateway("AT+CNMI=2,2,0,1,0");
    EXPECT_TRUE(modem_->injectStatusReport(report).direct);
    // 25 is 2 octets before the address, 8 of address, 14 of time stamps and 1 of status.
    EXPECT_EQ(client_->command("AT"), "\r\n+CDS: 25\r\n" + report + "\r\n\r\nOK\r\n");
    ASSERT_EQ(client_->command("AT+CNMI=2,2,0,2,0"), "\r\nOK\r\n");
    EXPECT_EQ(modem_->injectStatusReport(report).index, 1);
    EXPECT_EQ(client_->command("AT"), "\r\n+CDSI: \"SM\",1\r\n\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CMGL=4"), "\r\n+CMGL: 1,0,,25\r\n" + report + "\r\n\r\nOK\r\n");
}

TEST_F(SmsTest, SendsWithPromptAndCountsReferences) {
    // The reference is one octet, so 255 is followed by 0.
    config_.firstReference = 254;
    startLikeGateway();
    const std::vector<int> expected = {254, 255, 0};
    for (int reference : expected) {
        SCOPED_TRACE(reference);
        // 23 leaves out the leading 00, the empty service centre field, though it is part of the
        // text: kSubmit is 24 octets long.
        client_->write("AT+CMGS=23\r");
        ASSERT_EQ(client_->readUntil("> "), "\r\n> ");
        client_->write(kSubmit + "\x1A");
        EXPECT_EQ(client_->readUntil("OK\r\n"),
                  "\r\n+CMGS: " + std::to_string(reference) + "\r\n\r\nOK\r\n");
    }
    const std::vector<SentPdu> sent = modem_->sentPdus();
    ASSERT_EQ(sent.size(), 3u);
    for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ(sent[i].pdu, kSubmit);
        EXPECT_EQ(sent[i].declaredLength, 23);
        EXPECT_EQ(sent[i].reference, expected[i]);
    }
    EXPECT_EQ(modem_->received().back().kind, ReceivedEntry::Kind::Pdu);
}

TEST_F(SmsTest, GatewayStyleSendWithKeepLinkAndTrailingCr) {
    config_.sendDelay = 100ms;
    startLikeGateway();
    EXPECT_EQ(client_->command("AT+CMMS=1"), "\r\nOK\r\n");
    // The gateway writes the PDU, Ctrl-Z and CR in one go, right after the prompt.
    client_->write("AT+CMGS=23\r");
    // Reading stops at > and leaves the space after it unread, which is why the next answer begins
    // with a space.
    ASSERT_FALSE(client_->readUntil(">").empty());
    // Taken before the write, so the measured time includes the whole delay.
    const auto started = Clock::now();
    // The CR after Ctrl-Z is an empty command line and must bring no answer of its own.
    client_->write(kSubmit + "\x1A\r");
    EXPECT_EQ(client_->readUntil("OK\r\n"), " \r\n+CMGS: 1\r\n\r\nOK\r\n");
    EXPECT_GE(Clock::now() - started, 100ms); // the network took its time
    EXPECT_EQ(client_->command("AT+CMMS?"), "\r\n+CMMS: 1\r\n\r\nOK\r\n");
    EXPECT_EQ(modem_->keepLink(), 1);
}

TEST_F(SmsTest, StatusReportFollowsASendThatAsksForOne) {
    startLikeGateway("AT+CNMI=2,2,0,1,0");
    client_->write("AT+CMGS=23\r");
    ASSERT_FALSE(client_->readUntil("> ").empty());
    client_->write(kSubmitWithReport + "\x1A");
    ASSERT_EQ(client_->readUntil("OK\r\n"), "\r\n+CMGS: 1\r\n\r\nOK\r\n");
    // The report comes unasked after OK, because ds is 1 and the SUBMIT wanted one.
    ASSERT_EQ(client_->readUntil("+CDS: 25\r\n"), "\r\n+CDS: 25\r\n");
    const std::string report = client_->readUntil("\r\n");
    // Service centre, first octet 06, TP-MR 01, the recipient; two time stamps; delivered.
    EXPECT_EQ(report.substr(0, 36), "07918406010013F00601" + std::string("0B916407281553F8"));
    // Two hex digits for each of the 8 service centre octets and 25 report octets, then CR LF: 68
    // characters.
    EXPECT_EQ(report.size(), 2u * (8 + 25) + 2);
    EXPECT_EQ(report.substr(report.size() - 4), "00\r\n");
}

TEST_F(SmsTest, SendRejectsWrongPdusAndEscCancels) {
    startLikeGateway();
    // In the second row 2 + 44 + 2 digits keep the right length of 48, so only ZZ is wrong; in the
    // third, 31 is the true length of kDeliverA, so only its type is.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"AT+CMGS=22", kSubmit},                             // length mismatch
        {"AT+CMGS=23", "00" + kSubmit.substr(2, 44) + "ZZ"}, // not hex
        {"AT+CMGS=31", kDeliverA},                           // not a SUBMIT
        {"AT+CMGS=23", std::string(2000, '0')},              // far too long
    };
    for (const auto& [command, pdu] : cases) {
        SCOPED_TRACE(command + " " + pdu.substr(0, 20));
        client_->write(command + "\r");
        ASSERT_FALSE(client_->readUntil("> ").empty());
        client_->write(pdu + "\x1A");
        EXPECT_EQ(client_->readUntil("\r\n+CMS ERROR: 304\r\n"), "\r\n+CMS ERROR: 304\r\n");
    }
    // A length of 0 is refused at once, without a prompt.
    EXPECT_EQ(client_->command("AT+CMGS=0"), "\r\n+CMS ERROR: 304\r\n");
    EXPECT_EQ(client_->command("AT+CMGS=?"), "\r\nOK\r\n");
    EXPECT_EQ(client_->command("AT+CMGS"), "\r\nERROR\r\n");
    client_->write("AT+CMGS=23\r");
    ASSERT_FALSE(client_->readUntil("> ").empty());
    client_->write(kSubmit.substr(0, 10) + "\x1B");
    EXPECT_EQ(client_->readUntil("OK\r\n"), "\r\nOK\r\n");
    EXPECT_EQ(modem_->received().back().kind, ReceivedEntry::Kind::CancelledPdu);
    // Refused PDUs are recorded too, but with no reference; the one dropped by ESC and the command
    // AT+CMGS=0 leave no record.
    EXPECT_EQ(modem_->sentPdus().size(), cases.size());
    for (const SentPdu& sent : modem_->sentPdus())
        EXPECT_FALSE(sent.reference.has_value());
}

struct SendFailureCase : NamedCase {
    Failure failure;
    const char* answer; // after the PDU; then "AT" answers OK
};

class SendFailureTest : public SimulatorTest,
                        public ::testing::WithParamInterface<SendFailureCase> {};

TEST_P(SendFailureTest, AnswersThePduAsInjected) {
    startLikeGateway();
    // The failure is set before the command but strikes only after the PDU: the prompt still
    // comes.
    modem_->failCommand("AT+CMGS", GetParam().failure);
    client_->write("AT+CMGS=23\r");
    ASSERT_FALSE(client_->readUntil("> ").empty());
    // AT follows at once, so its OK marks the end of the answer and, for Silence, shows that
    // nothing came before it. The two literals stay apart because in one piece the A of AT would
    // be read as part of the hex escape.
    client_->write(kSubmit + "\x1A" + "AT\r");
    const std::string expected = std::string(GetParam().answer) + "\r\nOK\r\n";
    EXPECT_EQ(client_->readUntil(expected), expected);
    // The PDU is recorded whatever the failure; a reference is given only if the send went
    // through, which of these kinds only Slow allows.
    EXPECT_EQ(modem_->sentPdus().at(0).reference.has_value(),
              GetParam().failure.kind == Failure::Kind::Slow);
}

// A Failure holds its kind, then the error code, then the delay: Slow has code 0 and answers as
// usual after 300 ms.
INSTANTIATE_TEST_SUITE_P(
    Kinds, SendFailureTest,
    ::testing::Values(
        SendFailureCase{{"Rejected"}, {Failure::Kind::CmsError, 500}, "\r\n+CMS ERROR: 500\r\n"},
        SendFailureCase{{"Error"}, {Failure::Kind::Error}, "\r\nERROR\r\n"},
        SendFailureCase{{"Silence"}, {Failure::Kind::Silence}, ""},
        SendFailureCase{{"Slow"}, {Failure::Kind::Slow, 0, 300ms}, "\r\n+CMGS: 1\r\n\r\nOK\r\n"}),
    CaseName());

TEST_F(SmsTest, NoPromptLeavesThePduToBeIgnored) {
    startLikeGateway();
    modem_->failCommand("AT+CMGS", {Failure::Kind::NoPrompt});
    client_->write("AT+CMGS=23\r");
    // No prompt was given, so the PDU must neither be taken as a message nor bring an answer that
    // would show up before the next OK.
    client_->write(kSubmit + "\x1A\r");
    EXPECT_EQ(client_->command("AT"), "\r\nOK\r\n");
    EXPECT_TRUE(modem_->sentPdus().empty());
}

TEST_F(SmsTest, UnsolicitedTextWaitsWhileThePduIsTyped) {
    startLikeGateway("AT+CNMI=2,2,0,1,0");
    client_->write("AT+CMGS=23\r");
    ASSERT_FALSE(client_->readUntil("> ").empty());
    modem_->injectSms(kDeliverB);
    ASSERT_TRUE(modem_->incomingCall("+48601234567"));
    client_->write(kSubmit.substr(0, 20));
    // Waits until the transcript shows the first 20 digits, so the modem has them while the SMS
    // and the call are pending and the PDU is still unfinished.
    ASSERT_TRUE(modem_->waitUntil(
        [&] { return modem_->transcript().find(kSubmit.substr(0, 20)) != std::string::npos; }, 3s));
    client_->write(kSubmit.substr(20) + "\x1A");
    const std::string after = client_->readUntil("\r\nOK\r\n");
    // +CMT stands right after the first CR LF and so comes before +CMGS; where RING falls is left
    // open.
    EXPECT_EQ(after.find("+CMT: ,21"), 0u + 2);
    EXPECT_NE(after.find("RING"), std::string::npos);
    EXPECT_NE(after.find("\r\n+CMGS: 1\r\n"), std::string::npos);
}

// The PDU helpers the modem uses to check and answer what it is given.
TEST(PduTools, ReadsLengthsAndSubmitFields) {
    EXPECT_EQ(TpduLength(kDeliverA), 31);
    EXPECT_EQ(TpduLength(kSubmit), 23);
    EXPECT_EQ(TpduLength("0700"), std::nullopt); // address field longer than the text
    EXPECT_EQ(TpduLength("00"), std::nullopt);   // nothing after the address field
    const auto submit = ReadSubmit(kSubmitWithReport);
    ASSERT_TRUE(submit);
    EXPECT_TRUE(submit->statusReportRequested);
    // The field keeps its PDU form: 0B for 11 digits, 91 for an international number, then the
    // digits in swapped pairs with F as filler.
    EXPECT_EQ(submit->destinationField, "0B916407281553F8");
    EXPECT_FALSE(ReadSubmit(kSubmit)->statusReportRequested);
    EXPECT_FALSE(ReadSubmit(kDeliverA));            // a DELIVER
    EXPECT_FALSE(ReadSubmit("0011000B9164072815")); // ends inside the address
}

TEST(PduTools, WritesServiceCentreAndTimeStamps) {
    EXPECT_EQ(ServiceCentreField("+48601000310"), "07918406010013F0");
    // Without a plus the type is 81. Seven digits take 4 octets, the last padded with F, so the
    // length is 1 + 4 = 05.
    EXPECT_EQ(ServiceCentreField("6010003"), "0581060100F3");
    EXPECT_EQ(ServiceCentreField(""), "00");
    // Year, month, day, hour, minute, second and zone, each with its two digits swapped: 26
    // becomes 62 and 12 becomes 21.
    EXPECT_EQ(TimeStampField(1797307320), "62215140200000"); // 2026-12-15 04:02:00 UTC
}

} // namespace
} // namespace celloblip::modemsim::testing
