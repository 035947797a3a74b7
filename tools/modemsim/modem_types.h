#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The configuration and the value types of the simulated GSM modem.
namespace celloblip::modemsim {

using Clock = std::chrono::steady_clock;
using Milliseconds = std::chrono::milliseconds;

// Optional features a gateway probes for. A feature that is not supported
// answers ERROR to its probe and to every form of its command.
enum class Feature { Cnmi, Cmms, Clip, Cind, Cmer, Cbc, Csq, Cmgf };
inline constexpr std::size_t kFeatureCount = 8;

// The probe command of a feature ("AT+CNMI=?", "AT+CIND?", ...).
const char* ProbeCommand(Feature feature);

// How a feature answers its probe: the reply lines before OK ("" for a bare
// OK), or ERROR when not supported. For AT+CIND? an empty text means the
// current indicator values.
struct ProbeReply {
    bool supported = true;
    std::string text;
};

// The two message memories: the SIM and the phone itself.
enum class Memory { SM, ME };
const char* MemoryName(Memory memory); // "SM" or "ME"

// TS 27.005 <stat> values in PDU mode.
enum class SmsStatus { ReceivedUnread = 0, ReceivedRead = 1, StoredUnsent = 2, StoredSent = 3 };

// A message slot of a memory. Status reports are stored like messages.
struct StoredSms {
    int index = 0;
    SmsStatus status = SmsStatus::ReceivedUnread;
    std::string pdu; // modem form: service-centre field, then the TPDU, in hex
};

// A phone-book entry; the name is code page 1250 text and goes out as UCS-2 hex.
struct Contact {
    std::string number;
    std::string name;
};

struct PhoneBook {
    int total = 250;
    int numberLength = 40;
    int textLength = 14;
    std::map<int, Contact> entries;
};

// Call progress as the +CIEV "callsetup" (3) and "call" (1) indicators show it.
enum class CallState { Idle, IncomingRinging, Dialling, Alerting, Active };
const char* CallStateName(CallState state);

// What "AT+CREG?" says about the network (TS 27.007 7.2 <stat>).
enum class Registration { NotRegistered = 0, Registered = 1, Searching = 2, Denied = 3 };
const char* RegistrationName(Registration registration);

// How a "+CMGL:"/"+CMGR:" header writes its empty <alpha> before the length:
// "1,0,,23", "1,0,23" or "1,0,\"\",23".
enum class AlphaField { Empty, Absent, Quoted };

// When "+CLIP" follows the rings of a call (with AT+CLIP=1): with every ring,
// only from the second ring on, or never.
enum class ClipTiming { EveryRing, FromSecondRing, Never };

// How a stored message shows in a listing or read when something is wrong
// with it: its PDU line lost on the wire, a slot the device lists as empty
// (length 0, no PDU), or a PDU line that is not hex.
enum class EntryFault { None, LostPdu, EmptySlot, NotHex };

// How the device restarts by itself: the family's own way, on the open line
// (a serial board: the port stays) or off the bus (USB: the port goes).
enum class RestartKind { Own, Line, Bus };

// Everything a test may want to change about the device. The defaults are a
// plain GSM phone that supports every probed feature.
struct ModemConfig {
    std::string manufacturer = "CelloSim";
    std::string model = "CS-900";
    std::string revision = "CS900_11.05.2";
    std::string imei = "356938035643809";
    // ATI and ATI0..ATI4; "ATI" uses key -1. Missing keys answer the model.
    std::map<int, std::string> identification = {
        {-1, "CelloSim CS-900"}, {0, "CelloSim CS-900 GSM 900/1800"},
        {1, "CS900_11.05.2"},    {2, "OK"},
        {3, "CS-900"},           {4, "CelloSim"}};
    std::string ownNumber;                          // AT+CNUM; empty: no entry
    std::string serviceCentre = "+48601000310";     // written into status reports
    std::array<ProbeReply, kFeatureCount> probes{}; // indexed by Feature
    std::string battery = "0,85";                   // AT+CBC values
    std::string signal = "15,99";                   // AT+CSQ values
    int simCapacity = 20;
    int phoneCapacity = 40;
    PhoneBook simBook;
    PhoneBook phoneBook{500, 40, 20, {}};
    Milliseconds sendDelay{200};         // network time for one AT+CMGS part
    Milliseconds statusReportDelay{300}; // after the +CMGS answer
    int reportStatus = 0;                // TP-ST of generated reports (0: delivered)
    Milliseconds ringInterval{3000};     // between RING bursts of an incoming call
    Milliseconds alertDelay{1000};       // ATD: dialling until the far end rings
    int firstReference = 1;              // first +CMGS reference
    // The SIM: its PIN ("" for none: never locked), its PUK and the PIN
    // attempts it starts with (0: it wants the PUK already).
    std::string simPin;
    std::string simPuk = "12345678";
    int pinAttempts = 3;
    // The network's answer to any USSD code, code page 1250 ("": the
    // network refuses it, "+CUSD: 4"), and how long it takes.
    std::string ussdAnswer = "Stan konta: 12,34 PLN";
    Milliseconds ussdDelay{300};
    std::string charset = "GSM"; // AT+CSCS at power-up and after AT&F
    // An SMS that finds its memory full is announced with an unsolicited
    // "+CMS ERROR: 322", as some modems do.
    bool memoryFullError = false;
    // The network while the radio is on ("AT+CFUN=1"). A loss made with
    // ModemSimulator::loseRegistration is apart from it: a radio reset ends that.
    Registration registration = Registration::Registered;
    // "AT+CFUN=0" answers +CME ERROR: 4, as on modems that only know "=4".
    bool radioOffRefused = false;
    // "AT+CFUN=1,1" reboots: the pty goes, and after rebootDelay the device
    // comes back (same IMEI) on rebootLinkPath, or on its link when empty.
    std::string rebootLinkPath;
    Milliseconds rebootDelay{1000};

