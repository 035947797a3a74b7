/*
 * Turns the program's arguments into one CommandLine value and builds the help text; nothing is
 * printed or started here. Parsing has two stages: a loop over the arguments sets flags and stops
 * at the first argument it can't accept, then the flags are ranked to pick one mode. Failures come
 * back as text in the error field, not as exceptions, so a caller has to look at that field before
 * acting on the mode.
 */
#include "command_line.h"

#include <algorithm>
#include <array>
#include <string_view>

namespace celloblip {

namespace {

// Options QGuiApplication and QApplication take themselves: the window mode
// has always passed its arguments to Qt, so a desktop entry or a user's
// habit of "-style fusion" keeps working.
constexpr std::array<std::string_view, 13> kQtOptionsWithValue = {
    "-platform",    "-platformpluginpath", "-platformtheme", "-plugin",  "-qwindowgeometry",
    "-qwindowicon", "-qwindowtitle",       "-session",       "-display", "-geometry",
    "-style",       "-stylesheet",         "-title"};
constexpr std::array<std::string_view, 5> kQtFlags = {"-reverse", "-widgetcount", "-nograb",
                                                      "-dograb", "-sync"};

// Generic over the table because the two arrays differ in length and so in type. The match is
// exact and case-sensitive.
bool Contains(const auto& table, std::string_view name) {
    return std::find(table.begin(), table.end(), name) != table.end();
}

// "-style=fusion" and "-qmljsdebugger=..." carry their value after "=".
bool IsQtOptionWithJoinedValue(std::string_view argument) {
    // For "-style=fusion" the first "=" is at index 6, so the name looked up is "-style".
    // "--style=fusion" gives "--style", which is in no table, and ends as an unknown option.
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos) return false;
    const std::string_view name = argument.substr(0, equals);
    return name == "-qmljsdebugger" || Contains(kQtOptionsWithValue, name);
}

std::string Unknown(const std::string& argument) {
    return "unknown option: " + argument + " (see --help)";
}

} // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
    CommandLine line;
    bool help = false;
    bool version = false;
    bool headless = false;
    bool checkSettings = false;
    // Holds option names, or whole arguments in the joined form, but not separate values. It
    // serves only the conflict checks after the loop.
    std::vector<std::string> forQt;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--version") {
            version = true;
        } else if (argument == "--headless") {
            headless = true;
        } else if (argument == "--check-settings") {
            checkSettings = true;
            // The file is optional: the next argument is it unless an option.
            if (i + 1 < arguments.size() && !arguments[i + 1].empty() && arguments[i + 1][0] != '-')
                line.settingsFile = arguments[++i];
        } else if (Contains(kQtFlags, argument) || IsQtOptionWithJoinedValue(argument)) {
            // These Qt tests have to come before the general test for a leading dash, which would
            // reject the same arguments as unknown.
            forQt.push_back(argument);
        } else if (Contains(kQtOptionsWithValue, argument)) {
            // On an early return the mode is not yet chosen, even if --help came before; only the
            // error is meaningful.
            if (i + 1 == arguments.size()) {
                line.error = "option " + argument + " needs a value";
                return line;
            }
            forQt.push_back(argument);
            // Skips the value whatever it looks like: in "-title --headless" the second word is
            // the title and headless stays false.
            ++i;
        } else if (!argument.empty() && argument[0] == '-') {
            line.error = Unknown(argument);
            return line;
        } else {
            // Also reached by an empty argument, including one right after --check-settings, which
            // is not taken as its file.
            line.error = "unexpected argument: " + argument + " (see --help)";
            return line;
        }
    }
    // Help outranks version, and both outrank the conflict checks below, so "--help
    // --check-settings --headless" gives help without an error.
    if (help) {
        line.mode = ProgramMode::Help;
    } else if (version) {
        line.mode = ProgramMode::Version;
    } else if (checkSettings) {
        line.mode = ProgramMode::CheckSettings;
        if (headless || !forQt.empty())
            line.error = "--check-settings starts nothing: give it alone (with its file)";
    } else if (headless) {
        line.mode = ProgramMode::Headless;
        // No window, so nothing would read them: a typo rather than a wish.
        if (!forQt.empty()) line.error = "option " + forQt.front() + " is for the window only";
    }
    return line;
}

std::string UsageText(const std::string& programName, const std::string& settingsFile,
                      const std::string& dataFolder) {
    return "Usage: " + programName +
           " [--headless | --check-settings [FILE] | --help | --version]\n"
           "GSM gateway between phones or modems on serial ports and web scripts.\n"
           "\n"
           "  (no option)   the tray application with its window\n"
           "  --headless    the gateway without a window or display, for a service;\n"
           "                the call log goes to standard output as \"log: \" lines;\n"
           "                SIGTERM or SIGINT ends it with the devices reset\n"
           "  --check-settings [FILE]\n"
           "                read the settings file (this user's by default) as the\n"
           "                program will: each key with the value it uses, unknown\n"
           "                keys, bad values and values to quote; exit 0 when all is well\n"
           "  --help        this text\n"
           "  --version     the program's version\n"
           "\n"
           "Settings file: " +
           settingsFile + "\nData folder:   " + dataFolder +
           "\n"
           "The settings are the window's: edit the file while the program is stopped.\n"
           "The data folder keeps the forwards, send queues and list ids still needed.\n";
}

} // namespace celloblip
