#pragma once

#include <cstdint>
#include <optional>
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

/// A received SMS or status report as OnNewSMS hands it out, carried from the
/// worker to the main thread with the event.
struct ReceivedSms {
    std::string pdu;
    std::string text; // code page 1250
    /// The whole text where the 8-bit one lost characters; else it widened.
    std::u16string text16;
    std::string telNr;
    std::string recipient;
    std::string timeStamp; // empty when the PDU's was unreadable
    bool isUdh = false;
    bool statusReport = false;
    /// Read from a memory it is deleted from once handed over.
    bool stored = false;
    TUDHinfo udh;
};

/// One SMS part's outcome as OnAfterSend hands it out.
struct SentPartOutcome {
    std::string marker;
    std::string nrTel;
    std::string text;
    std::u16string text16; // whole for a 16-bit part; otherwise `text` widened
    int status = 0;        // 1 sent, 0 failed, -1 unknown (see TOxGSM::SendStatusUnknown)
    int reference = -1;
    int partNr = 1;
    int total = 1;
    bool waitReport = false;
};

/// Signal or battery as one reading gives it (OnCheckSignalPower).
struct SignalPowerReading {
    int signal = 0; // percent; -1 with a battery reading
    bool acPower = false;
    int battery = -1; // percent; -1 with a signal reading
    std::string kind; // "ANT" or "BAT"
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

/// Why a connected device cannot do its job, most pressing first: the first
/// one active is the device's health. Raised by the set-up (the SIM), the
/// supervision polls (the network, the port) and the send step.
enum class DeviceProblem {
    SimPukNeeded,  // the SIM wants its PUK: never guessed
    SimPinRefused, // the PIN set was refused: not entered again
    SimPinNeeded,  // the SIM is locked and no PIN is set
    SimFailure,    // no SIM, or one that does not answer
    NotAnswering,  // the port is open but "AT" gets no answer
    NotRegistered, // no network ("AT+CREG?")
    NoSignal,      // registered, but no signal to send with
    SendsRefused,  // several sends in a row refused
};
inline constexpr int kDeviceProblemCount = 8;

/// The device's health as the component last learnt it: the most pressing
/// problem active and its cause in the operator's words (code page 1250),
/// or none.
struct DeviceHealth {
    std::optional<DeviceProblem> problem;
    std::string cause;
    bool Fine() const { return !problem; }
    bool operator==(const DeviceHealth&) const = default;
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
