#pragma once

#include <cstdint>
#include <string>

namespace celloblip {

class TOxGSM;

enum class TCallStatus { inCall = 0, outCall = 1, connectCall = 2, noCall = 3, connectedCall = 4 };

/// Concatenation and status-report figures handed out with OnNewSMS.
struct TUDHinfo {
    int32_t aRef = 0;
    int32_t aTot = 0;
    int32_t aNum = 0;
    int32_t Delivered = 0;
    int32_t Status = 0;
};

/// One optional device feature: whether the probe succeeded, the command to
/// send for it and, for CNMI, CLIP and CMMS, the parameter digits chosen.
struct TCapability {
    bool Usable = false;
    std::string Command;
    std::string Digits;
};

struct TCapabilityTable {
    TCapability CapCNMI, CapCLIP, CapCBC, CapCSQ, CapCMMS, CapCIND, CapCMER, CapCMGF;
};

/// Why the last connection attempt of a device failed, in the terms an
/// operator acts on (raised with OnConnectFailure).
enum class TConnectProblem {
    None,
    NoSuchPort,   // the port's device file does not exist
    NoPermission, // the user may not open it
    PortBusy,     // another program holds it (locked or in exclusive use)
    PortError,    // the port failed to open for another reason (Detail)
    NoAnswer,     // nothing answered "AT"
    NoPduMode,    // the device refused SMS PDU mode
    SetupStep,    // a set-up command failed (Step)
};

struct TConnectFailure {
    TConnectProblem Problem = TConnectProblem::None;
    std::string Port;
    /// The set-up command that failed (SetupStep, NoPduMode).
    std::string Step;
    /// The port layer's own text (PortError).
    std::string Detail;
};

/// Identity and memory figures of the device, filled at each connection.
struct TPhone {
    TOxGSM* Owner = nullptr;
    std::string Manufacturer; // at most 50 characters
    std::string Model;        // at most 50
    std::string Revision;     // at most 100
    std::string IMEI;         // at most 50
    std::string AddOnInfo;
    int32_t SIMSmsTotal = 0;
    int32_t SIMSmsUsed = 0;
    int32_t SIMBookTotal = 0;
    int32_t SIMBookUsed = 0;
    int32_t SIMNumberLength = 0;
    int32_t SIMTextLength = 0;
    int32_t PhoneSmsTotal = 0;
    int32_t PhoneSmsUsed = 0;
    int32_t PhoneBookTotal = 0;
    int32_t PhoneBookUsed = 0;
    int32_t PhoneNumberLength = 0;
    int32_t PhoneTextLength = 0;
};

} // namespace celloblip
