/*
 * Calls each rule directly with plain values, so no device or modem takes part. The state and
 * routing rules have no memory and are tested from tables, one row per situation.
 * RefusedSendCount, SentTally and ListedSmsOutcomes do keep state, so the calls in their tests
 * build on each other and their order matters. The last two are also written to text and read
 * back, as happens across a restart. Texts of the rules are in code page 1250 and are converted to
 * UTF-8 before they are compared with a literal.
 */
#include "device_state.h"
#include "listed_sms_outcomes.h"
#include "send_limits.h"
#include "send_router.h"

#include "cp1250.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The pure rules of three devices as one gateway: a device's state, where a
// device-0 SMS and a failed-over one go, a SIM's limits, and the outcome of
// a moved SMS.
namespace celloblip {
namespace {

// The literals here are UTF-8, while the rules take and return code page 1250.
std::string Cp(const char* utf8) {
    return Utf8ToCp1250(utf8);
}

// --- Device state ---

struct StateCase {
    const char* name;
    // In order: started, connected, the health, and the text of the last failure.
    DeviceFacts facts;
    DeviceState state;
    std::string cause; // UTF-8; "*" any non-empty
};

class DeviceStateTable : public ::testing::TestWithParam<StateCase> {};

TEST_P(DeviceStateTable, FactsGiveStateAndCause) {
    const StateCase& row = GetParam();
    const DeviceCondition condition = DeviceConditionOf(row.facts);
    EXPECT_EQ(condition.state, row.state);
    if (row.cause == "*")
        EXPECT_FALSE(condition.cause.empty());
    else
        EXPECT_EQ(Cp1250ToUtf8(condition.cause), row.cause);
}

const DeviceHealth kPinNeeded{DeviceProblem::SimPinNeeded, Utf8ToCp1250("SIM wymaga PIN")};

// The facts count in a fixed order. Not started is Off, then not connected is Down, then a health
// problem makes it Degraded, and what is left is Ready. Rows such as StoppedWithAProblem set
// several facts at once to show which one wins.
INSTANTIATE_TEST_SUITE_P(
    Facts, DeviceStateTable,
    ::testing::Values(
        StateCase{"NotStarted", {false, false, {}, ""}, DeviceState::Off, ""},
        // A stopped device is off whatever it knew before.
        StateCase{"StoppedWithAProblem", {false, true, kPinNeeded, "x"}, DeviceState::Off, ""},
        StateCase{"StartedNotConnected", {true, false, {}, ""}, DeviceState::Down, "*"},
        StateCase{"DownSaysItsFailure",
                  {true, false, {}, Utf8ToCp1250("Cello1: nie ma portu /dev/x")},
                  DeviceState::Down,
                  "Cello1: nie ma portu /dev/x"},
        // The engine clears health at the link's end; were it late, down wins.
        StateCase{"DownBeforeHealth", {true, false, kPinNeeded, ""}, DeviceState::Down, "*"},
        StateCase{"ConnectedAndFine", {true, true, {}, ""}, DeviceState::Ready, ""},
        StateCase{"ConnectedWithAProblem",
                  {true, true, kPinNeeded, ""},
                  DeviceState::Degraded,
                  "SIM wymaga PIN"},
        StateCase{"SendsRefused",
                  {true, true, {DeviceProblem::SendsRefused, SendsRefusedCause()}, ""},
                  DeviceState::Degraded,
                  Cp1250ToUtf8(SendsRefusedCause())}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(DeviceConditionLine, OneLinePerChangeIntoOrOutOfDegraded) {
    const DeviceCondition off{DeviceState::Off, ""};
    const DeviceCondition down{DeviceState::Down, Cp("nie ma portu")};
    const DeviceCondition ready{DeviceState::Ready, ""};
    const DeviceCondition pin{DeviceState::Degraded, Cp("SIM wymaga PIN")};
    // The arguments are the device's name, the condition before and the condition after. The line
    // gives the new state and, where there is one, its cause after a dash.
    EXPECT_EQ(Cp1250ToUtf8(DeviceConditionLine("Cello1", ready, pin)),
              "Cello1: stan ograniczony - SIM wymaga PIN");
    EXPECT_EQ(Cp1250ToUtf8(DeviceConditionLine("Cello2", pin, ready)), "Cello2: stan gotowy");
    EXPECT_EQ(Cp1250ToUtf8(DeviceConditionLine("Cello3", pin, down)),
              "Cello3: stan niedostępny - nie ma portu");
    EXPECT_EQ(Cp1250ToUtf8(DeviceConditionLine("Cello3", pin, off)), "Cello3: stan wyłączony");
    // The same state with another cause is a change.
    EXPECT_NE(DeviceConditionLine("Cello1", pin, {DeviceState::Degraded, Cp("brak sieci")}), "");
    // The link's changes have lines of their own.
    EXPECT_EQ(DeviceConditionLine("Cello1", pin, pin), "");
    EXPECT_EQ(DeviceConditionLine("Cello1", off, down), "");
    EXPECT_EQ(DeviceConditionLine("Cello1", down, ready), "");
    EXPECT_EQ(DeviceConditionLine("Cello1", ready, down), "");
}

TEST(RefusedSendCount, ThirdGivenUpPartInARowRefusesASentPartEndsIt) {
    // Add() takes whether a part was sent and returns true only when Refusing() changes. The sent
    // part clears the first failure, so three more are needed and the third returns true. The
    // fourth changes nothing, and the next sent part returns true because it ends the refusal.
    RefusedSendCount count;
    EXPECT_FALSE(count.Add(false));
    EXPECT_FALSE(count.Add(true)) << "a sent part starts the count again";
    EXPECT_FALSE(count.Add(false));
    EXPECT_FALSE(count.Add(false));
    EXPECT_TRUE(count.Add(false));
    EXPECT_TRUE(count.Refusing());
    EXPECT_FALSE(count.Add(false)) << "still refusing: no change";
    EXPECT_TRUE(count.Add(true));
    EXPECT_FALSE(count.Refusing());
}

// --- Where SMS go ---

struct RouteCase {
    const char* name;
    // A device's number is its place in this list, counted from 1; a result of 0 means that no
    // device fits.
    std::vector<RouteCandidate> devices;
    Device0Policy policy;
    int forAny;  // PickDeviceForAny
    // Never 1, because an SMS leaving device 1 must not be sent back to it.
    int fromOne; // PickFailoverTarget from device 1
};

class RouteTable : public ::testing::TestWithParam<RouteCase> {};

TEST_P(RouteTable, PicksTheDevice) {
    const RouteCase& row = GetParam();
    EXPECT_EQ(PickDeviceForAny(row.devices, row.policy), row.forAny);
    EXPECT_EQ(PickFailoverTarget(row.devices, row.policy, 1), row.fromOne);
}

// Gives a connected, ready device; rows vary only the number waiting and whether its limit is
// reached.
constexpr RouteCandidate Ready(int waiting = 0, bool atLimit = false) {
    return {DeviceState::Ready, true, atLimit, waiting};
}
constexpr RouteCandidate kDegraded{DeviceState::Degraded, true, false, 0};
constexpr RouteCandidate kDown{DeviceState::Down, false, false, 0};
constexpr RouteCandidate kOff{DeviceState::Off, false, false, 0};

// Under Spread, 5, 2 and 1 waiting gives device 3. A tie of 1, 1, 1 gives device 1, and device 2
// once device 1 is ruled out as the source. Under First the number waiting does not matter: device
// 1 is taken with 5 waiting. A ready device with 9 waiting still goes before an idle degraded one.
INSTANTIATE_TEST_SUITE_P(
    Devices, RouteTable,
    ::testing::Values(
        RouteCase{
            "FirstTakesTheFirstReady", {Ready(5), Ready(0), Ready(0)}, Device0Policy::First, 1, 2},
        RouteCase{
            "SpreadTakesTheLeastBusy", {Ready(5), Ready(2), Ready(1)}, Device0Policy::Spread, 3, 3},
        RouteCase{
            "SpreadTieGoesToTheFirst", {Ready(1), Ready(1), Ready(1)}, Device0Policy::Spread, 1, 2},
        RouteCase{"ReadyBeforeDegraded", {kDegraded, Ready(9), kOff}, Device0Policy::First, 2, 2},
        // With none ready a degraded but connected device still tries, as
        // the first connected device always did; the fail-over never picks it.
        RouteCase{"DegradedWhenNoneReady", {kDown, kDegraded, kOff}, Device0Policy::Spread, 2, 0},
        RouteCase{"AtLimitIsSkipped",
                  {Ready(0, true), Ready(3), Ready(0, true)},
                  Device0Policy::First,
                  2,
                  2},
        RouteCase{
            "AllAtLimitNone", {Ready(0, true), Ready(0, true), kDown}, Device0Policy::Spread, 0, 0},
        RouteCase{"NoneConnected", {kDown, kOff, kDown}, Device0Policy::First, 0, 0}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(Device0Policy, OnlySpreadSpreads) {
    // Blanks around the word and its letter case do not matter; any other text in the list below
    // falls back to First.
    EXPECT_EQ(Device0PolicyOf(" Spread "), Device0Policy::Spread);
    for (const char* other : {"first", "", "spreads", "round-robin"})
        EXPECT_EQ(Device0PolicyOf(other), Device0Policy::First) << other;
}

// --- Limits ---

TEST(SentTally, DayAndMonthResetOnTheirOwn) {
    SentTally tally;
    tally.Roll("2026-12-30");
    tally.Add(3);
    // Rolling to the day already in use clears nothing, so 3 and 2 add up to 5.
    tally.Roll("2026-12-30");
    tally.Add(2);
    EXPECT_EQ(tally.Day(), 5);
    tally.Roll("2026-12-31");
    EXPECT_EQ(tally.Day(), 0) << "midnight";
    EXPECT_EQ(tally.Month(), 5) << "same month";
    tally.Add(1);
    // A new month clears both counts, including the 1 just added.
    tally.Roll("2027-01-01");
    EXPECT_EQ(tally.Day(), 0);
    EXPECT_EQ(tally.Month(), 0) << "first of the month";
}

TEST(SentTally, AClockSteppedBackCountsOnInTheLatestDay) {
    // The tally stays on the latest day it has seen. After 3 on 2026-12-31, the two earlier dates
    // add 2 and 1, making 6, although one of them lies in another month. 2027-01-01 clears both
    // counts and adds 1, and stepping back to 2026-12-31 makes that 2. Without this rule, a clock
    // set back and forward again would clear the counts and allow more than the limit.
    struct Step {
        const char* today;
        int add;
        int day, month;
    };
    // Back over midnight and over a month's end, then forward again.
    const Step steps[] = {
        {"2026-12-31", 3, 3, 3}, {"2026-12-30", 2, 5, 5}, {"2026-11-30", 1, 6, 6},
        {"2026-12-31", 0, 6, 6}, {"2027-01-01", 1, 1, 1}, {"2026-12-31", 1, 2, 2},
    };
    SentTally tally;
    for (const Step& step : steps) {
        tally.Roll(step.today);
        tally.Add(step.add);
        EXPECT_EQ(tally.Day(), step.day) << step.today;
        EXPECT_EQ(tally.Month(), step.month) << step.today;
    }
    const SentTally kept = SentTally::FromText(tally.ToText());
    SentTally back = kept;
    // Rolling a restored tally to an earlier day must leave the text as it was, the stored date
    // included.
    back.Roll("2026-12-31");
    EXPECT_EQ(back.ToText(), kept.ToText()) << "a restart on the earlier day keeps the latest";
}

TEST(SentTally, HitCountsQueuedPartsAndMonthBeforeDay) {
    SentTally tally;
    tally.Roll("2026-12-18");
    tally.Add(4);
    // The first argument holds the daily and the monthly limit, the second the parts already
    // queued.
    EXPECT_EQ(tally.Hit({0, 0}, 100), LimitHit::None) << "0: no limit";
    EXPECT_EQ(tally.Hit({5, 0}), LimitHit::None);
    // A limit is hit once the sent and queued parts reach it: 4 of 5 leaves room, but 4 + 1 = 5
    // does not.
    EXPECT_EQ(tally.Hit({5, 0}, 1), LimitHit::Daily) << "a queued part counts";
    EXPECT_EQ(tally.Hit({4, 4}), LimitHit::Monthly) << "the longer wait is named";
}

TEST(SentTally, TextRoundTripAndBadTextIsAFreshTally) {
    SentTally tally;
    tally.Roll("2026-12-18");
    tally.Add(7);
    const SentTally back = SentTally::FromText(tally.ToText());
    EXPECT_EQ(back.Day(), 7);
    EXPECT_EQ(back.Month(), 7);
    // A missing count, a letter, a negative number and a date in another form. Each text is
    // dropped as a whole: in "2026-12-18;x;7" the readable 7 must not survive as the month's
    // count.
    for (const char* bad : {"", "2026-12-18;7", "2026-12-18;x;7", "2026-12-18;-1;7", "18.12;1;1"})
        EXPECT_EQ(SentTally::FromText(bad).Month(), 0) << bad;
}

// --- The outcome of a moved SMS ---

TEST(ListedSmsOutcomesMove, TheOutcomeNamesTheDeviceThatSentIt) {
    ListedSmsOutcomes outcomes;
    // The SMS has two parts, so its outcome is due only when the second one has been sent.
    outcomes.Expect(1, "7", "+48600100200", 2, false);
    // A failed move changes nothing, so the next one still finds the SMS on device 1.
    EXPECT_FALSE(outcomes.Move(3, "7", 2)) << "not on device 3";
    EXPECT_TRUE(outcomes.Move(1, "7", 2));
    EXPECT_EQ(outcomes.PartSent(1, "7", 40), std::nullopt) << "device 1 no longer has it";
    EXPECT_EQ(outcomes.PartSent(2, "7", 40), std::nullopt);
    // Both parts went out on device 2, and the outcome names that device and not the one first
    // expected.
    const auto sent = outcomes.PartSent(2, "7", 41);
    ASSERT_TRUE(sent);
    EXPECT_EQ(sent->device, 2);
    EXPECT_EQ(sent->status, "sent");
    // Kept across a restart with its new device.
    ListedSmsOutcomes kept;
    kept.Expect(1, "8", "+48600100200", 1, false);
    kept.Move(1, "8", 3);
    // The SMS has a single part, so the first sent part completes it. That works only if the text
    // kept device 3.
    EXPECT_EQ(ListedSmsOutcomes::FromText(kept.ToText()).PartSent(3, "8", 1)->device, 3);
}

} // namespace
} // namespace celloblip
