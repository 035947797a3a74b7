#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <windows.h>

// A serial port opened the Windows way: by its device path (the only way to
// COM10 and above), without sharing, so that a port another program holds is
// refused rather than shared, at 8N1 and the given speed, with reads that
// wait at most a time limit. The Windows side of the modem's serial layer.
namespace celloblip::win32 {

/// Why a port did not open, in the terms the modem's serial layer reports.
enum class SerialOpenFailure { None, NoSuchPort, HeldByOther, Other };

/// The kind of a CreateFile error on a port: Windows answers "access
/// denied" for a port another program has open.
SerialOpenFailure SerialOpenFailureOf(unsigned long error);

class SerialDevice {
public:
    /// The open port, or nothing with the kind and the system's text.
    static std::unique_ptr<SerialDevice> Open(std::string_view portName, unsigned long baudRate,
                                              SerialOpenFailure* failure, std::string* reason);
    ~SerialDevice();
    SerialDevice(const SerialDevice&) = delete;
    SerialDevice& operator=(const SerialDevice&) = delete;

    /// Writes all of `bytes`; false when the port refused some.
    bool Write(std::string_view bytes);

    /// What arrived, at most `most` bytes, as soon as there is something or
    /// after `timeoutMs` of silence (then empty). Nothing on an error (the
    /// device was unplugged).
    std::optional<std::string> Read(std::size_t most, unsigned long timeoutMs);

private:
    explicit SerialDevice(HANDLE handle) : handle_(handle) {}
    HANDLE handle_;
};

} // namespace celloblip::win32
