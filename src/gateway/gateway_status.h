#pragma once

#include "missed_calls.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The gateway seen from outside at one moment: each device's state, what
// waits in the outbox, the list's health. Plain data, so the views made of
// it (health answers, metrics, a status page) are pure functions.
namespace celloblip {

/// Ready: connected and working. Degraded: connected with a problem (kept
/// for the finer device states). Down: started but not connected. Off: not
/// started.
enum class DeviceState { Ready, Degraded, Down, Off };
inline constexpr std::array<DeviceState, 4> kDeviceStates = {
    DeviceState::Ready, DeviceState::Degraded, DeviceState::Down, DeviceState::Off};
std::string_view DeviceStateName(DeviceState state);

/// "ok": answering; "slow": three failed polls in a row, asked at the slow
/// pace; "error": the last poll failed; "off": no list script configured.
enum class ListState { Ok, Slow, Error, Off };
std::string_view ListStateName(ListState state);

struct DeviceView {
    int device = 0; // 1..3
    DeviceState state = DeviceState::Off;
    std::string cause; // UTF-8; empty while ready
    std::string port;
    std::string imei;
    int signal = -1;            // 0..100; -1 while unknown
    int waitingParts = 0;       // SMS parts in the device's send queue
    std::string model{};        // as the device names itself; empty until known
    std::string operatorName{}; // empty: not known
    int dailyLimit = 0;         // parts; 0: none
    int monthlyLimit = 0;
    int dayParts = 0; // parts counted against them
    int monthParts = 0;
    RingHistogram ringSeconds{}; // blips from the first ring to the hang-up
};

/// When a script last took a request (unix seconds; 0: not in this run).
struct ScriptSuccess {
    std::string script; // "forward", "blip", "report", "ussd", "webhook", "list"
    std::int64_t at = 0;
};

/// What the outbox keeps until its script accepts it.
struct OutboxView {
    int forwards = 0;
    int blips = 0;
    int outcomes = 0;
    std::chrono::seconds oldestAge{0}; // 0 when empty
    int events = 0;                    // for the event webhook
};

/// The state store: a gateway that cannot keep what it takes is not ready.
struct StoreView {
    bool works = true;
    std::string file;
    std::string cause; // UTF-8, with what to do; empty while it works
};

struct GatewayStatus {
    std::array<DeviceView, 3> devices;
    OutboxView outbox;
    ListState list = ListState::Off;
    StoreView store;
    int deadLetters = 0;
    std::vector<ScriptSuccess> scripts;
    /// True when the store works and at least one device is ready.
    bool Ready() const;
};

/// One SMS handed to the gateway by the local API.
struct ApiSms {
    std::string id;     // 1..64 of [A-Za-z0-9._-]
    int device = 0;     // 1..3, or 0 for the first connected one
    std::string number; // UTF-8, as given
    std::string text;   // UTF-8
    bool flash = false;
    bool polish = true;          // Polish letters kept (UCS-2 when needed) rather than folded
    std::int64_t ttl = 0;        // seconds it may wait from now; 0: for ever
    std::int64_t validUntil = 0; // unix seconds it may wait until; 0: for ever
    bool high = false;           // ahead of normal SMS waiting for its device
    std::int64_t sendAt = 0;     // unix seconds it is to be sent at; 0: now
};

struct ApiSmsResult {
    enum class Outcome {
        Queued,    // parts in the device's queue (or waiting for its connection)
        Duplicate, // the id was handled before: nothing sent
        Conflict,  // the id was handled before with another number or text
        NoDevice,  // the device is not started, or device 0 found none connected
        Refused,   // the device refused the SMS (reason), the id is spent
        NotKept,   // the id could not be kept on disk: nothing sent
    };
    Outcome outcome = Outcome::NoDevice;
    int parts = 0;
    std::string reason; // UTF-8
};

} // namespace celloblip
