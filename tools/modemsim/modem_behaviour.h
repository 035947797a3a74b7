#pragma once

#include "modem_types.h"
#include "sim_card.h"
#include "sms_memory.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The modem itself, without any port: bytes from the line go in, whole
// answers and unsolicited results come out, timed events run when the owner
// advances the clock. Not thread-safe; ModemSimulator serialises all calls.
namespace celloblip::modemsim {

class ModemBehaviour {
public:
    explicit ModemBehaviour(ModemConfig config, Clock::time_point now);

    // ---- the line ----
    // Bytes typed by the terminal (the gateway).
    void receive(std::string_view bytes, Clock::time_point now);
    // Runs the timed events that are due.
    void advance(Clock::time_point now);
    std::optional<Clock::time_point> nextDeadline() const;
    // Bytes to send to the terminal: only whole answers and whole unsolicited
    // results, so unsolicited text never splits an answer line.
    std::string takeOutput();
    // Switch-on state, also used when the device goes off: echo on,
    // indications off, no call, nothing pending or timed (but the vendor's
    // periodic noise). Stored messages, phone books and the message
    // reference are kept.
    void powerUp(Clock::time_point now);
    // The family's boot lines, one every config.bootLineInterval from now.
    void startBoot(Clock::time_point now);
    // A restart on the open line (a serial board): power-up state at once,
    // deaf for config.rebootDelay, then the boot lines.
    void restartOnLine(Clock::time_point now);

    // ---- the network and the user ----
    // An incoming call; an empty number is a withheld one. False while a call
    // exists. `clip` overrides the family's caller-ID timing for this call.
    bool incomingCall(std::string number, Clock::time_point now,
                      std::optional<ClipTiming> clip = std::nullopt);
    // The far end answers an outgoing call, or hangs up any call.
    bool remoteAnswer(Clock::time_point now);
    bool remoteHangUp(Clock::time_point now);
    // A new SMS from the network, routed by the current AT+CNMI <mt>.
    // Throws std::invalid_argument when the PDU is not a modem-form PDU.
    Delivery injectSms(std::string_view pduHex, std::optional<Memory> memory,
                       Clock::time_point now);
    // A status report from the network, routed by the current AT+CNMI <ds>.
    Delivery injectStatusReport(std::string_view pduHex, Clock::time_point now);
    // Puts a message straight into a memory, without any indication.
    std::optional<int> storeSms(Memory memory, std::string_view pduHex, SmsStatus status);
    // Bytes sent as they are, between two answers.
    void writeRaw(std::string bytes, Clock::time_point now);
    // Makes commands that begin with `prefix` (any letter case) fail.
    void addFailure(std::string prefix, Failure failure);
    void clearFailures() { failures_.clear(); }
    // Answers to commands that begin with `prefix` get `line` as one more
    // information line (an identity text that itself says "OK").
    void addExtraLine(std::string prefix, std::string line);
    void clearExtraLines() { extraLines_.clear(); }
    // How the stored message at `index` of `memory` shows in listings and
    // reads; `once`: only the next time. False when there is no such message.
    bool setEntryFault(Memory memory, int index, EntryFault fault, bool once);
    // The family's vendor noise, `rounds` times.
    void sayNoise(int rounds, Clock::time_point now);
    // The radio: a registration loss that only a radio reset ends ("AT+CFUN=0"
    // or "=4", then "=1"), a device that stops answering, a reboot asked by
    // "AT+CFUN=1,1" (the owner drops the port when rebootRequested() says so).
    void loseRegistration(Registration as, Clock::time_point now);
    void stopAnswering(Clock::time_point now);
    void resumeAnswering(Clock::time_point now);
    bool answering() const { return !silent_; }
    // What "AT+CREG?" says now.
    Registration registration() const;
    int radioMode() const { return radioMode_; }
    // True once after "AT+CFUN=1,1" was answered.
    bool takeRebootRequest() { return std::exchange(rebootRequested_, false); }
    // Notes an event of the device itself (plugging) in the transcript.
    void note(std::string_view text, Clock::time_point now);

    // ---- state for tests ----
    ModemConfig& config() { return config_; }
    const ModemConfig& config() const { return config_; }
    // Applies capacity, numbering and noise changes made through config().
    void applyConfig(Clock::time_point now);
    bool booting() const { return booting_; }
    CallState callState() const { return call_; }
    bool echo() const { return echo_; }
    const std::vector<int>& cnmi() const { return cnmi_; }
    bool indicatorEvents() const { return cmer_[0] != 0 && cmer_[3] != 0; }
    bool callerIdentification() const { return clip_ != 0; }
    int keepLink() const { return cmms_; }
    const SimCard& sim() const { return sim_; }
    const std::string& charset() const { return charset_; }
    std::vector<StoredSms> storedMessages(Memory memory) const;
    const std::vector<ReceivedEntry>& received() const { return received_; }
    const std::vector<SentPdu>& sentPdus() const { return sent_; }
    // The traffic in both directions, one entry per chunk, with visible line ends.
    const std::deque<std::string>& transcript() const { return transcript_; }
    // Transcript entries added since the last call (for the program's event lines).
    std::vector<std::string> takeEvents();

