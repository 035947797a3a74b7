#pragma once

#include <string>

// The program's start: the command line, then the window (title, single
// instance, the start-hidden setting, the message loop) or the headless
// gateway.
namespace celloblip {

/// The name every copy of the program shares (a GUID in registry form), in
/// both modes: one user runs one gateway, with or without its window.
inline constexpr const char* kProgramInstanceName = "{6E1C2B5A-3F47-4D8E-9A21-C0B1E7D45F93}";

/// Reads the command line, creates the application object the mode needs
/// and runs it; returns the process's exit code.
int RunProgram(int& argc, char** argv);

/// Runs the window inside an existing QApplication; returns its exit code.
int RunWindow();

/// A status line on standard output, flushed at once (the journal and the
/// tests read them as they come).
void SayStatus(const std::string& line);

} // namespace celloblip
