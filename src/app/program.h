#pragma once

// The program's start: title, single instance, the start-hidden setting and
// the message loop.
namespace celloblip {

/// The name every copy of the program shares (a GUID in registry form).
inline constexpr const char* kProgramInstanceName = "{6E1C2B5A-3F47-4D8E-9A21-C0B1E7D45F93}";

/// Runs the program inside an existing QApplication; returns its exit code.
int RunProgram();

} // namespace celloblip