    // What a command line looks like once split (AT<name><form><args>).
    struct Command {
        enum class Form { Exec, Read, Test, Set };
        std::string line; // as typed
        std::string name; // "", "E", "I", "&F", "+CMGL" ...
        Form form = Form::Exec;
        std::string args; // after "=" for Set; the rest for basic commands
    };

    // An answer: information lines, a final result, and unsolicited results
    // that the action itself causes and that follow the final result.
    // A PDU in modem form with its TPDU length.
    struct CheckedPdu {
        std::string hex;
        int length = 0;
    };

    struct Reply {
        std::vector<std::string> lines;
        std::string final = "OK";
        std::vector<std::string> followUps;
    };

private:
    using Handler = Reply (ModemBehaviour::*)(const Command&, Clock::time_point);
    struct HandlerEntry {
        const char* name;
        Handler handler;
    };
    static const HandlerEntry kHandlers[];

    struct Timer {
        Clock::time_point at;
        std::uint64_t id;
        std::function<void(Clock::time_point)> action;
    };
    struct PendingSend {
        int length = 0;
        std::optional<Failure> failure;
    };
    struct FailureRule {
        std::string prefix;
        Failure failure;
    };
    struct ExtraLine {
        std::string prefix; // upper case
        std::string line;
    };
    struct FaultRule {
        EntryFault fault = EntryFault::None;
        bool once = false;
    };

    void processInput(Clock::time_point now);
    void handleLine(const std::string& line, Clock::time_point now);
    void handlePdu(const std::string& pdu, Clock::time_point now);
    void cancelPdu(Clock::time_point now);
    std::optional<Failure> takeFailure(std::string_view upperLine);
    void startSend(const Command& command, std::optional<Failure> failure, Clock::time_point now);
    Reply dispatch(const Command& command, Clock::time_point now);
    Reply withExtraLines(Reply reply, std::string_view upperLine) const;

    void emit(std::string bytes, Clock::time_point now);
    void emitReply(const Reply& reply, Clock::time_point now);
    void emitUrc(std::string_view text, Clock::time_point now);
    void answerLater(Reply reply, Milliseconds delay, Clock::time_point now);
    std::uint64_t schedule(Clock::time_point at, std::function<void(Clock::time_point)> action);
    void cancelTimer(std::uint64_t& id);
    void record(ReceivedEntry::Kind kind, std::string text, Clock::time_point now);
    void log(std::string entry, Clock::time_point now);

    // An incoming PDU as an unsolicited "<header><length>" and PDU line.
    Delivery deliverDirectly(const char* header, const CheckedPdu& pdu, Clock::time_point now);
    // An incoming PDU stored in `where`; `announcement` ("+CMTI", "+CDSI")
    // says where it went, nullptr for nothing.
    Delivery storeIncoming(const CheckedPdu& pdu, Memory where, const char* announcement,
                           Clock::time_point now);
    void resetSettings();
    // Moves the call to a new state; returns the +CIEV results that show it.
    std::vector<std::string> changeCall(CallState to);
    void ring(Clock::time_point now);
    std::string clipLine() const;
    void armNoise(Clock::time_point now);
    // The "+CMGL:"/"+CMGR:" lines of one stored message, faults applied.
    std::vector<std::string> entryLines(Memory where, const StoredSms& sms, bool listing);
    // Whether the device refuses the fields given in `args` (their values as
    // set in `values`): not in the feature's "=?" offer, or in `refusedValues`
    // as (field, value).
    bool refused(Feature feature, std::string_view args, const std::vector<int>& values,
                 const std::vector<std::pair<int, int>>& refusedValues) const;
    SmsMemory& memory(Memory which) { return memories_[static_cast<int>(which)]; }
    const SmsMemory& memory(Memory which) const { return memories_[static_cast<int>(which)]; }
    PhoneBook& book() { return selectedBook_ == Memory::SM ? config_.simBook : config_.phoneBook; }
    std::optional<Reply> gate(Feature feature, const Command& command) const;
    void scheduleStatusReport(std::string recipientField, int reference, Milliseconds delay,
                              Clock::time_point now);

