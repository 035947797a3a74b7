#pragma once

#include "at_reader.h"

#include <functional>
#include <memory>
#include <string>

class QSerialPort;

namespace celloblip {

/// The AT trace: every byte written and read, with its direction and visible
/// line ends, as the debug messages of the logging category "celloblip.at".
/// Off by default; on while `on` (the modem log is kept) or by the logging
/// rules (QT_LOGGING_RULES="celloblip.at.debug=true").
void SetAtTrace(bool on);

/// Blocking serial port for one modem worker: open, 8N1 line parameters, reads
/// with silence limits and the AT command exchange. Every call runs on the
/// thread that created the object (the worker); nothing here throws.
///
/// Errors are kept as a code and a fixed text: 0 "OK", 9991..10003 for the
/// port's own conditions, anything else an operating-system error number.
class SerialPort {
public:
    /// Why the last OpenPort failed, in the terms an operator acts on.
    enum class OpenFailure { None, NoSuchPort, NoPermission, HeldByOther, Other };

    enum class StatusReason {
        SerialClose,
        Connect,
        CanRead,
        CanWrite,
        ReadCount,
        WriteCount,
        Wait
    };

    // Longest text kept while waiting for a line end; a device that streams
    // more without one gets error 9996 instead of unbounded memory.
    static constexpr std::size_t kMaxLineBuffer = 256 * 1024;
    static constexpr int kErrTimeout = 9997;
    static constexpr int kErrBufferExceeded = 9996;

    SerialPort();
    ~SerialPort();
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    /// Opens the port for this object alone: besides the exclusive mode of
    /// the line it holds a lock of the device file, so a port another program
    /// holds (locked or exclusive) fails with OpenFailure::HeldByOther.
    bool OpenPort(const std::string& portName);
    OpenFailure LastOpenFailure() const { return openFailure_; }
    /// 8 data bits, no parity, one stop bit, no flow control at the given speed.
    bool SetLineParams(int baud);
    /// Drops everything waiting in both directions, half-read text included.
    void DiscardPending();
    void ClosePort();
    bool IsOpen() const;

    /// Writes the bytes as they are, waiting at most DeadlockTimeout ms.
    bool SendText(const std::string& text);
    /// True when data is waiting or arrives within the time. A readable
    /// wakeFd (see WakeSignal) ends the wait early with false.
    bool WaitReadable(int ms, int wakeFd = -1);
    /// Sends command + CR and collects every reply line but the echo, each
    /// followed by CR LF, up to a final result (AtSucceeded for "OK") or a
    /// failed read; see Exchange.
    std::string AtExchange(const std::string& command);
    /// Sends command + CR and reads the reply through the reader (lines
    /// starting with an `expected` prefix are the reply's own) up to its final
    /// result, which is returned (kind None without one). Every event is
    /// added in order, the echo and unsolicited results included. AtTimeout is
    /// the silence limit; a device that keeps talking without a final result
    /// ends it after ExchangeLimit ms (or AtTimeout, when longer) with
    /// ErrorCode 9997. What follows the final result stays for later reads.
    FinalResult Exchange(const std::string& command, const std::vector<std::string>& expected,
                         std::vector<AtEvent>& events);
    /// Waits up to ms for bytes (none waited for when some are kept), then
    /// reads all that is there through the reader. False with ErrorCode
    /// 9997 when nothing came, another code when the port failed, 9996 for
    /// an overlong line (the line is dropped: what was read with it is in
    /// `events`, and the reader goes on in step with the device).
    bool ReadEvents(int ms, std::vector<AtEvent>& events);
    /// The reader of this port's text, which keeps a line that is half read
    /// between reads; a caller begins and ends its own command on it.
    AtReader& Reader() { return reader_; }

    int AtTimeout = 1000;
    /// While a call rings, the silence an exchange may keep at most: the
    /// call's hang-up waits for no command the device stopped answering.
    int CallSilenceMs = 2000;
    int ExchangeLimit = 30000;
    int DeadlockTimeout = 30000;
    bool AtSucceeded = false;
    int ErrorCode = 0;
    std::string ErrorText() const { return GetErrorDesc(ErrorCode); }
    static std::string GetErrorDesc(int code);

    std::function<void(StatusReason)> OnStatus;

private:
    bool FillBuffer(int ms);
    void Status(StatusReason reason) {
        if (OnStatus) OnStatus(reason);
    }
    void SetErrorFromPort();

    bool LockDevice(const std::string& portName);
    void UnlockDevice();

    std::unique_ptr<QSerialPort> port_;
    OpenFailure openFailure_ = OpenFailure::None;
    int lockFd_ = -1;
    // Bytes read from the port and not yet given to the reader (what follows
    // a final result waits here for the next read).
    std::string lineBuffer_;
    AtReader reader_;
};

} // namespace celloblip
