/*
 * Sends AT commands to a simulated modem and compares its answers byte for byte, echo and CR LF
 * framing included. Tests fill config_ before start(), or begin with startLikeGateway(), and then
 * talk through client_. The tables of Steps run in order on one connection, so an earlier step
 * such as ATE0 shapes the later answers. Other tests reach the modem from its own side through
 * modem_, to read back settings and the command log, to make chosen commands fail or come late,
 * and to push raw bytes onto the line.
 */
#include "sim_fixture.h"

#include <vector>

namespace celloblip::modemsim::testing {
namespace {

// One step of a conversation: what the terminal types (CR added) and the
// exact bytes the modem answers with.
struct Step {
    // May hold a CR of its own, so one step can carry several lines: "hello\rAT" arrives as
    // "hello" and then "AT".
    const char* typed;
    const char* answer;
};

// An aggregate with a base class, so each case is written {{"Name"}, {steps}}: the first inner
// braces fill NamedCase, the second the steps.
struct Conversation : NamedCase {
    std::vector<Step> steps;
};

// The parameter is mixed in here and not in SimulatorTest, which lets the plain TEST_F tests share
// that fixture without having a parameter.
class FramingTest : public SimulatorTest, public ::testing::WithParamInterface<Conversation> {};

TEST_P(FramingTest, AnswersExactly) {
    start();
    // A mismatch does not stop the loop. After one wrong step the following ones may fail only
    // because the modem's state differs, so the first trace reported is the one to look at.
    for (const Step& step : GetParam().steps) {
        SCOPED_TRACE(step.typed);
        EXPECT_EQ(client_->command(step.typed), step.answer);
    }
}

// With echo on, an answer is the typed line with its CR and then the framed result: "AT\r" plus
// "\r\nOK\r\n" gives "AT\r\r\nOK\r\n". A command that changes the echo is itself still echoed
// under the old setting, so ATE0 is echoed while AT&F and ATZ after it are not. ATE without a
// digit acts as ATE0, which the unechoed ATZ shows. In the last case \b removes the X, and the
// modem runs AT+CSQ.
INSTANTIATE_TEST_SUITE_P(
    Rules, FramingTest,
    ::testing::Values(Conversation{{"EchoOnAfterPowerUp"}, {{"AT", "AT\r\r\nOK\r\n"}}},
                      Conversation{{"Ate0StopsEchoFromTheNextCommand"},
                                   {{"ATE0", "ATE0\r\r\nOK\r\n"}, {"AT", "\r\nOK\r\n"}}},
                      Conversation{{"FactoryResetAndAtzBringEchoBack"},
                                   {{"ATE0", "ATE0\r\r\nOK\r\n"},
                                    {"AT&F", "\r\nOK\r\n"},
                                    {"AT", "AT\r\r\nOK\r\n"},
                                    {"ATE", "ATE\r\r\nOK\r\n"},
                                    {"ATZ", "\r\nOK\r\n"},
                                    {"AT", "AT\r\r\nOK\r\n"},
                                    {"ATE1", "ATE1\r\r\nOK\r\n"}}},
                      Conversation{{"PrefixInAnyCase"},
                                   {{"ATE0", "ATE0\r\r\nOK\r\n"},
                                    {"at", "\r\nOK\r\n"},
                                    {"At+cgmi", "\r\nCelloSim\r\n\r\nOK\r\n"},
                                    {"aT+CSQ", "\r\n+CSQ: 15,99\r\n\r\nOK\r\n"}}},
                      Conversation{{"UnknownCommandsAndBadValues"},
                                   {{"ATE0", "ATE0\r\r\nOK\r\n"},
                                    {"AT+FOO", "\r\nERROR\r\n"},
                                    {"AT+CGMIX", "\r\nERROR\r\n"},
                                    {"ATE5", "\r\nERROR\r\n"},
                                    {"ATI9", "\r\nERROR\r\n"},
                                    {"AT+CMGF=1", "\r\nERROR\r\n"},
                                    {"AT+CNMI=4,1,0,0,0", "\r\nERROR\r\n"},
                                    {"AT+CPMS=\"XX\"", "\r\n+CMS ERROR: 302\r\n"}}},
                      Conversation{{"TextWithoutPrefixIsIgnored"},
                                   {{"ATE0", "ATE0\r\r\nOK\r\n"},
                                    // Garbage gets no answer at all: the next AT's OK comes first.
                                    {"hello\rAT", "\r\nOK\r\n"},
                                    {"\r\r\n\rAT", "\r\nOK\r\n"}}},
                      Conversation{{"BackspaceEditsTheLine"},
                                   {{"ATE0", "ATE0\r\r\nOK\r\n"},
                                    {"AT+CSX\bQ", "\r\n+CSQ: 15,99\r\n\r\nOK\r\n"}}}),
    CaseName());

TEST_F(SimulatorTest, IdentityAndProbesAnswerTheirTexts) {
    config_.manufacturer = "ACME";
    config_.model = "GX-1";
    // The line break inside the value goes out as CR LF, so AT+CGMR answers "1.0\r\nbuild 7"
    // within one pair of framing line ends.
    config_.revision = "1.0\nbuild 7";
    config_.imei = "111111111111111";
    // Entry 3 gets a text and entry 2 is taken away, so ATI3 and ATI2 show both ways in which the
    // answer is chosen.
    config_.identification[3] = "GX-1 model";
    config_.identification.erase(2);
    config_.battery = "1,40";
    config_.signal = "22,99";
    config_.probe(Feature::Cnmi).text = "+CNMI: (1,2),(1,2,3),(0),(0),(0,1)";
    // An empty text still means a supported feature: the probe answers a bare OK without an
    // information line. Only supported = false turns it into ERROR.
    config_.probe(Feature::Cmms).text = "";
    start();
    const std::vector<Step> steps = {
        {"ATE0", "ATE0\r\r\nOK\r\n"},
        {"ATI", "\r\nCelloSim CS-900\r\n\r\nOK\r\n"},
        {"ATI2", "\r\nGX-1\r\n\r\nOK\r\n"}, // no text of its own: the model
        {"ATI3", "\r\nGX-1 model\r\n\r\nOK\r\n"},
        {"AT+CGMI", "\r\nACME\r\n\r\nOK\r\n"},
        {"AT+CGMM", "\r\nGX-1\r\n\r\nOK\r\n"},
        {"AT+CGMR", "\r\n1.0\r\nbuild 7\r\n\r\nOK\r\n"},
        {"AT+CGSN", "\r\n111111111111111\r\n\r\nOK\r\n"},
        {"AT+CNMI=?", "\r\n+CNMI: (1,2),(1,2,3),(0),(0),(0,1)\r\n\r\nOK\r\n"},
        {"AT+CMMS=?", "\r\nOK\r\n"},
        {"AT+CLIP=?", "\r\n+CLIP: (0,1)\r\n\r\nOK\r\n"},
        {"AT+CIND?", "\r\n+CIND: 0,1,0,2,3,0,0\r\n\r\nOK\r\n"},
        {"AT+CMER=?", "\r\n+CMER: (0-3),(0),(0),(0-2),(0,1)\r\n\r\nOK\r\n"},
        {"AT+CBC=?", "\r\n+CBC: (0-3),(0-100)\r\n\r\nOK\r\n"},
        {"AT+CSQ=?", "\r\n+CSQ: (0-31,99),(0-7,99)\r\n\r\nOK\r\n"},
        {"AT+CMGF=?", "\r\n+CMGF: (0)\r\n\r\nOK\r\n"},
        {"AT+CBC", "\r\n+CBC: 1,40\r\n\r\nOK\r\n"},
        {"AT+CSQ", "\r\n+CSQ: 22,99\r\n\r\nOK\r\n"},
    };
    // Echo goes off in the first step, so the other expected answers hold only the information
    // text and the result.
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed);
        EXPECT_EQ(client_->command(step.typed), step.answer);
    }
}

