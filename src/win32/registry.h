#pragma once

#include <optional>
#include <string>
#include <vector>

#include <windows.h>

// The few registry calls the program makes: string values of one key.
namespace celloblip::win32 {

struct RegistryValue {
    std::wstring name;
    std::wstring data;
};

/// Every string value (REG_SZ) of the key, in the order the system lists
/// them; values of other types are left out. Nothing when the key cannot be
/// opened.
std::optional<std::vector<RegistryValue>> ReadStringValues(HKEY root, const std::wstring& subkey);

/// One string value; nothing when the key or the value is missing.
std::optional<std::wstring> ReadString(HKEY root, const std::wstring& subkey,
                                       const std::wstring& name);

/// Writes a string value, making the key when it is missing. Empty on
/// success, else the system's reason.
std::string WriteString(HKEY root, const std::wstring& subkey, const std::wstring& name,
                        const std::wstring& data);

/// Deletes a value; a missing key or value is no error.
void DeleteValue(HKEY root, const std::wstring& subkey, const std::wstring& name);

} // namespace celloblip::win32
