/*
 * Checks, with plain strings and made-up times, how modem replies become network readings, when a
 * lasting problem makes a radio reset due, what the cause text tells the user and when unanswered
 * polls count as silence. Parsing and the reset rule are tested as tables of input and result.
 * NetworkSupervisor and SilenceCounter keep state between calls, so their tests are sequences in
 * which each step relies on the ones before it. Times are passed in as offsets from a fixed start,
 * so nothing here waits.
 */
#include "cp1250.h"
#include "radio_supervision.h"

#include <gtest/gtest.h>

#include <optional>

namespace celloblip {
namespace {

using namespace std::chrono_literals;
using Time = SupervisionClock::time_point;

TEST(RadioSupervision, RegistrationAndSignalAreReadFromTheirReplies) {
    const struct {
        const char* reply;
        // Empty means the reply holds no readable status, which differs from Unknown, the result
        // for status 4. With two numbers the status is the second; the unsolicited form has it
        // first.
        std::optional<NetworkRegistration> registration;
    } registrations[] = {
        {"\r\n+CREG: 0,1\r\n\r\nOK\r\n", NetworkRegistration::Registered},
        {"+CREG: 0,5", NetworkRegistration::Registered}, // roaming
        {"+CREG: 0,2", NetworkRegistration::Searching},
        {"+CREG: 0,3", NetworkRegistration::Denied},
        {"+CREG: 0,0", NetworkRegistration::NotRegistered},
        {"+CREG: 0,4", NetworkRegistration::Unknown},
        {"+CREG: 2,1,\"00C3\",\"A1B2\"", NetworkRegistration::Registered}, // with location
        {"+CREG: 3", NetworkRegistration::Denied},                         // unsolicited form
        {"+CREG: 0,", std::nullopt},
        {"+CREG:", std::nullopt},
        {"OK", std::nullopt},
    };
    for (const auto& row : registrations)
        EXPECT_EQ(RegistrationOf(row.reply), row.registration) << row.reply;

    const struct {
        const char* reply;
        // True means no signal, false a signal, and empty that the reply gave no reading, so a
        // failed query is not taken for a lost network.
        std::optional<bool> none;
    } signals[] = {{"\r\n+CSQ: 15,99\r\n\r\nOK\r\n", false},
                   {"+CSQ: 99,99", true},
                   {"+CSQ: 0,0", false}, // weakest, but a signal
                   {"+CSQ: x,99", std::nullopt},
                   {"ERROR", std::nullopt}};
    for (const auto& row : signals)
        EXPECT_EQ(NoSignalOf(row.reply), row.none) << row.reply;
}

// Both limits are inclusive: a problem from t0 is due at 60 s, and after a reset at 60 s again at
// 60 + 300 = 360 s.
TEST(RadioSupervision, ResetIsDueAfterItsTimeThenEveryRepeat) {
    const Time t0{};
    const RadioResetPolicy policy{60s, 300s};
    const struct {
        const char* name;
        RadioResetPolicy policy;
        // A reset older than the problem does not delay it: with since at 100 s and lastReset at
        // 50 s, 160 s is due, though just 110 s after that reset.
        std::optional<Time> since, lastReset;
        Time now;
        bool due;
    } rows[] = {
        {"no problem", policy, std::nullopt, std::nullopt, t0 + 1000s, false},
        {"problem too young", policy, t0, std::nullopt, t0 + 59s, false},
        {"problem old enough", policy, t0, std::nullopt, t0 + 60s, true},
        {"reset made lately", policy, t0, t0 + 60s, t0 + 359s, false},
        {"repeat is due", policy, t0, t0 + 60s, t0 + 360s, true},
        {"reset of an earlier problem", policy, t0 + 100s, t0 + 50s, t0 + 160s, true},
        {"zero never resets", {0s, 300s}, t0, std::nullopt, t0 + 10000s, false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(RadioResetDue(row.policy, row.since, row.lastReset, row.now), row.due)
            << row.name;
}

// The readings as the polls bring them: a problem begins once, the worse
// one wins, a reset is taken once and the end of the problem forgets it.
TEST(RadioSupervision, SupervisorFollowsTheReadings) {
    const Time t0{};
    NetworkSupervisor network({10s, 300s});
    // The result tells whether Problem() changed, not whether there is one.
    EXPECT_FALSE(network.Registration(NetworkRegistration::Registered, t0));
    EXPECT_FALSE(network.Problem());

    EXPECT_TRUE(network.Signal(true, t0));
    EXPECT_EQ(network.Problem(), DeviceProblem::NoSignal);
    EXPECT_TRUE(network.HoldsSends());
    EXPECT_TRUE(network.Registration(NetworkRegistration::Searching, t0 + 5s));
    EXPECT_EQ(network.Problem(), DeviceProblem::NotRegistered);
    EXPECT_FALSE(network.Registration(NetworkRegistration::Denied, t0 + 6s)) << "same problem";
    // The problem counts from its first reading, whichever it was.
    EXPECT_FALSE(network.TakeResetDue(t0 + 9s));
    EXPECT_TRUE(network.TakeResetDue(t0 + 10s));
    EXPECT_FALSE(network.TakeResetDue(t0 + 11s)) << "taken once";
    // Counted from t0, not from the reset taken at 10 s, which would give 2 s.
    EXPECT_EQ(network.Lasting(t0 + 12s), 12s);

    EXPECT_TRUE(network.Registration(NetworkRegistration::Registered, t0 + 20s));
    EXPECT_EQ(network.Problem(), DeviceProblem::NoSignal) << "the signal is still gone";
    EXPECT_TRUE(network.Signal(false, t0 + 21s));
    EXPECT_FALSE(network.HoldsSends());
    EXPECT_FALSE(network.TakeResetDue(t0 + 1000s));

    // A send refused for want of a network stands until the poll says otherwise.
    EXPECT_TRUE(network.SendRefusedForNetwork(t0 + 1001s));
    // The problem starts at 1001 s, so 1010 s is 9 s into it and 1011 s reaches the 10 s limit.
    EXPECT_FALSE(network.TakeResetDue(t0 + 1010s)) << "a new problem waits its own time";
    EXPECT_TRUE(network.TakeResetDue(t0 + 1011s));
}

// The cause says what to do, and that a reset comes only where one will.
TEST(RadioSupervision, CauseSaysWhatToDoAndWhetherTheRadioWillBeReset) {
    const struct {
        DeviceProblem problem;
        NetworkRegistration registration;
        const char* advice;
    } rows[] = {
        {DeviceProblem::NotRegistered, NetworkRegistration::Searching, "sprawdź antenę i zasięg"},
        {DeviceProblem::NotRegistered, NetworkRegistration::Denied, "sprawdź u operatora"},
        {DeviceProblem::NotRegistered, NetworkRegistration::NotRegistered, "sprawdź kartę SIM"},
        {DeviceProblem::NoSignal, NetworkRegistration::Registered, "brak sygnału sieci"},
    };
    for (const auto& row : rows) {
        for (const bool resetComing : {false, true}) {
            // The cause is CP1250 text; unconverted, its Polish letters would not match the UTF-8
            // advice.
            const std::string cause =
                Cp1250ToUtf8(NetworkProblemCause(row.problem, row.registration, resetComing));
            EXPECT_NE(cause.find(row.advice), std::string::npos) << cause;
            EXPECT_EQ(cause.find("zostanie zrestartowane") != std::string::npos, resetComing)
                << cause;
        }
    }
}

TEST(RadioSupervision, SilenceCountsThreePollsInARow) {
    // Silent() both counts a poll and gives the verdict, so an extra call shifts the result.
    // Answered() starts the count again, so the third call after it is the first to give true.
    SilenceCounter silence;
    EXPECT_FALSE(silence.Silent());
    EXPECT_FALSE(silence.Silent());
    silence.Answered();
    EXPECT_FALSE(silence.Silent());
    EXPECT_FALSE(silence.Silent());
    EXPECT_TRUE(silence.Silent());
}

} // namespace
} // namespace celloblip
