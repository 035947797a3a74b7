#include "serial_port.h"

#include <QDeadlineTimer>
#include <QLoggingCategory>
#include <QSerialPort>

#include <algorithm>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace celloblip {

namespace {

// Debug messages off by default (only warnings on); the logging rules or
// SetAtTrace turn them on.
QLoggingCategory& AtCategory() {
    static QLoggingCategory category("celloblip.at", QtWarningMsg);
    return category;
}

const QLoggingCategory& lcAt() {
    return AtCategory();
}

// CR, LF and other control bytes made visible: a trace shows what the device
// really sent.
QByteArray Visible(const char* data, std::size_t size) {
    QByteArray out;
    out.reserve(static_cast<qsizetype>(size));
    for (std::size_t i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        if (c == '\r')
            out += "<CR>";
        else if (c == '\n')
            out += "<LF>";
        else if (c < 0x20 || c == 0x7F)
            out += "<" + QByteArray::number(c, 16).rightJustified(2, '0') + ">";
        else
            out += static_cast<char>(c);
    }
    return out;
}

constexpr int kErrPortOwned = 9991;
constexpr int kErrInUse = 9992;
constexpr int kErrWrongParameter = 9993;
constexpr int kErrNotConnected = 9994;
constexpr int kErrReadFailed = 9998;

struct ErrorTextRow {
    int code;
    const char* text;
};

constexpr ErrorTextRow kErrorTexts[] = {
    {0, "OK"},
    {9991, "Port owned by other process"},
    {9992, "Instance already in use"},
    {9993, "Wrong paramter at call"},
    {9994, "Instance not yet connected"},
    {9995, "No device answer detected"},
    {9996, "Maximal buffer length exceeded"},
    {9997, "Timeout during operation"},
    {9998, "Reading of data failed"},
    {9999, "Receive framing error"},
    {10000, "Receive Overrun Error"},
    {10001, "Receive Queue overflow"},
    {10002, "Receive Parity Error"},
    {10003, "Tranceive Queue is full"},
};

} // namespace

void SetAtTrace(bool on) {
    // What the logging rules chose at the start stays when the setting is off.
    static const bool byRules = AtCategory().isDebugEnabled();
    AtCategory().setEnabled(QtDebugMsg, byRules || on);
}

SerialPort::SerialPort() = default;
SerialPort::~SerialPort() {
    ClosePort();
}

std::string SerialPort::GetErrorDesc(int code) {
    for (const auto& row : kErrorTexts)
        if (row.code == code) return row.text;
    return std::strerror(code);
}

void SerialPort::SetErrorFromPort() {
    if (!port_) {
        ErrorCode = kErrNotConnected;
        return;
    }
    switch (port_->error()) {
    case QSerialPort::NoError:
        ErrorCode = 0;
        break;
    case QSerialPort::DeviceNotFoundError:
        ErrorCode = ENOENT;
        break;
    case QSerialPort::PermissionError:
        ErrorCode = kErrPortOwned;
        break;
    case QSerialPort::OpenError:
        ErrorCode = kErrInUse;
        break;
    case QSerialPort::NotOpenError:
        ErrorCode = kErrNotConnected;
        break;
    case QSerialPort::UnsupportedOperationError:
        ErrorCode = kErrWrongParameter;
        break;
    case QSerialPort::TimeoutError:
        ErrorCode = kErrTimeout;
        break;
    case QSerialPort::ReadError:
        ErrorCode = kErrReadFailed;
        break;
    // A device that vanished (USB unplugged, the far end of a pty closed).
    case QSerialPort::ResourceError:
        ErrorCode = EIO;
        break;
    case QSerialPort::WriteError:
        ErrorCode = EIO;
        break;
    default:
        ErrorCode = kErrReadFailed;
        break;
    }
}

bool SerialPort::OpenPort(const std::string& portName) {
    ErrorCode = 0;
    openFailure_ = OpenFailure::None;
    ClosePort();
    if (!LockDevice(portName)) return false;
    port_ = std::make_unique<QSerialPort>();
    port_->setPortName(QString::fromLocal8Bit(portName.c_str()));
    if (!port_->open(QIODevice::ReadWrite)) {
        const QSerialPort::SerialPortError error = port_->error();
        SetErrorFromPort();
        if (ErrorCode == 0) ErrorCode = kErrReadFailed;
        port_.reset();
        UnlockDevice();
        switch (error) {
        case QSerialPort::DeviceNotFoundError:
            openFailure_ = OpenFailure::NoSuchPort;
            break;
        // The device file itself opened (or cannot be tried here): what Qt
        // refuses is another program's lock file or exclusive line.
        case QSerialPort::PermissionError:
            openFailure_ = OpenFailure::HeldByOther;
            ErrorCode = kErrPortOwned;
            break;
        default:
            openFailure_ = OpenFailure::Other;
            break;
        }
        return false;
    }
    Status(StatusReason::Connect);
    return true;
}