// A feature switched off answers ERROR to its probe and to every use.
class MissingFeatureTest : public SimulatorTest,
                           public ::testing::WithParamInterface<std::pair<Feature, const char*>> {};

TEST_P(MissingFeatureTest, AnswersErrorEverywhere) {
    const auto [feature, use] = GetParam();
    config_.probe(feature).supported = false;
    start();
    // An assertion, because with echo still on both comparisons below would fail for a reason that
    // has nothing to do with the feature.
    ASSERT_EQ(client_->command("ATE0"), "ATE0\r\r\nOK\r\n");
    EXPECT_EQ(client_->command(ProbeCommand(feature)), "\r\nERROR\r\n");
    EXPECT_EQ(client_->command(use), "\r\nERROR\r\n");
}

INSTANTIATE_TEST_SUITE_P(Features, MissingFeatureTest,
                         ::testing::Values(std::pair{Feature::Cnmi, "AT+CNMI=2,2,0,1,1"},
                                           std::pair{Feature::Cmms, "AT+CMMS=1"},
                                           std::pair{Feature::Clip, "AT+CLIP=1"},
                                           std::pair{Feature::Cind, "AT+CIND=?"},
                                           std::pair{Feature::Cmer, "AT+CMER=2,0,0,2"},
                                           std::pair{Feature::Cbc, "AT+CBC"},
                                           std::pair{Feature::Csq, "AT+CSQ"},
                                           std::pair{Feature::Cmgf, "AT+CMGF=0"}),
                         [](const auto& param) {
                             // GoogleTest allows only letters, digits and underscores in test
                             // names, so "AT+" and everything from the first "=" or "?" is cut
                             // off. For "AT+CNMI=?" the search finds position 7, and 7 - 3 = 4
                             // characters from position 3 give "CNMI".
                             std::string name = ProbeCommand(param.param.first);
                             return name.substr(3, name.find_first_of("=?") - 3);
                         });

