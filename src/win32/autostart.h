#pragma once

#include <string>
#include <string_view>

#include <windows.h>

// Starting the program when the user logs in: a value of the user's Run key.
namespace celloblip::win32 {

/// The Run key of the current user; the tests give a key of their own.
struct AutostartKey {
    HKEY root = HKEY_CURRENT_USER;
    std::wstring subkey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
};

/// The command the Run key keeps for a program: its path with backslashes,
/// in quotes, so that a path with blanks ("C:\Program Files\...") starts
/// that program and never "C:\Program.exe".
std::wstring AutostartCommand(std::string_view programPath);

/// Writes the entry `name` (UTF-8) for the program at `programPath`. Empty
/// on success, else the system's reason.
std::string AddAutostartEntry(std::string_view name, std::string_view programPath,
                              const AutostartKey& key = {});
bool AutostartEntryExists(std::string_view name, const AutostartKey& key = {});
void RemoveAutostartEntry(std::string_view name, const AutostartKey& key = {});

} // namespace celloblip::win32