// Opening the device file ourselves first tells a missing port, a missing
// permission and a port in exclusive use apart (Qt reports the last two
// alike), and does so before anything changes the line's settings. The
// descriptor keeps a lock for as long as the port is open: root ignores the
// exclusive mode of a line, a lock it cannot.
bool SerialPort::LockDevice(const std::string& portName) {
#ifdef Q_OS_UNIX
    // A listed port is a bare name ("ttyUSB0"), which Qt itself takes in /dev.
    const std::string path =
        portName.find('/') == std::string::npos ? "/dev/" + portName : portName;
    const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int error = errno;
        switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
        case ENOTDIR:
            openFailure_ = OpenFailure::NoSuchPort;
            ErrorCode = ENOENT;
            break;
        case EACCES:
        case EPERM:
        case EROFS:
            openFailure_ = OpenFailure::NoPermission;
            ErrorCode = EACCES;
            break;
        case EBUSY:
            openFailure_ = OpenFailure::HeldByOther;
            ErrorCode = kErrPortOwned;
            break;
        default:
            openFailure_ = OpenFailure::Other;
            ErrorCode = error;
            break;
        }
        return false;
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        openFailure_ = error == EWOULDBLOCK ? OpenFailure::HeldByOther : OpenFailure::Other;
        ErrorCode = error == EWOULDBLOCK ? kErrPortOwned : error;
        return false;
    }
    lockFd_ = fd;
#else
    (void)portName;
#endif
    return true;
}

void SerialPort::UnlockDevice() {
#ifdef Q_OS_UNIX
    if (lockFd_ >= 0) ::close(lockFd_); // closing releases the lock
#endif
    lockFd_ = -1;
}

bool SerialPort::SetLineParams(int baud) {
    ErrorCode = 0;
    if (!IsOpen()) {
        ErrorCode = kErrNotConnected;
        return false;
    }
    const bool ok =
        baud > 0 && port_->setBaudRate(baud) && port_->setDataBits(QSerialPort::Data8) &&
        port_->setParity(QSerialPort::NoParity) && port_->setStopBits(QSerialPort::OneStop) &&
        port_->setFlowControl(QSerialPort::NoFlowControl);
    if (!ok) {
        SetErrorFromPort();
        if (ErrorCode == 0) ErrorCode = kErrWrongParameter;
    }
    return ok;
}

void SerialPort::DiscardPending() {
    lineBuffer_.clear();
    reader_.Reset();
    if (IsOpen()) {
        port_->clear(QSerialPort::AllDirections);
        port_->readAll();
    }
}

void SerialPort::ClosePort() {
    if (!port_) {
        UnlockDevice();
        return;
    }
    port_->close();
    port_.reset();
    UnlockDevice();
    lineBuffer_.clear();
    reader_.Reset();
    Status(StatusReason::SerialClose);
}

bool SerialPort::IsOpen() const {
    return port_ && port_->isOpen();
}

bool SerialPort::SendText(const std::string& text) {
    ErrorCode = 0;
    if (!IsOpen()) {
        ErrorCode = kErrNotConnected;
        return false;
    }
    // A PIN or PUK is never written to the trace.
    if (text.starts_with("AT+CPIN=\""))
        qCDebug(lcAt).noquote() << port_->portName() << "--> AT+CPIN=\"****\"<CR>";
    else
        qCDebug(lcAt).noquote() << port_->portName() << "-->" << Visible(text.data(), text.size());
    if (port_->write(text.data(), static_cast<qint64>(text.size())) < 0) {
        SetErrorFromPort();
        return false;
    }
    QDeadlineTimer deadline(DeadlockTimeout);
    while (port_->bytesToWrite() > 0) {
        if (!port_->waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) {
            SetErrorFromPort();
            if (ErrorCode == 0 || ErrorCode == kErrTimeout) ErrorCode = kErrTimeout;
            return false;
        }
    }
    Status(StatusReason::WriteCount);
    return true;
}

// Waits up to ms for more bytes and appends them to the bytes not yet read.
bool SerialPort::FillBuffer(int ms) {
    if (!IsOpen()) {
        ErrorCode = kErrNotConnected;
        return false;
    }
    if (port_->bytesAvailable() <= 0) {
        if (!port_->waitForReadyRead(ms)) {
            SetErrorFromPort();
            if (ErrorCode == 0 || ErrorCode == kErrTimeout) ErrorCode = kErrTimeout;
            return false;
        }
    }
    const QByteArray data = port_->readAll();
    qCDebug(lcAt).noquote() << port_->portName() << "<--"
                            << Visible(data.constData(), static_cast<std::size_t>(data.size()));
    if (lineBuffer_.size() + static_cast<std::size_t>(data.size()) > kMaxLineBuffer) {
        lineBuffer_.clear();
        ErrorCode = kErrBufferExceeded;
        return false;
    }
    lineBuffer_.append(data.constData(), static_cast<std::size_t>(data.size()));
    Status(StatusReason::CanRead);
    Status(StatusReason::ReadCount);
    return true;
}

