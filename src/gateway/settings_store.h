#pragma once

#include <string>
#include <string_view>

// The per-user settings store (QSettings' native store: the registry key
// HKEY_CURRENT_USER\Software\CelloBlip on Windows, CelloBlip.conf in the
// user's configuration folder elsewhere) and the table of every value the
// program keeps. Values are code page 1250 text; booleans are stored as the
// integers 0 and 1.
namespace celloblip {

class TOxTimeSync;

/// The root a key path is taken from.
enum class TRegRoot { CurrentUser, LocalMachine };

/// The program's own key.
inline constexpr const char* kSettingsKey = "Software\\CelloBlip";

/// The stored string, or `def` when the name or key is empty, the value is
/// missing, of another type, or the store cannot be read.
std::string ReadRegString(const std::string& name, const std::string& def,
                          const std::string& keyPath = kSettingsKey,
                          TRegRoot root = TRegRoot::CurrentUser);
/// The stored integer as a boolean (non-zero is true), or `def` as above; in
/// a text store a value that is not a whole number is of another type.
bool ReadRegBool(const std::string& name, bool def, const std::string& keyPath = kSettingsKey,
                 TRegRoot root = TRegRoot::CurrentUser);
/// Writes a string; does nothing and returns false for an empty name or an
/// empty value, so an empty text never clears a stored one.
bool WriteRegString(const std::string& name, const std::string& value,
                    const std::string& keyPath = kSettingsKey,
                    TRegRoot root = TRegRoot::CurrentUser);
/// Writes a boolean as 0 or 1; false for an empty name or a failed write.
bool WriteRegBool(const std::string& name, bool value, const std::string& keyPath = kSettingsKey,
                  TRegRoot root = TRegRoot::CurrentUser);

enum class TSettingType { String, Boolean };

/// One value of the program's settings with its default ("0"/"1" for booleans).
struct SettingDef {
    const char* name;
    TSettingType type;
    const char* defaultValue;
};

/// Every setting the program keeps.
extern const SettingDef kSettings[];
extern const std::size_t kSettingCount;

/// The table entry of a name; throws std::out_of_range for an unknown one.
const SettingDef& FindSetting(std::string_view name);

/// Reads and writes one setting of the table under the program's key, with
/// the table's default. Reading a boolean setting as text (or the reverse)
/// throws std::out_of_range, as for an unknown name.
std::string ReadSetting(std::string_view name);
bool ReadSettingBool(std::string_view name);
bool WriteSetting(std::string_view name, const std::string& value);
bool WriteSettingBool(std::string_view name, bool value);
/// Removes a stored setting, so its default applies again: the way to empty
/// a setting whose empty value means "off", as an empty text is never written.
bool ClearSetting(std::string_view name);

/// Gives the time synchronisation the servers of "time_servers" and, when
/// set, the script of "time_script", in place of `replacedScript` (the one
/// given before, when the settings changed while running).
void ApplyTimeSyncSettings(TOxTimeSync& timeSync, const std::string& replacedScript = {});

} // namespace celloblip