    // The device family these values came from (device_families.h); the
    // defaults below are the "e173" stick's.
    std::string family = "e173";
    // The final result of an "AT+CNMI=" value that the "=?" answer does not
    // offer, or that is offered but refused: (field 0..4, value) pairs.
    std::string cnmiError = "ERROR";
    std::vector<std::pair<int, int>> cnmiRefused;
    // The memories AT+CPMS offers, and the index of the first slot.
    std::vector<Memory> memories{Memory::SM, Memory::ME};
    int firstIndex = 1;
    AlphaField alphaField = AlphaField::Empty;
    // What follows "+CLIP: "number",type": the TS 27.007 optional fields
    // ending with the CLI validity ("0"; "1" for a withheld number), or "".
    std::string clipTail = ",,,,0";
    ClipTiming clipTiming = ClipTiming::EveryRing;
    bool extendedRingAtPowerUp = false; // AT+CRC=1 from power-up: "+CRING: VOICE"
    // Lines when a call ends: the caller gives up while it rings, the far
    // end ends a connected or outgoing call, after ATH/AT+CHUP's OK.
    std::vector<std::string> ringEndLines;
    std::vector<std::string> callEndLines{"NO CARRIER"};
    std::vector<std::string> hangUpLines;
    // Said after a power-up, one every bootLineInterval.
    std::vector<std::string> bootLines;
    Milliseconds bootLineInterval{100};
    // A serial board restarts on its open line; a USB device drops off the bus.
    bool restartsOnLine = false;
    // Unsolicited lines of the vendor that a gateway must ignore: said on
    // the "noise" command, and every noiseInterval when it is not zero.
    std::vector<std::string> noise;
    Milliseconds noiseInterval{0};

    ModemConfig();
    ProbeReply& probe(Feature feature) { return probes[static_cast<std::size_t>(feature)]; }
    const ProbeReply& probe(Feature feature) const {
        return probes[static_cast<std::size_t>(feature)];
    }
};

// A command failure to inject.
struct Failure {
    enum class Kind {
        Error,    // "ERROR"
        CmsError, // "+CMS ERROR: code"
        CmeError, // "+CME ERROR: code"
        Silence,  // no answer at all
        Slow,     // the normal answer, `delay` late
        NoPrompt, // AT+CMGS only: no "> " prompt and no answer
    };
    Kind kind = Kind::Error;
    int code = 0;
    Milliseconds delay{0};
    int times = 1; // how many matching commands fail; kAlways for every one
    static constexpr int kAlways = -1;
};

// One thing the modem received: a command line or the PDU typed after a prompt.
struct ReceivedEntry {
    enum class Kind { Command, Pdu, CancelledPdu };
    Clock::time_point time;
    Kind kind = Kind::Command;
    std::string text; // the command as typed (without CR), or the PDU hex
};

// A PDU given to AT+CMGS and what the modem did with it.
struct SentPdu {
    Clock::time_point time;
    int declaredLength = 0; // the AT+CMGS=n value
    std::string pdu;
    std::optional<int> reference; // the +CMGS reference, when the send succeeded
};

// Where an injected SMS went.
struct Delivery {
    bool direct = false; // +CMT (not stored)
    bool stored = false; // false: memory full, the message was lost
    Memory memory = Memory::SM;
    int index = 0;
};

} // namespace celloblip::modemsim
