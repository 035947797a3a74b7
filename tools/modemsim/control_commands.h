#pragma once

#include "modem_types.h"

#include <string>
#include <string_view>

// The text control language of the standalone simulator: one command per line
// on stdin or the control socket, answered by zero or more data lines and a
// last line "OK" or "ERROR: reason". Also the "key=value" configuration lines
// of --config files and of the "set" command.
namespace celloblip::modemsim {

class ModemSimulator;

// Runs one control line; the reply ends with "OK\n" or "ERROR: ...\n".
// Sets `quit` when the line asks the program to end.
std::string RunControlCommand(ModemSimulator& modem, std::string_view line, bool& quit);

// The command list with their arguments, for --help and "help".
std::string ControlCommandHelp();

// Applies one "key=value" setting (UTF-8 text); returns an error text, or ""
// when the setting was taken.
std::string ApplySetting(ModemConfig& config, std::string_view key, std::string_view value);

// Applies a configuration text: "key=value" lines, "#" comments, blank lines.
// Returns "" or the first error as "line N: ...".
std::string ApplySettings(ModemConfig& config, std::string_view text);

// The setting keys with what they mean, for --help.
std::string SettingHelp();

} // namespace celloblip::modemsim
