#pragma once

#include "oxgsm_types.h"

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Watching a connected device's network and answers, and deciding when its
// radio is reset: pure, so the worker only feeds it readings and acts.
namespace celloblip {

/// What "AT+CREG?" says (TS 27.007 7.2 <stat>).
enum class NetworkRegistration {
    NotRegistered, // 0: not registered, not searching
    Registered,    // 1 home, 5 roaming
    Searching,     // 2
    Denied,        // 3
    Unknown,       // 4, or a value no standard gives
};

/// The <stat> of a "+CREG:" line in a reply: the read form "<n>,<stat>[,...]"
/// or the unsolicited "<stat>[,...]"; none when the reply holds no such line.
std::optional<NetworkRegistration> RegistrationOf(std::string_view reply);

/// Whether a "+CSQ:" reply says there is no signal (<rssi> 99: not known or
/// not detectable); none when the reply holds no such line.
std::optional<bool> NoSignalOf(std::string_view reply);

/// The cause of a network problem in the operator's words, with what to do
/// and, with `resetComing`, that the radio will be reset (code page 1250).
std::string NetworkProblemCause(DeviceProblem problem, NetworkRegistration registration,
                                bool resetComing);
/// The cause of a device that answers no "AT" (code page 1250).
std::string NotAnsweringCause();

/// When a radio reset is due: `resetAfter` after the problem began, then every
/// `repeatEvery` while it lasts. A zero `resetAfter` never resets.
struct RadioResetPolicy {
    std::chrono::seconds resetAfter{60};
    std::chrono::seconds repeatEvery{300};
};

using SupervisionClock = std::chrono::steady_clock;

/// True when a reset is due at `now` for a problem active since
/// `degradedSince` (none: no problem), the last reset made at `lastReset`.
bool RadioResetDue(const RadioResetPolicy& policy,
                   std::optional<SupervisionClock::time_point> degradedSince,
                   std::optional<SupervisionClock::time_point> lastReset,
                   SupervisionClock::time_point now);

/// The network side of one connection: the last readings, the problem they
/// make, and the resets made for it.
class NetworkSupervisor {
public:
    explicit NetworkSupervisor(RadioResetPolicy policy = {}) : policy_(policy) {}

    /// Readings; each returns true when the network problem changed with it.
    bool Registration(NetworkRegistration registration, SupervisionClock::time_point now);
    bool Signal(bool none, SupervisionClock::time_point now);
    /// The device refused a send for want of a network (+CMS ERROR: 331):
    /// not registered until "AT+CREG?" says otherwise.
    bool SendRefusedForNetwork(SupervisionClock::time_point now);

    /// NotRegistered before NoSignal; none when the network is fine.
    std::optional<DeviceProblem> Problem() const;
    NetworkRegistration LastRegistration() const { return registration_; }
    /// Sends wait while the device has no network: they would be refused.
    bool HoldsSends() const { return Problem().has_value(); }
    /// True (once per reset) when the radio is to be reset now.
    bool TakeResetDue(SupervisionClock::time_point now);
    /// How long the problem has lasted at `now`.
    std::chrono::seconds Lasting(SupervisionClock::time_point now) const;

private:
    bool Changed(std::optional<DeviceProblem> before, SupervisionClock::time_point now);

    RadioResetPolicy policy_;
    NetworkRegistration registration_ = NetworkRegistration::Registered;
    bool noSignal_ = false;
    std::optional<SupervisionClock::time_point> since_;
    std::optional<SupervisionClock::time_point> lastReset_;
};

/// Counts the supervision polls in a row that got no answer at all.
class SilenceCounter {
public:
    static constexpr int kLimit = 3;
    /// A poll timed out; true when that makes kLimit in a row.
    bool Silent() { return ++silent_ == kLimit; }
    /// The device answered something: the count starts again.
    void Answered() { silent_ = 0; }
    int Count() const { return silent_; }

private:
    int silent_ = 0;
};

} // namespace celloblip
