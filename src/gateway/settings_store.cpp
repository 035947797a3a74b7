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

std::string ReadSetting(SettingKey key) {
    return ReadRegString(key.Name(), key.Def().defaultValue);
}

std::string ReadSettingUtf8(SettingKey key) {
    const auto value = ReadValue(key.Name(), kSettingsKey, TRegRoot::CurrentUser);
    if (!value || value->typeId() != QMetaType::QString) return key.Def().defaultValue;
    return value->toString().toUtf8().toStdString();
}

bool ReadSettingBool(BoolSettingKey key) {
    return ReadRegBool(key.Name(), std::string_view(key.Def().defaultValue) == "1");
}

bool WriteSetting(SettingKey key, const std::string& value) {
    return WriteRegString(key.Name(), value);
}

bool WriteSettingBool(BoolSettingKey key, bool value) {
    return WriteRegBool(key.Name(), value);
}

bool WriteSettings(std::initializer_list<std::pair<SettingKey, std::string>> values) {
    const auto key = OpenKey(kSettingsKey, TRegRoot::CurrentUser);
    if (!key || key->status() != QSettings::NoError) return false;
    for (const auto& [setting, value] : values)
        key->setValue(QString::fromLatin1(setting.Name()), ToQt(value));
    key->sync();
    return key->status() == QSettings::NoError;
}

bool ClearSetting(const SettingDef& setting) {
    const auto key = OpenKey(kSettingsKey, TRegRoot::CurrentUser);
    if (!key || key->status() != QSettings::NoError) return false;
    key->remove(ToQt(std::string(setting.name)));
    key->sync();
    return key->status() == QSettings::NoError;
}

void ApplyTimeSyncSettings(TOxTimeSync& timeSync, const std::string& replacedScript) {
    timeSync.SetTimeServerList(SplitServerList(ReadSetting(settings_keys::kTimeServers)));
    std::vector<std::string> scripts = timeSync.PHPsyncList();
    if (!replacedScript.empty())
        scripts.erase(std::remove(scripts.begin(), scripts.end(), replacedScript), scripts.end());
    const std::string script = ReadSetting(settings_keys::kTimeScript);
    if (script.find_first_not_of(" \t") != std::string::npos) scripts.push_back(script);
    timeSync.SetPHPsyncList(scripts);
}

} // namespace celloblip