bool SerialPort::WaitReadable(int ms, int wakeFd) {
    ErrorCode = 0;
    if (!lineBuffer_.empty() || (IsOpen() && port_->bytesAvailable() > 0)) {
        Status(StatusReason::CanRead);
        return true;
    }
    if (!IsOpen()) {
        ErrorCode = kErrNotConnected;
        return false;
    }
#ifdef Q_OS_UNIX
    if (wakeFd >= 0 && ms > 0) {
        // The port and the wake signal together; Qt then reads what the port
        // has (or finds what became of the device) without waiting.
        pollfd fds[2] = {{static_cast<int>(port_->handle()), POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const QDeadlineTimer deadline(ms);
        int ready = 0;
        do {
            ready = ::poll(fds, 2, static_cast<int>(deadline.remainingTime()));
        } while (ready < 0 && errno == EINTR);
        if (ready == 0) return false;
        if (ready > 0 && fds[0].revents == 0) return false; // woken: work is queued
        ms = 0;
    }
#endif
    if (port_->waitForReadyRead(ms)) {
        Status(StatusReason::CanRead);
        return true;
    }
    SetErrorFromPort();
    // A plain time-out is no error for this question; a vanished device is.
    if (ErrorCode == kErrTimeout) ErrorCode = 0;
    return false;
}

bool SerialPort::ReadEvents(int ms, std::vector<AtEvent>& events) {
    ErrorCode = 0;
    if (lineBuffer_.empty() && !FillBuffer(ms)) return false;
    if (IsOpen() && port_->bytesAvailable() > 0 && !FillBuffer(0)) return false;
    const std::size_t before = events.size();
    lineBuffer_.erase(0, reader_.Feed(lineBuffer_, events));
    for (std::size_t i = before; i < events.size(); ++i)
        if (events[i].kind == AtEvent::Kind::Overflow) {
            ErrorCode = kErrBufferExceeded;
            return false;
        }
    return true;
}

FinalResult SerialPort::Exchange(const std::string& command,
                                 const std::vector<std::string>& expected,
                                 std::vector<AtEvent>& events) {
    // AtTimeout is the silence the reply may keep; unasked lines are not the
    // reply, so they do not extend it. This one bounds the whole exchange.
    const QDeadlineTimer deadline(std::max(ExchangeLimit, AtTimeout));
    QDeadlineTimer silence(AtTimeout);
    FinalResult final;
    reader_.Begin(command, expected);
    if (SendText(command + "\r")) {
        bool dropped = false;
        bool ringing = false;
        while (final.kind == AtFinal::None) {
            const std::size_t first = events.size();
            const int wait = static_cast<int>(std::max<qint64>(0, silence.remainingTime()));
            const bool read = ReadEvents(wait, events);
            bool replied = false, startedAgain = false;
            for (std::size_t i = first; i < events.size(); ++i) {
                const AtEvent& event = events[i];
                if (event.kind == AtEvent::Kind::Final) final = event.final;
                if (event.kind != AtEvent::Kind::Unsolicited) {
                    replied = true;
                    continue;
                }
                startedAgain = startedAgain || (event.result && event.result->boot);
                ringing = ringing || (event.result && event.result->call);
            }
            // A device that says it is starting up has forgotten the command.
            if (startedAgain && final.kind == AtFinal::None) {
                ErrorCode = kErrTimeout;
                break;
            }
            // A call does not wait long for a command the device stopped answering.
            const int limit = ringing ? std::min(AtTimeout, CallSilenceMs) : AtTimeout;
            if (replied)
                silence.setRemainingTime(limit);
            else if (silence.remainingTime() > limit)
                silence.setRemainingTime(limit);
            // An overlong line is dropped, the reply goes on: its final
            // result must be read here, or the next command would take it
            // for its own and every reply after it would be one behind.
            dropped = dropped || (!read && ErrorCode == kErrBufferExceeded);
            if (!read && ErrorCode != kErrBufferExceeded) break;
            if (final.kind == AtFinal::None && (deadline.hasExpired() || silence.hasExpired())) {
                ErrorCode = kErrTimeout;
                break;
            }
        }
        // Without its final result the reply is lost to the dropped line.
        if (dropped && final.kind == AtFinal::None && ErrorCode == kErrTimeout)
            ErrorCode = kErrBufferExceeded;
    }
    reader_.End();
    return final;
}

std::string SerialPort::AtExchange(const std::string& command) {
    std::vector<AtEvent> events;
    AtSucceeded = Exchange(command, {}, events).Succeeded();
    std::string result;
    for (const AtEvent& event : events)
        if (event.kind != AtEvent::Kind::Echo) result += event.Text();
    return result;
}

} // namespace celloblip
