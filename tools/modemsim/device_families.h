#pragma once

#include "modem_types.h"

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The device families people plug into a gateway, as data: one row per
// family, one engine (ModemBehaviour) for all of them.
namespace celloblip::modemsim {

struct DeviceFamily {
    const char* key;         // the family=... value
    const char* description; // for --help
    // Identity: AT+CGMI, AT+CGMM, AT+CGMR and the ATI text ("\n" between lines).
    const char* manufacturer;
    const char* model;
    const char* revision;
    const char* ati;
    // Set-up answers: the "AT+CNMI=?" reply, what a refused value gets, the
    // values offered but refused, and the optional commands the family lacks.
    const char* cnmiTest;
    const char* cmerTest; // the "AT+CMER=?" line, nullptr for the common one
    const char* cnmiError;
    std::vector<std::pair<int, int>> cnmiRefused;
    std::vector<Feature> missing;
    // Memories and listing headers.
    std::vector<Memory> memories;
    int firstIndex;
    AlphaField alphaField;
    // Calls.
    const char* clipTail;
    bool extendedRingAtPowerUp;
    std::vector<std::string> ringEndLines;
    std::vector<std::string> callEndLines;
    std::vector<std::string> hangUpLines;
    // Power: boot lines and where a restart happens.
    std::vector<std::string> bootLines;
    bool restartsOnLine;
    // Vendor noise.
    std::vector<std::string> noise;
};

// All families, the default ("e173") first.
const std::vector<DeviceFamily>& DeviceFamilies();
// The family with this key, or nullptr.
const DeviceFamily* FindDeviceFamily(std::string_view key);
// Puts the family's behaviour and identity into the configuration; the
// settings that are no family's (SIM, timing, capacities, books) stay.
void ApplyDeviceFamily(ModemConfig& config, const DeviceFamily& family);
// "  key   description" lines for --help.
std::string DeviceFamilyHelp();

} // namespace celloblip::modemsim
