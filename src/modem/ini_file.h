#pragma once

#include <optional>
#include <string>

// A plain INI file ("[Section]", "key=value" lines) read and written without
// escaping, so keys such as "{GUID}" stay as any INI tool writes them.
namespace celloblip {

/// The value of a key, or nothing when the file, section or key is missing.
std::optional<std::string> ReadIniValue(const std::string& path, const std::string& section,
                                        const std::string& key);
/// Sets a key, creating the file and section when missing and keeping every
/// other line, replacing the file atomically. False when the file cannot be
/// written, or is there but cannot be read (it is then left untouched).
bool WriteIniValue(const std::string& path, const std::string& section, const std::string& key,
                   const std::string& value);

} // namespace celloblip
