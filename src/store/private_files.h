#pragma once

#include <string>

// The store's folder and file, readable by the user alone from their first
// byte: received messages and callers' numbers are nobody else's business.
// One implementation per system (modes on POSIX, an access list of the
// user alone on Windows, inherited by SQLite's -wal and -shm files).
namespace celloblip {

/// Makes `folder` unless it exists. Empty on success, else the reason.
std::string MakePrivateFolder(const std::string& folder);

/// Makes the file at `path` unless it exists and makes it user-only. Empty
/// on success, else the reason.
std::string MakePrivateFile(const std::string& path);

} // namespace celloblip
