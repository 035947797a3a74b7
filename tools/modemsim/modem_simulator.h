#pragma once

// A simulated GSM modem on a pseudo-terminal, for tests and the demo.
//
// The simulator opens a pty and points a symlink of your choosing at its slave;
// open that path like any serial port (QSerialPort::setPortName(link)). The
// device speaks V.250 framing (command + CR in; echo, then CR LF text CR LF
// out) with the TS 27.007 / 27.005 PDU-mode commands a gateway uses: identity
// (ATI, ATI0..4, +CGMI/+CGMM/+CGMR/+CGSN), the feature probes (+CNMI=?,
// +CMMS=?, +CLIP=?, +CIND?, +CMER=?, +CBC=?, +CSQ=?, +CMGF=?), set-up
// (&F, Z, E0/E1, +CMGF=0, +CNMI, +CLIP, +CMER, +CMMS), memories (+CPMS,
// +CPBS, +CPBR), stored SMS (+CMGL, +CMGR, +CMGD), sending (+CMGS with the
// "> " prompt and Ctrl-Z, ESC cancels) and calls (ATD...;, ATA, ATH, +CHUP).
//
//     using namespace celloblip::modemsim;
//     ModemConfig config;
//     config.probe(Feature::Clip).supported = false;     // ERROR to AT+CLIP=?
//     ModemSimulator modem(dir + "/cello1", config);     // plugged in at once
//     ... the gateway's worker opens dir + "/cello1" ...
//     ASSERT_TRUE(modem.waitForCommand("AT+CNMI=", 5s));  // set-up reached CNMI
//     modem.incomingCall("+48601234567");                // RING, +CLIP, +CIEV
//     ASSERT_TRUE(modem.waitForCommand("ATH", 5s));
//     modem.injectSms(pduHex);                           // routed by AT+CNMI
//     modem.failCommand("AT+CMGS", {Failure::Kind::CmsError, 500});
//     modem.unplug(); ... modem.replug();
//     modem.replug(dir + "/ttyUSB7");                    // back on another port
//
// Everything is thread-safe; the device runs on its own thread. Waits take a
// deadline and return false when it passes; there is nothing to sleep for.
//
// Behaviour worth knowing:
// - Power-up (construction, replug) and AT&F/ATZ: echo on, AT+CNMI=0,0,0,0,0
//   (new SMS stored silently in "SM"), AT+CMER indications off, AT+CLIP=0.
//   Stored SMS, phone books and the +CMGS reference survive a replug.
// - Unsolicited results are written only between whole answers; while the
//   PDU of AT+CMGS is being typed they are held back and follow it.
// - AT+CPMS=<mem1>[,<mem2>[,<mem3>]] sets only the memories given; new SMS
//   and status reports go to <mem3> ("SM" unless set). +CMGL/+CMGR/+CMGD use
//   <mem1>.
// - AT+CMGS=n checks the PDU (hex, TPDU length == n, an SMS-SUBMIT) and
//   answers +CMS ERROR: 304 when it is wrong; otherwise "+CMGS: ref" and OK
//   after config.sendDelay (input typed meanwhile waits, as on a busy modem).
//   When the SUBMIT asks for a status report (TP-SRR), one follows after
//   config.statusReportDelay: +CDS with <ds>=1, else stored (announced by
//   +CDSI with <ds>=2).
// - Failures (failCommand) match the start of the command line in any letter
//   case. For AT+CMGS the prompt still comes and ERROR, +CMS/+CME ERROR,
//   Silence and Slow apply to the answer after the PDU; NoPrompt gives neither
//   prompt nor answer.
// - Calls (+CIEV with AT+CMER=...,2 or 1 as 4th value): incoming "+CIEV: 3,1",
//   then "RING" (and "+CLIP: "number",145,,,,0" after AT+CLIP=1; 129 for a
//   national number; "",128,,,,1 when withheld) every config.ringInterval;
//   ATD<number>; gives OK, "+CIEV: 3,2", then after config.alertDelay
//   "+CIEV: 3,3"; ATH/AT+CHUP give OK then "+CIEV: 3,0" (or "+CIEV: 1,0"
//   for an answered call).
// - With no terminal on the slave, whatever the modem says is lost, as on a
//   serial line nobody listens to; terminalAttached() tells the state. The
//   simulator sees a terminal open the port within about 20 ms: inject calls
//   and messages after waitForTerminal(true) or after a waitForCommand(...).
// - AT+CNMI <mode> is accepted and shown but indications always go out at
//   once; <bm> and <bfr> are accepted and ignored.
// - To wait for the next of a repeated command:
//   waitForCommand("AT+CSQ", 5s, commandCount("AT+CSQ") + 1).
// - Unplug closes the pty master and removes the link. A QSerialPort that has
//   the port open then reads end of file: waitForReadyRead() and
//   waitForBytesWritten() return false and error() is QSerialPort::ReadError
//   (errorString() is a stale errno text); errorOccurred(ReadError) is
//   emitted; the port stays isOpen() until closed. Opening the link while
//   unplugged fails with DeviceNotFoundError. Replug makes a new pty behind
//   the same link, to be opened again.
// - A pty has no modem control lines: QSerialPort::setDataTerminalReady(),
//   setRequestToSend() and pinoutSignals() fail there with
//   UnsupportedOperationError ("Inappropriate ioctl for device"); baud rate,
//   data bits, parity, flow control, clear() and flush() work.
// - QSerialPort takes a lock file named after the port's full path: two
//   simulators need different link paths (a temporary folder per test), and
//   a port must be closed before the same path is opened again.
// - The radio: "AT+CREG?" gives "+CREG: 0,<stat>" from config.registration
//   (1 registered, 2 searching, 3 denied). loseRegistration() makes a loss
//   that only a radio reset ends ("AT+CFUN=0", or "=4", then "AT+CFUN=1";
//   with config.radioOffRefused "=0" gets +CME ERROR: 4). While the radio is
//   off "AT+CREG?" says 0 and "AT+CSQ" 99,99; while not registered AT+CMGS
//   gets +CMS ERROR: 331 at once.
// - stopAnswering(): every line is taken (and counted) but nothing answers,
//   echo included, until the terminal opens the port again or
//   resumeAnswering().
// - "AT+CFUN=1,1" is answered OK, then the device reboots: the pty and the
//   link go, and after config.rebootDelay it is back, in power-up state with
//   the same IMEI, on config.rebootLinkPath (its link when empty). Every
//   line ever received stays in received(): commandCount("AT+CFUN=1,1")
//   tells whether a reboot was asked. A family that restarts on its line
//   (config.restartsOnLine, a serial board) keeps its port instead, as
//   restart() does.
// - Device families (device_families.h): ApplyDeviceFamily(config, ...)
//   before the simulator is made gives that device's answers and shapes;
//   the default is the "e173" stick with the project's own identity texts.
// - AT+CNMI= values outside the "AT+CNMI=?" offer, or in
//   config.cnmiRefused, get config.cnmiError.

