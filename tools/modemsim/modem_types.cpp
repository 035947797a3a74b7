/*
 * Supplies the simulated modem's default replies and the display words for its memories, call
 * states and network states. One table pairs each probe command with its default answer, which
 * ProbeCommand and the ModemConfig constructor read by the same index.
 */
#include "modem_types.h"

#include "device_families.h"

namespace celloblip::modemsim {
namespace {

// A row is found by casting a Feature to an index, so a new feature needs its enumerator,
// kFeatureCount and a row at the same position. A missing row would hold null pointers, which the
// constructor cannot turn into strings.
struct FeatureInfo {
    const char* probe;
    const char* defaultReply;
};

// Probe commands and the replies of a common GSM phone, in Feature order.
constexpr FeatureInfo kFeatures[kFeatureCount] = {
    {"AT+CNMI=?", "+CNMI: (0-2),(0-3),(0,2),(0-2),(0,1)"},
    {"AT+CMMS=?", "+CMMS: (0-2)"},
    {"AT+CLIP=?", "+CLIP: (0,1)"},
    {"AT+CIND?", ""}, // the current indicator values
    {"AT+CMER=?", "+CMER: (0-3),(0),(0),(0-2),(0,1)"},
    {"AT+CBC=?", "+CBC: (0-3),(0-100)"},
    {"AT+CSQ=?", "+CSQ: (0-31,99),(0-7,99)"},
    {"AT+CMGF=?", "+CMGF: (0)"},
};

} // namespace

const char* ProbeCommand(Feature feature) {
    return kFeatures[static_cast<int>(feature)].probe;
}

const char* MemoryName(Memory memory) {
    return memory == Memory::SM ? "SM" : "ME";
}

const char* CallStateName(CallState state) {
    switch (state) {
    case CallState::Idle:
        return "idle";
    case CallState::IncomingRinging:
        return "incoming";
    case CallState::Dialling:
        return "dialling";
    case CallState::Alerting:
        return "alerting";
    case CallState::Active:
        return "active";
    }
    // Reached only by a value outside the enumerators, as each named state returns above.
    return "?";
}

const char* RegistrationName(Registration registration) {
    switch (registration) {
    case Registration::NotRegistered:
        return "not registered";
    case Registration::Registered:
        return "registered";
    case Registration::Searching:
        return "searching";
    case Registration::Denied:
        return "denied";
    }
    return "?";
}

ModemConfig::ModemConfig() {
    // The member defaults are already set when this body runs, so it replaces the empty probe
    // texts.
    for (std::size_t i = 0; i < kFeatureCount; ++i)
        probes[i] = ProbeReply{true, kFeatures[i].defaultReply};
    simBook.entries = {{1, {"+48601234567", "Anna"}}, {2, {"501222333", "Biuro"}}};
    // The stick's noise is said only when asked for, so the default has it.
    noise = DeviceFamilies().front().noise;
}

} // namespace celloblip::modemsim
