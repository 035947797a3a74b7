/*
 * Reads and writes settings through QSettings: the registry on Windows, a file per application
 * elsewhere. Each call opens its key anew with OpenKey; reads go through ReadValue and fall back
 * to a default, while writes report success only once sync has left no error. Outside Windows both
 * directions also consult the file's raw text, so that unquoted ";" and "," in handwritten values
 * survive. Secrets and PINs can come from a credentials folder, which ReadSetting prefers to the
 * stored value.
 */
#include "settings_store.h"

#include "cp1250.h"
#include "ox_time_sync.h"
#include "qt_text.h"

#include "settings_file.h"
#include "settings_values.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStringList>

#include <algorithm>
#include <memory>
#include <mutex>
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
    // "Software\\Foo\\Bar" opens the file Foo with the group Bar; "Foo\\Bar" gives the same, as a
    // leading "Software" is optional and matched in any case.
    QStringList parts = ToQt(keyPath).split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    if (!parts.isEmpty() &&
        parts.front().compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0)
        parts.removeFirst();
    // A "/" in the component that names the file would turn it into a path, so such a key is
    // refused like an empty one.
    if (parts.isEmpty() || parts.front().contains(QLatin1Char('/'))) return nullptr;
    const QString file = parts.takeFirst();
    auto settings = std::make_unique<QSettings>(
        QSettings::NativeFormat,
        root == TRegRoot::CurrentUser ? QSettings::UserScope : QSettings::SystemScope, file);
    if (!parts.isEmpty()) settings->beginGroup(parts.join(QLatin1Char('/')));
    return settings;
#endif
}

#ifndef Q_OS_WIN
// A value written by hand with an unquoted ";" or "," means what it shows,
// not the comment or list the file format makes of it. The file is read
// again only when it changed.
std::vector<SettingsFileEntry> HandWrittenEntries(const QSettings& key) {
    // One cache serves all callers, so the lock covers both the check and the refill. The entries
    // are returned as a copy, which the caller can walk after the lock is released.
    static std::mutex lock;
    static struct {
        QString path;
        QDateTime modified;
        qint64 size = -1;
        std::vector<SettingsFileEntry> entries;
    } cache;
    const std::lock_guard<std::mutex> guard(lock);
    const QFileInfo file(key.fileName());
    // Path, time and size are compared together: a change of size is noticed even when the time
    // stamp is too coarse to show it.
    if (cache.path != file.filePath() || cache.modified != file.lastModified() ||
        cache.size != file.size()) {
        QFile text(file.filePath());
        // The cache is replaced before the file is opened, so a file that can't be read leaves no
        // entries rather than those of the previous one.
        cache = {file.filePath(), file.lastModified(), file.size(), {}};
        if (text.open(QIODevice::ReadOnly))
            for (SettingsFileEntry& entry : ReadSettingsFileEntries(text.readAll().toStdString()))
                if (entry.cut || entry.split) cache.entries.push_back(std::move(entry));
    }
    return cache.entries;
}

std::optional<QString> HandWrittenValue(const QSettings& key, const std::string& name) {
    // The entries come from the top section alone, so inside a group a key of the same name would
    // be a different setting.
    if (!key.group().isEmpty()) return std::nullopt;
    const std::vector<SettingsFileEntry> entries = HandWrittenEntries(key);
    // The last line of a key is the one the format keeps.
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (entry->key == name) return QString::fromStdString(entry->value);
    return std::nullopt;
}
#endif

// Saving rewrites the whole file: the values written by hand go back as
// they were meant (quoted now), not as the comment or list the format read.
void KeepHandWritten([[maybe_unused]] QSettings& key) {
#ifndef Q_OS_WIN
    if (!key.group().isEmpty()) return;
    for (const SettingsFileEntry& entry : HandWrittenEntries(key)) {
        const QString name = QString::fromStdString(entry.key);
        // A key QSettings doesn't hold is not created here. Entries go in file order, so of two
        // for the same key the later one stays.
        if (key.contains(name)) key.setValue(name, QString::fromStdString(entry.value));
    }
#endif
}

// The stored value when it can be read, nothing otherwise.
std::optional<QVariant> ReadValue(const std::string& name, const std::string& keyPath,
                                  TRegRoot root) {
    if (name.empty()) return std::nullopt;
    const auto key = OpenKey(keyPath, root);
    if (!key || key->status() != QSettings::NoError) return std::nullopt;
#ifndef Q_OS_WIN
    // The handwritten text has to come first: for "a,b" without quotes QSettings yields a list,
    // which ReadRegString would take for a wrong type and answer with the default.
    if (key->contains(ToQt(name)))
        if (const auto written = HandWrittenValue(*key, name)) return QVariant(*written);
#endif
    const QVariant value = key->value(ToQt(name));
    if (!value.isValid()) return std::nullopt;
    return value;
}