// The commands a gateway sends when it connects, in its order, with the
// settings they leave behind.
TEST_F(SimulatorTest, GatewaySetUpSequence) {
    // Names are held as single bytes in code page 1250 and read out as four hex digits per
    // character, so the byte BF appears as 017C in the AT+CPBR answer. The gap between places 1
    // and 7 matters too: a range skips empty places, while reading the empty place 2 alone is an
    // error.
    config_.simBook.entries = {{1, {"+48601234567", "Za\xBF\xF3\xB3\xE6"}},
                               {7, {"601000111", "Jan"}}};
    start();
    // AT+CPMS with one memory moves only the first pair of numbers (0,40,0,20,0,20), and with
    // three it moves all of them. AT+CPBS picks the phone book whose limits AT+CPBR then applies:
    // with "SM" place 251 is past the end at 250 and gives error 21, not the 22 of an empty place.
    // The type after a number is 145 with a leading plus and 129 without.
    const std::vector<Step> steps = {
        {"AT", "AT\r\r\nOK\r\n"},
        {"AT", "AT\r\r\nOK\r\n"},
        {"AT&F", "AT&F\r\r\nOK\r\n"},
        {"AT+CNMI=?", "AT+CNMI=?\r\r\n+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)\r\n\r\nOK\r\n"},
        {"ATE0", "ATE0\r\r\nOK\r\n"},
        {"AT+CMGF=0", "\r\nOK\r\n"},
        {"AT+CNMI=2,2,0,1,1", "\r\nOK\r\n"},
        {"AT+CLIP=1", "\r\nOK\r\n"},
        {"AT+CMER=2,0,0,2", "\r\nOK\r\n"},
        {"AT+CMMS=1", "\r\nOK\r\n"},
        {"AT+CNMI?", "\r\n+CNMI: 2,2,0,1,1\r\n\r\nOK\r\n"},
        {"AT+CLIP?", "\r\n+CLIP: 1,1\r\n\r\nOK\r\n"},
        {"AT+CMER?", "\r\n+CMER: 2,0,0,2,0\r\n\r\nOK\r\n"},
        {"AT+CPMS=\"SM\"", "\r\n+CPMS: 0,20,0,20,0,20\r\n\r\nOK\r\n"},
        {"AT+CPMS=\"ME\"", "\r\n+CPMS: 0,40,0,20,0,20\r\n\r\nOK\r\n"},
        {"AT+CPMS=\"ME\",\"ME\",\"ME\"", "\r\n+CPMS: 0,40,0,40,0,40\r\n\r\nOK\r\n"},
        {"AT+CPMS?", "\r\n+CPMS: \"ME\",0,40,\"ME\",0,40,\"ME\",0,40\r\n\r\nOK\r\n"},
        {"AT+CPBS=\"SM\"", "\r\nOK\r\n"},
        {"AT+CPBR=?", "\r\n+CPBR: (1-250),40,14\r\n\r\nOK\r\n"},
        {"AT+CPBS?", "\r\n+CPBS: \"SM\",2,250\r\n\r\nOK\r\n"},
        {"AT+CPBR=1,10", "\r\n+CPBR: 1,\"+48601234567\",145,\"005A0061017C00F301420107\"\r\n"
                         "+CPBR: 7,\"601000111\",129,\"004A0061006E\"\r\n\r\nOK\r\n"},
        {"AT+CPBR=2", "\r\n+CME ERROR: 22\r\n"},
        {"AT+CPBR=251", "\r\n+CME ERROR: 21\r\n"},
        {"AT+CPBS=\"ME\"", "\r\nOK\r\n"},
        {"AT+CPBR=?", "\r\n+CPBR: (1-500),40,20\r\n\r\nOK\r\n"},
        {"AT+CPBS?", "\r\n+CPBS: \"ME\",0,500\r\n\r\nOK\r\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.typed);
        EXPECT_EQ(client_->command(step.typed), step.answer);
    }
    // The answers alone would not show that a setting took effect, so the modem's own state is
    // read as well. AT+CMMS=1 is what keepLink() reports, and AT+CMER=2,0,0,2 is what turns the
    // indicator events on.
    EXPECT_EQ(modem_->cnmi(), (std::vector<int>{2, 2, 0, 1, 1}));
    EXPECT_TRUE(modem_->indicatorEvents());
    EXPECT_TRUE(modem_->callerIdentification());
    EXPECT_EQ(modem_->keepLink(), 1);
    EXPECT_FALSE(modem_->echo());
}

TEST_F(SimulatorTest, RecordsEveryCommandWithTimeAndWaitsForThem) {
    start();
    // Taken before the write, so that no entry can rightly carry an earlier time.
    const auto before = Clock::now();
    // Three commands in one write: the modem has to split them at each CR.
    client_->write("ATE0\rAT+CSQ\rat+cbc\r");
    // The wait ignores letter case, as the command was typed "at+cbc". It is the last of the
    // three, so once it is recorded the two before it are too.
    ASSERT_TRUE(modem_->waitForCommand("AT+CBC", 3s));
    // The log keeps each line as it was typed, in its own letter case and without the CR.
    EXPECT_EQ(modem_->receivedCommands(), (std::vector<std::string>{"ATE0", "AT+CSQ", "at+cbc"}));
    for (const ReceivedEntry& entry : modem_->received())
        EXPECT_GE(entry.time, before);
    // The last argument asks for a second AT+CSQ. Only one was sent, so the wait runs out after 50
    // ms and returns false.
    EXPECT_FALSE(modem_->waitForCommand("AT+CSQ", 50ms, 2));
    // Counting goes by prefix and ignores case: "at+c" matches AT+CSQ and at+cbc but not ATE0,
    // which makes 2.
    EXPECT_EQ(modem_->commandCount("at+c"), 2u);
}

struct FailureCase : NamedCase {
    Failure failure;
    // Empty for Silence, where the first bytes to arrive belong to the answer to AT.
    const char* firstAnswer; // to the failing AT+CSQ, then "AT" is sent
};

class FailureTest : public SimulatorTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FailureTest, FailsTheMatchingCommandOnly) {
    startLikeGateway();
    // Given in lower case while the command is sent in upper case, so the match must ignore case.
    modem_->failCommand("at+csq", GetParam().failure);
    // A command that does not match gets its normal answer and does not use up the waiting
    // failure.
    EXPECT_EQ(client_->command("AT+CBC"), "\r\n+CBC: 0,85\r\n\r\nOK\r\n");
    // The answer to the next AT shows whether the failing command answered.
    client_->write("AT+CSQ\rAT\r");
    // For Silence this is just "\r\nOK\r\n". Had the failing command answered anything, those
    // bytes would come first and the comparison below would fail.
    const std::string expected = std::string(GetParam().firstAnswer) + "\r\nOK\r\n";
    EXPECT_EQ(client_->readUntil(expected), expected);
    EXPECT_EQ(client_->command("AT+CSQ"), "\r\n+CSQ: 15,99\r\n\r\nOK\r\n"); // once only
}

