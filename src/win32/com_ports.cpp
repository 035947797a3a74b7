#include "com_ports.h"

#include "registry.h"
#include "win32_text.h"

#include <algorithm>
#include <cctype>
#include <tuple>

namespace celloblip::win32 {

namespace {

constexpr std::string_view kDevicePrefix = "\\\\.\\";

// "com12" -> ("COM", 12, 5): the name upper-cased less its trailing digits,
// their value and how many there were (a name without digits sorts first).
std::tuple<std::string, unsigned long long, std::size_t> NaturalKey(std::string_view name) {
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    std::string letters;
    for (const char c : name.substr(0, digits))
        letters += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    unsigned long long number = 0;
    for (const char c : name.substr(digits))
        number =
            std::min<unsigned long long>(number * 10 + static_cast<unsigned>(c - '0'), 1u << 30);
    return {letters, number, name.size() - digits};
}

std::string Trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

} // namespace

std::wstring ComPortDevicePath(std::string_view portName) {
    if (portName.substr(0, kDevicePrefix.size()) == kDevicePrefix) return Wide(portName);
    return Wide(std::string(kDevicePrefix) + std::string(portName));
}

std::vector<std::string> SortedPortNames(std::vector<std::string> names) {
    std::stable_sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        return NaturalKey(a) < NaturalKey(b);
    });
    return names;
}

std::optional<std::vector<std::string>> SystemSerialPorts() {
    return SerialPortsListedUnder(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM");
}

std::optional<std::vector<std::string>> SerialPortsListedUnder(HKEY root,
                                                               const std::wstring& subkey) {
    const auto values = ReadStringValues(root, subkey);
    if (!values) return std::nullopt;
    std::vector<std::string> names;
    for (const auto& value : *values)
        if (std::string name = Trimmed(Utf8(value.data)); !name.empty())
            names.push_back(std::move(name));
    return SortedPortNames(std::move(names));
}

} // namespace celloblip::win32
