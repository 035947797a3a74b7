#pragma once

#include <string>
#include <string_view>
#include <vector>

// The settings file as a person wrote it. Its format (QSettings' INI) takes
// an unquoted ";" for the start of a comment and an unquoted "," for a list,
// so "extra_ports=/dev/ttyUSB3;/dev/ttyUSB4" would keep only the first port:
// the program reads such a value as it looks, and the settings check says
// how to write it so any reader agrees. Pure: text in, findings out (UTF-8).
namespace celloblip {

/// One "key=value" line of the file's top section ([General] or none).
struct SettingsFileEntry {
    int line = 0; // 1-based
    std::string key;
    std::string value; // as it looks: unquoted, blanks around it trimmed
    bool quoted = false;
    bool cut = false;   // an unquoted ";" the format takes for a comment
    bool split = false; // an unquoted "," the format takes for a list
};

/// The entries of the top section, in file order; other sections' lines
/// are left out (the program keeps nothing there).
std::vector<SettingsFileEntry> ReadSettingsFileEntries(std::string_view text);

/// `value` in double quotes, as the format reads it whole.
std::string QuotedSettingValue(std::string_view value);

/// The known setting whose name is nearest to `name` (fewest edits).
std::string NearestSettingName(std::string_view name);

/// What the settings check found: one line per setting with the value the
/// program uses, then a line per problem; `good` only without a problem.
struct SettingsFileReport {
    std::vector<std::string> lines;
    bool good = true;
};
SettingsFileReport CheckSettingsFile(std::string_view text);

} // namespace celloblip
