#pragma once

#include <QString>

#include <optional>
#include <string>

// Files the gateway keeps between runs (seen list ids, waiting SMS parts,
// reference counters): replaced whole or not at all, so a crash or a full
// disk leaves the old contents, and readable by the user only, as they hold
// phone numbers and texts.
namespace celloblip {

/// Writes `contents` to `path` through a temporary file renamed over it (an
/// atomic replace on Windows too). A missing folder is created for the user
/// only; the file is made readable and writable by the user only. False with
/// the reason in `error` when the file could not be replaced.
bool WriteKeptFile(const QString& path, const std::string& contents, QString* error = nullptr);

/// The whole file; nothing when it cannot be read (missing included), with
/// the reason in `error`.
std::optional<std::string> ReadKeptFile(const QString& path, QString* error = nullptr);

/// Makes an existing file readable and writable by the user only (for files
/// appended to rather than replaced, such as the modem log).
void RestrictToUser(const std::string& path);

/// The gateway's data folder for the user ("" only when the system has none).
QString KeptDataFolder();

} // namespace celloblip
