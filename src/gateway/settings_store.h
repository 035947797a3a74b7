#pragma once

#include "ox_time_sync.h"

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

// The per-user settings store (QSettings' native store: the registry key
// HKEY_CURRENT_USER\Software\CelloBlip on Windows, CelloBlip.conf in the
// user's configuration folder elsewhere) and the table of every value the
// program keeps. Values are code page 1250 text; booleans are stored as the
// integers 0 and 1.
namespace celloblip {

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

/// What a text setting holds, so that the window's checks, the settings file
/// check and the gateway's reading of a value are one rule.
enum class SettingKind {
    Text,     // anything, as stored
    Number,   // a whole number within [min, max]
    Flag,     // "0" or "1"
    Choice,   // one of `choices` ("|"-separated, the first the default)
    HostList, // ";"-separated host names or addresses, at least one
    Url,      // an http:// or https:// URL; empty switches it off
    PathList, // ";"-separated device paths (or COMn names); may be empty
    File,     // a file in an existing folder; empty switches it off
    Listen,   // "address:port" of this machine; empty switches it off
    Secret,   // 16 or more visible characters, no blanks; empty: off
    Pin,      // 4 to 8 digits; empty: none
    Ussd,     // digits, "*" and "#", ending with "#"; empty: none
};

/// One value of the program's settings with its default ("0"/"1" for
/// booleans) and, for text settings, what it may hold.
struct SettingDef {
    const char* name;
    TSettingType type;
    const char* defaultValue;
    SettingKind kind = SettingKind::Text;
    int min = 0;
    int max = 0;
    const char* choices = "";
};

/// Every setting the program keeps.
inline constexpr SettingDef kSettings[] = {
    {"HideOnStart", TSettingType::Boolean, "0"},
    {"cbxCello2", TSettingType::Boolean, "0"},
    {"cbxCello3", TSettingType::Boolean, "0"},
    {"cbxBlip", TSettingType::Boolean, "1"},
    {"cbxSMS", TSettingType::Boolean, "1"},
    {"cbxMail", TSettingType::Boolean, "0"},
    {"cbxNET", TSettingType::Boolean, "0"},
    {"cello1_comport", TSettingType::String, "COM1"},
    {"cello2_comport", TSettingType::String, "COM1"},
    {"cello3_comport", TSettingType::String, "COM1"},
    {"cello1_baud", TSettingType::String, "115200"},
    {"cello2_baud", TSettingType::String, "115200"},
    {"cello3_baud", TSettingType::String, "115200"},
    {"cello1_hangup", TSettingType::Boolean, "1"},
    {"cello2_hangup", TSettingType::Boolean, "1"},
    {"cello3_hangup", TSettingType::Boolean, "1"},
    // The IMEI each device last reported, to find it again on another port.
    {"cello1_imei", TSettingType::String, ""},
    {"cello2_imei", TSettingType::String, ""},
    {"cello3_imei", TSettingType::String, ""},
    {"cello1_tel", TSettingType::String, ""},
    {"cello2_tel", TSettingType::String, ""},
    {"cello3_tel", TSettingType::String, ""},
    // "127.0.0.1" means the script is not configured.
    {"server_ip", TSettingType::String, "127.0.0.1"},
    {"cello2php", TSettingType::String, "127.0.0.1"},
    {"php2cello", TSettingType::String, "127.0.0.1"},
    // A gateway on a closed network points these at its own servers.
    {"time_servers", TSettingType::String, kDefaultTimeServers, SettingKind::HostList},
    {"time_script", TSettingType::String, "", SettingKind::Url},
    // Time limit of one web script request, in seconds.
    {"http_timeout_s", TSettingType::String, "30", SettingKind::Number, 1, 300},
    // How often the list script is asked, in seconds.
    {"list_poll_s", TSettingType::String, "10", SettingKind::Number, 1, 600},
    // How often a failing list script is asked, in seconds (three failed
    // polls in a row).
    {"list_slow_poll_s", TSettingType::String, "60", SettingKind::Number, 1, 3600},
    // The most new SMS taken from one list answer; the rest at the next poll.
    {"list_max_lines", TSettingType::String, "1000", SettingKind::Number, 1, 10000},
    // The longest list answer taken, in bytes; a longer one is refused.
    {"list_max_bytes", TSettingType::String, "4194304", SettingKind::Number, 1024, 67108864},
    // The encoding of forwarded sender and text: "cp1250" or "utf-8".
    {"forward_charset", TSettingType::String, "cp1250", SettingKind::Choice, 0, 0, "cp1250|utf-8"},
    // Where each listed SMS's outcome is reported; empty or "127.0.0.1": off.
    {"report_script", TSettingType::String, "", SettingKind::Url},
    // 1 asks the network for a delivery report of every listed SMS.
    {"delivery_reports", TSettingType::String, "0", SettingKind::Flag},
    // The most parts one SMS may take; a longer text is refused.
    {"max_parts", TSettingType::String, "10", SettingKind::Number, 1, 255},
    // ";"-separated device paths offered besides the enumerated serial ports.
    {"extra_ports", TSettingType::String, "", SettingKind::PathList},
    // The devices' modem log file; empty leaves the log off.
    {"modem_log", TSettingType::String, "", SettingKind::File},
    // The local status and API endpoint ("127.0.0.1:8089"); empty: off.
    {"status_listen", TSettingType::String, "", SettingKind::Listen},
    // The bearer token of POST /sms; empty: no API (and loopback only).
    {"api_token", TSettingType::String, "", SettingKind::Secret},
    // Signs every script request (ts, sig); empty: unsigned.
    {"request_secret", TSettingType::String, "", SettingKind::Secret},
    // Days a report waits for its script before it goes to the dead letters.
    {"outbox_keep_days", TSettingType::String, "7", SettingKind::Number, 1, 365},
    // 1 adds "&msgid=" + a stable id to every forward, blip and outcome.
    {"request_ids", TSettingType::String, "0", SettingKind::Flag},
    // Supervision: seconds without network or signal before a radio reset;
    // 0: never.
    {"radio_reset_after_s", TSettingType::String, "60", SettingKind::Number, 0, 86400},
    // 1 lets a radio reset reboot the modem ("AT+CFUN=1,1"; USB modems come
    // back on another port).
    {"reset_with_reboot", TSettingType::String, "0", SettingKind::Flag},
    // Seconds a device may be down or degraded before its waiting parts go
    // to a ready device; 0: never.
    {"failover_after_s", TSettingType::String, "0", SettingKind::Number, 0, 86400},
    // Device-0 SMS: "first" (the first ready device) or "spread" (the ready
    // device with the fewest waiting parts).
    {"device0_policy", TSettingType::String, "first", SettingKind::Choice, 0, 0, "first|spread"},
    // Hours between two balance questions (USSD).
    {"ussd_interval_h", TSettingType::String, "24", SettingKind::Number, 1, 720},
    // Where USSD answers are sent; empty or "127.0.0.1": off.
    {"ussd_script", TSettingType::String, "", SettingKind::Url},
    // 1: a desktop notification when a device goes down or degraded and
    // when it is back.
    {"notify_devices", TSettingType::String, "1", SettingKind::Flag},
    // Seconds a listed SMS may wait for its device from when it was taken;
    // one not on the air by then is reported "expired" and never sent. 0: none.
    {"list_ttl_s", TSettingType::String, "0", SettingKind::Number, 0, 2592000},
    // Where every event goes as CloudEvents JSON (POST); empty: off.
    {"webhook_url", TSettingType::String, "", SettingKind::Url},
    // The event types sent to the webhook, by commas or blanks; empty: all.
    {"webhook_events", TSettingType::String, ""},
    // Per device: the SIM's PIN (empty: none), the balance code ("*101#";
    // empty: none), the most parts a day and a month (0: no limit).
    {"cello1_pin", TSettingType::String, "", SettingKind::Pin},
    {"cello2_pin", TSettingType::String, "", SettingKind::Pin},
    {"cello3_pin", TSettingType::String, "", SettingKind::Pin},
    {"cello1_ussd", TSettingType::String, "", SettingKind::Ussd},
    {"cello2_ussd", TSettingType::String, "", SettingKind::Ussd},
    {"cello3_ussd", TSettingType::String, "", SettingKind::Ussd},
    {"cello1_daily_limit", TSettingType::String, "0", SettingKind::Number, 0, 1000000},
    {"cello2_daily_limit", TSettingType::String, "0", SettingKind::Number, 0, 1000000},
    {"cello3_daily_limit", TSettingType::String, "0", SettingKind::Number, 0, 1000000},
    {"cello1_monthly_limit", TSettingType::String, "0", SettingKind::Number, 0, 1000000},
    {"cello2_monthly_limit", TSettingType::String, "0", SettingKind::Number, 0, 1000000},
    {"cello3_monthly_limit", TSettingType::String, "0", SettingKind::Number, 0, 1000000},
};
inline constexpr std::size_t kSettingCount = std::size(kSettings);

/// The table entry of a name; throws std::out_of_range for an unknown one
/// (for names that come from outside, such as a settings file's lines).
const SettingDef& FindSetting(std::string_view name);

namespace settings_detail {
// Reached only for a name that is not in the table or is of the other type:
// in a constant evaluation that fails the build.
consteval const SettingDef& Find(std::string_view name, TSettingType type) {
    for (const SettingDef& def : kSettings)
        if (name == def.name && def.type == type) return def;
    throw "unknown setting, or a setting of the other type";
}
} // namespace settings_detail

/// The name of one setting of the table, of one type. Made from a name at
/// compile time (a name the table lacks, or of the other type, fails the
/// build), or from the table's own entry.
template <TSettingType Type> class SettingKeyOf {
public:
    consteval SettingKeyOf(const char* name) : def_(&settings_detail::Find(name, Type)) {}
    /// An entry of kSettings of this type; anything else is std::invalid_argument.
    static SettingKeyOf FromTable(const SettingDef& def) {
        if (&def < std::begin(kSettings) || &def >= std::end(kSettings) || def.type != Type)
            throw std::invalid_argument("not a setting of this type");
        return SettingKeyOf(&def);
    }
    constexpr const char* Name() const { return def_->name; }
    constexpr const SettingDef& Def() const { return *def_; }
    constexpr bool operator==(const SettingKeyOf& other) const { return def_ == other.def_; }

private:
    constexpr explicit SettingKeyOf(const SettingDef* def) : def_(def) {}
    const SettingDef* def_;
};
using SettingKey = SettingKeyOf<TSettingType::String>;
using BoolSettingKey = SettingKeyOf<TSettingType::Boolean>;

/// Every key the program reads or writes.
namespace settings_keys {
inline constexpr BoolSettingKey kHideOnStart{"HideOnStart"};
// The info tab's module boxes, named after their controls.
inline constexpr BoolSettingKey kShowCello2{"cbxCello2"};
inline constexpr BoolSettingKey kShowCello3{"cbxCello3"};
inline constexpr BoolSettingKey kShowBlip{"cbxBlip"};
inline constexpr BoolSettingKey kShowSms{"cbxSMS"};
inline constexpr BoolSettingKey kShowMail{"cbxMail"};
inline constexpr BoolSettingKey kShowNet{"cbxNET"};
inline constexpr SettingKey kServerIp{"server_ip"};
inline constexpr SettingKey kCello2Php{"cello2php"};
inline constexpr SettingKey kPhp2Cello{"php2cello"};
inline constexpr SettingKey kTimeServers{"time_servers"};
inline constexpr SettingKey kTimeScript{"time_script"};
inline constexpr SettingKey kHttpTimeout{"http_timeout_s"};
inline constexpr SettingKey kListPoll{"list_poll_s"};
inline constexpr SettingKey kListSlowPoll{"list_slow_poll_s"};
inline constexpr SettingKey kListMaxLines{"list_max_lines"};
inline constexpr SettingKey kListMaxBytes{"list_max_bytes"};
inline constexpr SettingKey kForwardCharset{"forward_charset"};
inline constexpr SettingKey kReportScript{"report_script"};
inline constexpr SettingKey kDeliveryReports{"delivery_reports"};
inline constexpr SettingKey kMaxParts{"max_parts"};
inline constexpr SettingKey kExtraPorts{"extra_ports"};
inline constexpr SettingKey kModemLog{"modem_log"};
inline constexpr SettingKey kStatusListen{"status_listen"};
inline constexpr SettingKey kApiToken{"api_token"};
inline constexpr SettingKey kRequestSecret{"request_secret"};
inline constexpr SettingKey kOutboxKeepDays{"outbox_keep_days"};
inline constexpr SettingKey kRequestIds{"request_ids"};
inline constexpr SettingKey kRadioResetAfter{"radio_reset_after_s"};
inline constexpr SettingKey kResetWithReboot{"reset_with_reboot"};
inline constexpr SettingKey kFailoverAfter{"failover_after_s"};
inline constexpr SettingKey kDevice0Policy{"device0_policy"};
inline constexpr SettingKey kUssdInterval{"ussd_interval_h"};
inline constexpr SettingKey kUssdScript{"ussd_script"};
inline constexpr SettingKey kNotifyDevices{"notify_devices"};
inline constexpr SettingKey kWebhookUrl{"webhook_url"};
inline constexpr SettingKey kListTtl{"list_ttl_s"};
inline constexpr SettingKey kWebhookEvents{"webhook_events"};

/// The settings each device (1..3) has of its own: "cello<N>_...".
struct DeviceKeys {
    SettingKey comPort;
    SettingKey baud;
    BoolSettingKey hangUp;
    SettingKey imei;
    SettingKey tel;
    SettingKey pin;
    SettingKey ussd;
    SettingKey dailyLimit;
    SettingKey monthlyLimit;
};
inline constexpr DeviceKeys kDeviceKeys[] = {
    {"cello1_comport", "cello1_baud", "cello1_hangup", "cello1_imei", "cello1_tel", "cello1_pin",
     "cello1_ussd", "cello1_daily_limit", "cello1_monthly_limit"},
    {"cello2_comport", "cello2_baud", "cello2_hangup", "cello2_imei", "cello2_tel", "cello2_pin",
     "cello2_ussd", "cello2_daily_limit", "cello2_monthly_limit"},
    {"cello3_comport", "cello3_baud", "cello3_hangup", "cello3_imei", "cello3_tel", "cello3_pin",
     "cello3_ussd", "cello3_daily_limit", "cello3_monthly_limit"},
};
/// The keys of device 1..3; another number is std::out_of_range.
inline const DeviceKeys& Device(int device) {
    if (device < 1 || device > static_cast<int>(std::size(kDeviceKeys)))
        throw std::out_of_range("no device " + std::to_string(device));
    return kDeviceKeys[device - 1];
}
} // namespace settings_keys

/// A secret (a token, a key or a PIN) handed to the service by systemd
/// (LoadCredential=<name>:<file>, read from $CREDENTIALS_DIRECTORY/<name>),
/// which then wins over the settings file; nothing for other settings or
/// without such a file.
std::optional<std::string> CredentialValue(const SettingDef& setting);

/// Reads and writes one setting of the table under the program's key, with
/// the table's default (a secret from systemd's credentials first).
std::string ReadSetting(SettingKey key);
/// The same text in UTF-8, every letter kept: for secrets and tokens, which
/// are compared with what others send as their UTF-8 bytes.
std::string ReadSettingUtf8(SettingKey key);
bool ReadSettingBool(BoolSettingKey key);
bool WriteSetting(SettingKey key, const std::string& value);
bool WriteSettingBool(BoolSettingKey key, bool value);
/// Writes several settings in one save of the store, so that a stop at any
/// moment leaves all of them or none (two devices trading ports).
bool WriteSettings(std::initializer_list<std::pair<SettingKey, std::string>> values);
/// Removes a stored setting, so its default applies again: the way to empty
/// a setting whose empty value means "off", as an empty text is never written.
bool ClearSetting(const SettingDef& setting);
template <TSettingType Type> bool ClearSetting(SettingKeyOf<Type> key) {
    return ClearSetting(key.Def());
}

/// Gives the time synchronisation the servers of "time_servers" and, when
/// set, the script of "time_script", in place of `replacedScript` (the one
/// given before, when the settings changed while running).
void ApplyTimeSyncSettings(TOxTimeSync& timeSync, const std::string& replacedScript = {});

} // namespace celloblip