// The values of a Failure are its kind, the code shown in the answer, the delay and the number of
// times. Without a number it strikes once. Slow changes only the timing: after 300 ms the normal
// answer comes, still ahead of the one to AT.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FailureTest,
    ::testing::Values(
        FailureCase{{"Error"}, {Failure::Kind::Error}, "\r\nERROR\r\n"},
        FailureCase{{"CmsError"}, {Failure::Kind::CmsError, 500}, "\r\n+CMS ERROR: 500\r\n"},
        FailureCase{{"CmeError"}, {Failure::Kind::CmeError, 100}, "\r\n+CME ERROR: 100\r\n"},
        FailureCase{{"Silence"}, {Failure::Kind::Silence}, ""},
        FailureCase{{"Slow"}, {Failure::Kind::Slow, 0, 300ms}, "\r\n+CSQ: 15,99\r\n\r\nOK\r\n"}),
    CaseName());

TEST_F(SimulatorTest, FailureCountsAndAlways) {
    startLikeGateway();
    // The last value is how many matching commands fail: two answer ERROR and the third is normal
    // again.
    modem_->failCommand("AT+CBC", {Failure::Kind::Error, 0, {}, 2});
    // With kAlways the failure is not used up by the commands it hits; it stays until
    // clearFailures().
    modem_->failCommand("AT+CSQ", {Failure::Kind::CmeError, 30, {}, Failure::kAlways});
    EXPECT_EQ(client_->command("AT+CBC"), "\r\nERROR\r\n");
    EXPECT_EQ(client_->command("AT+CBC"), "\r\nERROR\r\n");
    EXPECT_EQ(client_->command("AT+CBC"), "\r\n+CBC: 0,85\r\n\r\nOK\r\n");
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(client_->command("AT+CSQ"), "\r\n+CME ERROR: 30\r\n");
    modem_->clearFailures();
    EXPECT_EQ(client_->command("AT+CSQ"), "\r\n+CSQ: 15,99\r\n\r\nOK\r\n");
}

