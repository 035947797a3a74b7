/*
 * Opens a serial port, sets its line parameters and moves bytes through it with blocking calls.
 * Open hands out a device only once the line settings are accepted; the object owns the handle and
 * closes it when destroyed. Write loops until all its bytes are out, and Read sets its own time
 * limit before each read.
 */
#include "serial_device.h"

#include "com_ports.h"
#include "win32_text.h"

namespace celloblip::win32 {

SerialOpenFailure SerialOpenFailureOf(unsigned long error) {
    switch (error) {
    case ERROR_SUCCESS:
        return SerialOpenFailure::None;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return SerialOpenFailure::NoSuchPort;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return SerialOpenFailure::HeldByOther;
    default:
        return SerialOpenFailure::Other;
    }
}

std::unique_ptr<SerialDevice> SerialDevice::Open(std::string_view portName, unsigned long baudRate,
                                                 SerialOpenFailure* failure, std::string* reason) {
    // Both out pointers may be null. The error code comes in as an argument, so it is read before
    // the device is destroyed and CloseHandle can change the last error.
    auto fail = [&](DWORD error) {
        if (failure) *failure = SerialOpenFailureOf(error);
        if (reason) *reason = ErrorText(error);
        return std::unique_ptr<SerialDevice>();
    };
    const HANDLE handle =
        CreateFileW(ComPortDevicePath(portName).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(GetLastError());
    // From here the device owns the handle, so each failing return below closes the port.
    std::unique_ptr<SerialDevice> device(new SerialDevice(handle));
    DCB line{};
    line.DCBlength = sizeof line;
    // Starts from the port's present settings: fields not set below keep their values.
    if (!GetCommState(handle, &line)) return fail(GetLastError());
    line.BaudRate = baudRate;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fBinary = TRUE;
    line.fParity = FALSE;
    // No flow control: phones and modems answer AT without RTS/CTS, and DTR
    // on tells them a terminal is there.
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fNull = FALSE;
    line.fAbortOnError = FALSE;
    if (!SetCommState(handle, &line)) return fail(GetLastError());
    // Drops bytes queued before this point, so that the first Read does not take them for an
    // answer.
    PurgeComm(handle, PURGE_RXCLEAR | PURGE_TXCLEAR);
    if (failure) *failure = SerialOpenFailure::None;
    return device;
}

SerialDevice::~SerialDevice() {
    CloseHandle(handle_);
}

bool SerialDevice::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        // A write may take only a part: after 3 of 5 bytes the last 2 go in the next round. A
        // write of 0 bytes counts as failure, or the loop could run for ever.
        if (!WriteFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                       nullptr) ||
            written == 0)
            return false;
        bytes.remove_prefix(written);
    }
    return true;
}

std::optional<std::string> SerialDevice::Read(std::size_t most, unsigned long timeoutMs) {
    // MAXDWORD, MAXDWORD, limit: return at once with what is there, else at
    // the first byte, else empty at the limit.
    COMMTIMEOUTS limits{};
    limits.ReadIntervalTimeout = MAXDWORD;
    limits.ReadTotalTimeoutMultiplier = MAXDWORD;
    limits.ReadTotalTimeoutConstant = timeoutMs;
    if (!SetCommTimeouts(handle_, &limits)) return std::nullopt;
    std::string bytes(most, '\0');
    DWORD got = 0;
    if (!ReadFile(handle_, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr))
        return std::nullopt;
    // A timeout is a successful read of 0 bytes, so it gives an empty string and not nothing.
    bytes.resize(got);
    return bytes;
}

} // namespace celloblip::win32
