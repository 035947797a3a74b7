#include "settings_store.h"

#include "cp1250.h"
#include "ox_time_sync.h"
#include "qt_text.h"

#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <optional>
#include <stdexcept>

namespace celloblip {

const SettingDef kSettings[] = {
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
    {"time_servers", TSettingType::String, kDefaultTimeServers},
    {"time_script", TSettingType::String, ""},
    // Time limit of one web script request, in seconds.
    {"http_timeout_s", TSettingType::String, "30"},
    // How often the list script is asked, in seconds (1 to 600).
    {"list_poll_s", TSettingType::String, "10"},
    // How often a failing list script is asked, in seconds (three failed
    // polls in a row).
    {"list_slow_poll_s", TSettingType::String, "60"},
    // The encoding of forwarded sender and text: "cp1250" or "utf-8".
    {"forward_charset", TSettingType::String, "cp1250"},
    // Where each listed SMS's outcome is reported; empty or "127.0.0.1": off.
    {"report_script", TSettingType::String, ""},
    // 1 asks the network for a delivery report of every listed SMS.
    {"delivery_reports", TSettingType::String, "0"},
    // ";"-separated device paths offered besides the enumerated serial ports.
    {"extra_ports", TSettingType::String, ""},
    // The devices' modem log file; empty leaves the log off.
    {"modem_log", TSettingType::String, ""},
};
const std::size_t kSettingCount = std::size(kSettings);

namespace {

// The store behind a key path. Where the registry exists the path is used as
// it is; elsewhere the component after "Software" names the file and deeper
// components become groups inside it.
std::unique_ptr<QSettings> OpenKey(const std::string& keyPath, TRegRoot root) {
    if (keyPath.empty()) return nullptr;
#ifdef Q_OS_WIN
    const QString rootName = root == TRegRoot::CurrentUser ? QStringLiteral("HKEY_CURRENT_USER")
                                                           : QStringLiteral("HKEY_LOCAL_MACHINE");
    return std::make_unique<QSettings>(rootName + QLatin1Char('\\') + ToQt(keyPath),
                                       QSettings::NativeFormat);
#else
    QStringList parts = ToQt(keyPath).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (!parts.isEmpty() &&
        parts.front().compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0)
        parts.removeFirst();
    if (parts.isEmpty() || parts.front().contains(QLatin1Char('/'))) return nullptr;
    const QString file = parts.takeFirst();
    auto settings = std::make_unique<QSettings>(
        QSettings::NativeFormat,
        root == TRegRoot::CurrentUser ? QSettings::UserScope : QSettings::SystemScope, file);
    if (!parts.isEmpty()) settings->beginGroup(parts.join(QLatin1Char('/')));
    return settings;
#endif
}

// The stored value when it can be read, nothing otherwise.
std::optional<QVariant> ReadValue(const std::string& name, const std::string& keyPath,
                                  TRegRoot root) {
    if (name.empty()) return std::nullopt;
    const auto key = OpenKey(keyPath, root);
    if (!key || key->status() != QSettings::NoError) return std::nullopt;
    const QVariant value = key->value(ToQt(name));
    if (!value.isValid()) return std::nullopt;
    return value;
}

bool WriteValue(const std::string& name, const QVariant& value, const std::string& keyPath,
                TRegRoot root) {
    if (name.empty()) return false;
    const auto key = OpenKey(keyPath, root);
    if (!key || key->status() != QSettings::NoError) return false;
    key->setValue(ToQt(name), value);
    key->sync();
    return key->status() == QSettings::NoError;
}

// Booleans are integers. The registry keeps the type; a text store keeps
// text only, so there a whole number is an integer.
std::optional<bool> StoredBool(const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return value.toLongLong() != 0;
#ifndef Q_OS_WIN
    case QMetaType::QString: {
        bool ok = false;
        const qlonglong number = value.toString().trimmed().toLongLong(&ok);
        if (ok) return number != 0;
        return std::nullopt;
    }
#endif
    default:
        return std::nullopt;
    }
}

const SettingDef& FindTyped(std::string_view name, TSettingType type) {
    const SettingDef& def = FindSetting(name);
    if (def.type != type) throw std::out_of_range("setting of another type: " + std::string(name));
    return def;
}

} // namespace

std::string ReadRegString(const std::string& name, const std::string& def,
                          const std::string& keyPath, TRegRoot root) {
    const auto value = ReadValue(name, keyPath, root);
    if (!value || value->typeId() != QMetaType::QString) return def;
    return FromQt(value->toString());
}

bool ReadRegBool(const std::string& name, bool def, const std::string& keyPath, TRegRoot root) {
    const auto value = ReadValue(name, keyPath, root);
    if (!value) return def;
    return StoredBool(*value).value_or(def);
}

bool WriteRegString(const std::string& name, const std::string& value, const std::string& keyPath,
                    TRegRoot root) {
    if (value.empty()) return false;
    return WriteValue(name, ToQt(value), keyPath, root);
}

bool WriteRegBool(const std::string& name, bool value, const std::string& keyPath, TRegRoot root) {
    return WriteValue(name, value ? 1 : 0, keyPath, root);
}

const SettingDef& FindSetting(std::string_view name) {
    for (const SettingDef& def : kSettings)
        if (name == def.name) return def;
    throw std::out_of_range("unknown setting: " + std::string(name));
}

std::string ReadSetting(std::string_view name) {
    const SettingDef& def = FindTyped(name, TSettingType::String);
    return ReadRegString(def.name, def.defaultValue);
}

bool ReadSettingBool(std::string_view name) {
    const SettingDef& def = FindTyped(name, TSettingType::Boolean);
    return ReadRegBool(def.name, std::string_view(def.defaultValue) == "1");
}

bool WriteSetting(std::string_view name, const std::string& value) {
    return WriteRegString(FindTyped(name, TSettingType::String).name, value);
}

bool WriteSettingBool(std::string_view name, bool value) {
    return WriteRegBool(FindTyped(name, TSettingType::Boolean).name, value);
}

bool ClearSetting(std::string_view name) {
    const auto key = OpenKey(kSettingsKey, TRegRoot::CurrentUser);
    if (!key || key->status() != QSettings::NoError) return false;
    key->remove(ToQt(std::string(FindSetting(name).name)));
    key->sync();
    return key->status() == QSettings::NoError;
}

void ApplyTimeSyncSettings(TOxTimeSync& timeSync, const std::string& replacedScript) {
    timeSync.SetTimeServerList(SplitServerList(ReadSetting("time_servers")));
    std::vector<std::string> scripts = timeSync.PHPsyncList();
    if (!replacedScript.empty())
        scripts.erase(std::remove(scripts.begin(), scripts.end(), replacedScript), scripts.end());
    const std::string script = ReadSetting("time_script");
    if (script.find_first_not_of(" \t") != std::string::npos) scripts.push_back(script);
    timeSync.SetPHPsyncList(scripts);
}

} // namespace celloblip
