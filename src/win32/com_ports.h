#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <windows.h>

// Serial ports on Windows: their names as the system lists them, and the
// device path that opens them.
namespace celloblip::win32 {

/// The path CreateFile opens a port by: "COM1" to "COM9" also open by their
/// bare names, COM10 and above only as "\\.\COM10", so every port gets the
/// prefix (a name that has it already is kept).
std::wstring ComPortDevicePath(std::string_view portName);

/// The ports the drivers registered under HKLM\HARDWARE\DEVICEMAP\SERIALCOMM
/// (the values' data are the names: "COM3"), trimmed, in the registry's
/// order (the port list puts them in natural order with the extra ports).
/// Nothing when the key cannot be opened.
std::optional<std::vector<std::string>> SystemSerialPorts();

/// The same from another key (the tests' own).
std::optional<std::vector<std::string>> SerialPortsListedUnder(HKEY root,
                                                               const std::wstring& subkey);

} // namespace celloblip::win32
