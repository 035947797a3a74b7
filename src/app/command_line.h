#pragma once

#include <string>
#include <vector>

// What the program was asked to do on its command line. Read before any
// application object exists, so that --help, --version and a mistyped option
// work without a display.
namespace celloblip {

enum class ProgramMode {
    Window,        // the tray application (no options)
    Headless,      // the gateway without widgets, for a service
    Help,          // print the usage and end
    Version,       // print the version and end
    CheckSettings, // read the settings file as the program will, say what it finds
};

struct CommandLine {
    ProgramMode mode = ProgramMode::Window;
    /// --check-settings FILE; empty: this user's settings file.
    std::string settingsFile;
    /// Set when the line cannot be run: what was wrong, for standard error.
    std::string error;
};

/// Reads the arguments after the program's name. Qt's own window options
/// (-platform, -style, ...) are left to Qt in the window mode; everything
/// else the program does not know is an error.
CommandLine ParseCommandLine(const std::vector<std::string>& arguments);

/// The usage: the modes, the settings file and the data folder.
std::string UsageText(const std::string& programName, const std::string& settingsFile,
                      const std::string& dataFolder);

/// Exit code of a command line that cannot be run (as shells expect).
inline constexpr int kUsageExitCode = 2;

} // namespace celloblip