bool WriteValue(const std::string& name, const QVariant& value, const std::string& keyPath,
                TRegRoot root) {
    if (name.empty()) return false;
    const auto key = OpenKey(keyPath, root);
    if (!key || key->status() != QSettings::NoError) return false;
    // This must come before setValue. The other way round, an old handwritten value of the same
    // name would overwrite the new one.
    KeepHandWritten(*key);
    key->setValue(ToQt(name), value);
    // Writes the change out now, so that the status below tells whether it reached the store and
    // not just memory.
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
        // "1" and " 2 " are true and "0" is false. A word such as "true" gives nothing, and
        // ReadRegBool then falls back to its default.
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
    // A value of another type, such as a registry number, counts as absent.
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
    // Refusing an empty text leaves the stored value as it was. Removing a value is the job of
    // ClearSetting.
    if (value.empty()) return false;
    return WriteValue(name, ToQt(value), keyPath, root);
}

bool WriteRegBool(const std::string& name, bool value, const std::string& keyPath, TRegRoot root) {
    // Stored as 1 or 0 to match what StoredBool accepts; a QVariant holding a bool would be text
    // "true" or "false" in a file.
    return WriteValue(name, value ? 1 : 0, keyPath, root);
}

// The reference points into the static table and stays valid. An unknown name is a programming
// error and throws, so check names from outside first.
const SettingDef& FindSetting(std::string_view name) {
    for (const SettingDef& def : kSettings)
        if (name == def.name) return def;
    throw std::out_of_range("unknown setting: " + std::string(name));
}

// Looks for a file named after the setting in the folder systemd passes to a service. Nothing is
// returned for other kinds of setting, without the variable, or when the file can't be opened. An
// empty file does count: it gives an empty value, which ReadSetting uses in place of the stored
// one.
std::optional<std::string> CredentialValue(const SettingDef& setting) {
    if (setting.kind != SettingKind::Secret && setting.kind != SettingKind::Pin)
        return std::nullopt;
    const QByteArray folder = qgetenv("CREDENTIALS_DIRECTORY");
    if (folder.isEmpty()) return std::nullopt;
    QFile file(QString::fromLocal8Bit(folder) + QLatin1Char('/') +
               QString::fromLatin1(setting.name));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    // A file written with echo ends with a line break that is no part of it.
    QByteArray value = file.readAll();
    // All line breaks at the end go, also "\\r\\n"; blanks stay, since they may belong to a
    // password.
    while (value.endsWith('\n') || value.endsWith('\r'))
        value.chop(1);
    return Utf8ToCp1250(value.toStdString());
}

std::string ReadSetting(SettingKey key) {
    if (auto credential = CredentialValue(key.Def())) return *credential;
    return ReadRegString(key.Name(), key.Def().defaultValue);
}

// Reads the stored value alone, without the credentials folder, and returns its UTF-8 bytes
// directly.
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

// Sets all values on one open key and syncs once, so they are written together. Unlike
// WriteRegString it accepts empty texts.
bool WriteSettings(std::initializer_list<std::pair<SettingKey, std::string>> values) {
    const auto key = OpenKey(kSettingsKey, TRegRoot::CurrentUser);
    if (!key || key->status() != QSettings::NoError) return false;
    KeepHandWritten(*key);
    for (const auto& [setting, value] : values)
        key->setValue(QString::fromLatin1(setting.Name()), ToQt(value));
    key->sync();
    return key->status() == QSettings::NoError;
}

bool ClearSetting(const SettingDef& setting) {
    const auto key = OpenKey(kSettingsKey, TRegRoot::CurrentUser);
    if (!key || key->status() != QSettings::NoError) return false;
    // Removing a key rewrites the file too, so the other handwritten values need the same care as
    // in a write.
    KeepHandWritten(*key);
    key->remove(ToQt(std::string(setting.name)));
    key->sync();
    return key->status() == QSettings::NoError;
}

// Replaces the server list but edits the script list: scripts other than `replacedScript` keep
// their place. When settings are applied again the caller passes the script used before, or the
// list would hold both the old and the new one.
void ApplyTimeSyncSettings(TOxTimeSync& timeSync, const std::string& replacedScript) {
    timeSync.SetTimeServerList(SplitServerList(ReadSettingValue(settings_keys::kTimeServers)));
    std::vector<std::string> scripts = timeSync.PHPsyncList();
    if (!replacedScript.empty())
        scripts.erase(std::remove(scripts.begin(), scripts.end(), replacedScript), scripts.end());
    const std::string script = ReadSettingValue(settings_keys::kTimeScript);
    // A setting of blanks and tabs alone means no script. An unchanged script was erased above and
    // returns at the end, so it isn't doubled.
    if (script.find_first_not_of(" \t") != std::string::npos) scripts.push_back(script);
    timeSync.SetPHPsyncList(scripts);
}

} // namespace celloblip