#include "modem_types.h"
#include "sim_card.h"

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace celloblip::modemsim {

class ModemBehaviour;
class PtyPort;

class ModemSimulator {
public:
    // Creates the pty and the link and switches the device on. Throws
    // std::system_error when the pty or the link cannot be made, or when
    // `linkPath` exists as anything but a symlink.
    explicit ModemSimulator(std::string linkPath, ModemConfig config = {});
    // Switches off: the link is removed and the pty closed.
    ~ModemSimulator();
    ModemSimulator(const ModemSimulator&) = delete;
    ModemSimulator& operator=(const ModemSimulator&) = delete;

    // ---- the device ----
    // Where the device is plugged in (or was, while unplugged).
    std::string linkPath() const;
    // When the simulator was made; the transcript counts from here.
    Clock::time_point startTime() const { return started_; }
    // The pty slave behind the link; empty while unplugged.
    std::string slavePath() const;
    // The device goes away: link removed, pty closed, volatile state lost.
    void unplug();
    // A fresh pty behind the same link, in power-up state. Throws like the
    // constructor. Does nothing when plugged.
    void replug();
    // The same device plugged in elsewhere: a fresh pty behind `linkPath`
    // (the old link is gone), as a USB modem that comes back as another
    // ttyUSBn. Unplugs first when plugged. Throws like the constructor.
    void replug(std::string linkPath);
    bool plugged() const;
    // A terminal holds the slave open (as far as the pty shows it).
    bool terminalAttached() const;

    // ---- the network and the line ----
    // An incoming call from `number` ("" for a withheld number). False when a
    // call is already there or the device is unplugged.
    // `clip` overrides the family's caller-ID timing: a bare "RING" (or
    // "+CRING") first, "+CLIP" only from the second ring on, or never.
    bool incomingCall(std::string number = {}, std::optional<ClipTiming> clip = std::nullopt);
    // The far end answers our outgoing call / hangs up any call.
    bool remoteAnswer();
    bool remoteHangUp();
    // A new SMS, PDU in modem form (service-centre field first, "00" for
    // none). Routed by AT+CNMI <mt>: 2 delivers "+CMT: ,len" and the PDU; 1
    // (and 3) stores it and announces "+CMTI: "mem",index"; 0 stores it
    // silently. With a `memory` it is stored there and announced by "+CMTI"
    // whatever <mt> (but 0) says, as a class 2 SMS is. Throws
    // std::invalid_argument for text that is not such a PDU.
    Delivery injectSms(std::string_view pduHex, std::optional<Memory> memory = std::nullopt);
    // Several parts, one after the other.
    std::vector<Delivery> injectSms(const std::vector<std::string>& parts);
    // A status report PDU, routed by AT+CNMI <ds> (1: "+CDS: len" and PDU).
    Delivery injectStatusReport(std::string_view pduHex);
    // A message already in a memory before the test starts; no indication.
    std::optional<int> storeSms(Memory memory, std::string_view pduHex,
                                SmsStatus status = SmsStatus::ReceivedUnread);
    // Bytes sent as they are between two answers: garbage, NUL bytes, a huge
    // line without an end.
    void writeRaw(std::string bytes);
    // Commands whose line starts with `prefix` (any case) fail as described.
    void failCommand(std::string prefix, Failure failure);
    void clearFailures();
    // The device restarts by itself: on its open line (the port stays; deaf
    // for config.rebootDelay, then power-up state, echo on, and the family's
    // boot lines), or off the bus (the port goes and comes back after
    // config.rebootDelay, as on "AT+CFUN=1,1"). Own: the family's way.
    // False while unplugged.
    bool restart(RestartKind kind = RestartKind::Own);
    // True while a restart on the line keeps the device deaf.
    bool booting() const;
    // Answers to commands beginning with `prefix` (any case) get `line` as
    // one more information line, until clearExtraLines().
    void addExtraLine(std::string prefix, std::string line);
    void clearExtraLines();
    // How a stored message shows in "+CMGL"/"+CMGR" answers (EntryFault);
    // `once`: only the next time it is shown. False when no such message.
    bool setEntryFault(Memory memory, int index, EntryFault fault, bool once = false);
    // The family's vendor noise lines, `rounds` times, between two answers.
    void sayNoise(int rounds = 1);
    // The network is lost (searching or denied) until a radio reset.
    void loseRegistration(Registration as = Registration::Searching);
    // The device takes lines but answers none, until the port is opened
    // again or resumeAnswering().
    void stopAnswering();
    void resumeAnswering();
    bool answering() const;
    // What "AT+CREG?" says now; the AT+CFUN <fun> value.
    Registration registration() const;
    int radioMode() const;
    // Changes the configuration of the running device (texts, probes,
    // battery, signal, delays, capacities).
    void updateConfig(const std::function<void(ModemConfig&)>& change);

    // ---- what happened ----
    ModemConfig config() const;
    CallState callState() const;
    bool echo() const;
    std::vector<int> cnmi() const; // <mode>,<mt>,<bm>,<ds>,<bfr>
    bool indicatorEvents() const;  // AT+CMER switched +CIEV on
    bool callerIdentification() const;
    int keepLink() const; // the AT+CMMS value
    SimCard sim() const;  // the SIM's lock and attempts left
    std::vector<StoredSms> storedMessages(Memory memory) const;
    // Everything the modem received, with time stamps.
    std::vector<ReceivedEntry> received() const;
    // Command lines only, as typed.
    std::vector<std::string> receivedCommands() const;
    // How many command lines began with `prefix` (any case).
    std::size_t commandCount(std::string_view prefix) const;
    std::vector<SentPdu> sentPdus() const;
    // Both directions with visible line ends, one entry per line:
    // "[   1.234] --> AT+CSQ<CR>", "[   1.235] <-- <CR><LF>+CSQ: 15,99...".
    std::string transcript() const;

    // ---- waiting, each with a deadline; true when the condition came ----
    // Until `count` command lines beginning with `prefix` have been received.
    bool waitForCommand(std::string_view prefix, Milliseconds timeout, std::size_t count = 1) const;
    bool waitForSentPdus(std::size_t count, Milliseconds timeout) const;
    bool waitForCallState(CallState state, Milliseconds timeout) const;
    bool waitForTerminal(bool attached, Milliseconds timeout) const;
    // Until `condition` (which may call this object's getters) holds.
    bool waitUntil(const std::function<bool()>& condition, Milliseconds timeout) const;

    // Called on the device thread for every transcript entry (the program
    // prints them). Set it before the traffic you want to see.
    void setEventListener(std::function<void(const std::string&)> listener);

private:
    void run();
    void wake();
    void changed(); // under the lock: wake the device thread and the waiters
    void exchange(short revents, Clock::time_point now);
    void probeTerminal(Clock::time_point now);
    void detach(Clock::time_point now);
    // "AT+CFUN=1,1": the port goes once the answer is out, and comes back later.
    void rebootStep(Clock::time_point now);
    void plugIn(std::string linkPath, Clock::time_point now);

    std::string linkPath_; // guarded by mutex_
    const Clock::time_point started_;
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::uint64_t generation_ = 0;
    std::unique_ptr<ModemBehaviour> behaviour_;
    std::unique_ptr<PtyPort> port_;
    bool attached_ = false;
    std::optional<Clock::time_point> dropAt_; // "AT+CFUN=1,1": when the port goes
    std::optional<Clock::time_point> replugAt_;
    std::string outBuffer_;
    std::function<void(const std::string&)> listener_;
    int wakeFd_ = -1;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace celloblip::modemsim