TEST_F(SimulatorTest, SlowAnswerHoldsLaterCommandsInOrder) {
    startLikeGateway();
    modem_->failCommand("AT+CGMI", {Failure::Kind::Slow, 0, 200ms});
    client_->write("AT+CGMI\rAT+CGSN\r");
    // Each read stops at the first "OK\r\n" and leaves the rest for the next one. If AT+CGSN were
    // answered during the 200 ms delay, its number would turn up in this first read.
    EXPECT_EQ(client_->readUntil("OK\r\n"), "\r\nCelloSim\r\n\r\nOK\r\n");
    EXPECT_EQ(client_->readUntil("OK\r\n"), "\r\n356938035643809\r\n\r\nOK\r\n");
}

TEST_F(SimulatorTest, RawBytesArriveBetweenAnswers) {
    startLikeGateway();
    // 1 << 20 is 1,048,576 bytes, far more than a pty buffers, so the modem must hold the
    // remainder and send it on, in order, as the client reads.
    const std::string big(1 << 20, 'x');
    // The length is given because the text begins with NUL bytes and would otherwise end up empty:
    // 3 bytes, a space and the 7 letters of "garbage" make 11.
    modem_->writeRaw(std::string("\0\0\xff garbage", 11));
    modem_->writeRaw(big);
    EXPECT_EQ(client_->readUntil("garbage"), std::string("\0\0\xff garbage", 11));
    // The OK must queue behind the raw bytes still waiting, so the whole block comes back in front
    // of it. The longer time limit leaves room for that much data.
    EXPECT_EQ(client_->command("AT", 10s), big + "\r\nOK\r\n");
}

} // namespace
} // namespace celloblip::modemsim::testing
