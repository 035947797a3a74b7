/*
 * Lists serial ports from the string values of a registry key, and turns a port name into the path
 * that opens it. Listed names get no prefix; it is added on the way to opening.
 */
#include "com_ports.h"

#include "registry.h"
#include "win32_text.h"

namespace celloblip::win32 {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    // " COM3 " has its first character at 1 and its last at 4, so 4 are kept.
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

std::wstring ComPortDevicePath(std::string_view portName) {
    if (portName.substr(0, kDevicePrefix.size()) == kDevicePrefix) return Wide(portName);
    return Wide(std::string(kDevicePrefix) + std::string(portName));
}

std::optional<std::vector<std::string>> SystemSerialPorts() {
    return SerialPortsListedUnder(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
}

std::optional<std::vector<std::string>> SerialPortsListedUnder(HKEY root,
                                                               const std::wstring& subkey) {
    const auto values = ReadStringValues(root, subkey);
    // No key and no ports are different answers: nothing here, an empty list below.
    if (!values) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& value : *values)
        if (std::string name = Trimmed(Utf8(value.data)); !name.empty())
            names.push_back(std::move(name));
    return names;
}

} // namespace celloblip::win32