    // Command handlers, one per command name (kHandlers).
    Reply onAttention(const Command&, Clock::time_point);
    Reply onEcho(const Command&, Clock::time_point);
    Reply onReset(const Command&, Clock::time_point);
    Reply onIdentify(const Command&, Clock::time_point);
    Reply onIdentityText(const Command&, Clock::time_point);
    Reply onOwnNumber(const Command&, Clock::time_point);
    Reply onHangUp(const Command&, Clock::time_point);
    Reply onAnswer(const Command&, Clock::time_point);
    Reply onDial(const Command&, Clock::time_point);
    Reply onCnmi(const Command&, Clock::time_point);
    Reply onCmms(const Command&, Clock::time_point);
    Reply onClip(const Command&, Clock::time_point);
    Reply onCind(const Command&, Clock::time_point);
    Reply onCmer(const Command&, Clock::time_point);
    Reply onCbc(const Command&, Clock::time_point);
    Reply onCsq(const Command&, Clock::time_point);
    Reply onCmgf(const Command&, Clock::time_point);
    Reply onCpms(const Command&, Clock::time_point);
    Reply onCpbs(const Command&, Clock::time_point);
    Reply onCpbr(const Command&, Clock::time_point);
    Reply onCmgl(const Command&, Clock::time_point);
    Reply onCmgr(const Command&, Clock::time_point);
    Reply onCmgd(const Command&, Clock::time_point);
    Reply onTestOnly(const Command&, Clock::time_point);
    Reply onAcceptAny(const Command&, Clock::time_point);
    Reply onNetworkInfo(const Command&, Clock::time_point);
    Reply onCpin(const Command&, Clock::time_point);
    Reply onCpinr(const Command&, Clock::time_point);
    Reply onCscs(const Command&, Clock::time_point);
    Reply onCusd(const Command&, Clock::time_point);
    Reply onCrc(const Command&, Clock::time_point);
    // The "+CIEV" of the "smsfull" indicator when it changes with this store
    // or deletion; nothing without indications.
    std::vector<std::string> smsFullChange(bool wasFull, Memory which) const;
    Reply onRadio(const Command&, Clock::time_point); // AT+CFUN (modem_radio.cpp)

    ModemConfig config_;
    Clock::time_point start_;
    std::array<SmsMemory, 2> memories_;

    // Input side.
    std::string pendingInput_; // bytes not yet looked at (kept while busy)
    std::string lineBuffer_;   // the command or PDU being typed
    bool lineOverflow_ = false;
    bool pduMode_ = false; // after the "> " prompt, until Ctrl-Z or ESC
    PendingSend pendingSend_;
    bool busy_ = false; // an answer is on its way; later input waits
    std::string output_;
    std::vector<std::string> deferredUrcs_; // held while the PDU is typed

    // Settings that a power-up, AT&F and ATZ reset.
    bool echo_ = true;
    std::vector<int> cnmi_;
    std::vector<int> cmer_;
    int clip_ = 0;
    int crc_ = 0; // AT+CRC: rings as "+CRING: VOICE"
    int cmms_ = 0;
    std::array<Memory, 3> smsMemories_{}; // AT+CPMS <mem1>, <mem2>, <mem3>
    Memory selectedBook_ = Memory::SM;
    std::string charset_;

    // The SIM, new whenever the configured PIN or attempts change.
    SimCard sim_;
    std::string configuredPin_;
    int configuredAttempts_ = 0;

    // Calls.
    CallState call_ = CallState::Idle;
    std::string callerNumber_;
    ClipTiming callClip_ = ClipTiming::EveryRing;
    int rings_ = 0;
    std::uint64_t ringTimer_ = 0;
    std::uint64_t alertTimer_ = 0;

    // The radio (modem_radio.cpp); a power-up ends all of it.
    int radioMode_ = 1;        // AT+CFUN <fun>
    bool radioWasOff_ = false; // "=0" or "=4" since the loss: "=1" ends it
    std::optional<Registration> lostRegistration_;
    bool silent_ = false;
    bool rebootRequested_ = false;
    bool booting_ = false; // restarting on the line: deaf until the boot lines
    std::uint64_t noiseTimer_ = 0;
    std::size_t nextNoise_ = 0;

    int nextReference_;
    std::vector<FailureRule> failures_;
    std::vector<ExtraLine> extraLines_;
    std::map<std::pair<Memory, int>, FaultRule> faults_;
    std::vector<Timer> timers_;
    std::uint64_t nextTimerId_ = 1;

    std::vector<ReceivedEntry> received_;
    std::vector<SentPdu> sent_;
    std::deque<std::string> transcript_;
    std::vector<std::string> events_;
};

} // namespace celloblip::modemsim
