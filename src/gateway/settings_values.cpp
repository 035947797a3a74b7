/*
 * Checks the text of a setting against the type, kind and limits in its table entry, and reads
 * stored settings through that same check. SettingProblem trims the text and picks the rule; an
 * empty result means the value is acceptable, otherwise it is a Polish message for the user.
 * SettingValueOf turns a refused value into the table's default, and the reading functions build
 * on it, so a bad stored value reads as the default instead of raising an error.
 */
#include "settings_values.h"

#include "cp1250.h"
#include "listen_address.h"
#include "ox_time_sync.h"
#include "text_lines.h"

#include <QDir>
#include <QFileInfo>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace celloblip {

namespace {

// Checks length and characters, not structure. 253 is the longest a DNS name can be as text;
// colons and brackets let IPv6 addresses such as [::1] through.
bool IsHostName(const std::string& host) {
    if (host.size() > 253) return false;
    return std::all_of(host.begin(), host.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':' ||
               c == '[' || c == ']';
    });
}

bool AllOf(const std::string& text, bool (*good)(char)) {
    return std::all_of(text.begin(), text.end(), good);
}

bool IsDigit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Takes the entire text or nothing: "12a" stops the parser before the end, "+5" is not accepted by
// from_chars, and a number too large for int sets the error. "-5" is a valid result, so limits are
// the caller's job.
std::optional<int> WholeNumber(const std::string& text) {
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return number;
}

std::vector<std::string> Choices(const SettingDef& setting) {
    std::vector<std::string> choices;
    for (const QString& choice : QString::fromLatin1(setting.choices).split(QLatin1Char('|')))
        choices.push_back(choice.toStdString());
    return choices;
}

// A choice is read whatever its letters' case, as it always was.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::string UrlProblem(const std::string& text) {
    if (text.empty()) return {};
    // Each fault named: a script without its scheme would be guessed as
    // plain http, sending the key and the texts unencrypted.
    if (text.find("://") == std::string::npos)
        return "Podaj pełny adres ze schematem https:// albo http://, np. "
               "https://www.example.com/czas.php";
    const QUrl url(QString::fromStdString(text), QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https"))
        return "Podaj pełny adres: skrypt działa tylko przez https:// albo http://";
    if (!url.isValid() || url.host().isEmpty())
        return "Podaj pełny adres z nazwą serwera, np. https://www.example.com/czas.php";
    return {};
}

// The file itself need not exist, but its folder must. The disk is asked at each call, so the same
// text can pass now and be refused once the folder is gone.
std::string FileProblem(const std::string& text) {
    if (text.empty()) return {};
    const QFileInfo file(QString::fromStdString(text));
    if (!file.isAbsolute()) return "Podaj pełną ścieżkę pliku, np. /var/log/celloblip-modem.log";
    if (file.isDir()) return "To jest folder; podaj plik w nim.";
    if (!file.dir().exists()) return "Nie ma folderu " + file.dir().path().toStdString();
    return {};
}

std::string SecretProblem(const std::string& text) {
    if (text.empty()) return {};
    if (text.size() < 16) return "Co najmniej 16 znaków, żeby nie dało się go zgadnąć.";
    for (const char c : text)
        if (static_cast<unsigned char>(c) <= ' ' || c == 127)
            return "Bez spacji i znaków sterujących.";
    return {};
}

std::string PathListProblem(const std::string& text) {
    for (const std::string& port : SplitServerList(text)) {
        const QString name = QString::fromStdString(port);
        // "com3" passes as well as "COM3"; "COM" alone does not.
        const bool comName =
            name.startsWith(QLatin1String("COM"), Qt::CaseInsensitive) && name.size() > 3;
        if (!QDir::isAbsolutePath(name) && !comName)
            return "Port to pełna ścieżka urządzenia (np. /dev/ttyUSB0) albo COMn: " + port;
    }
    return {};
}

std::string HostListProblem(const std::string& text) {
    const auto hosts = SplitServerList(text);
    if (hosts.empty()) return "Podaj co najmniej jeden serwer czasu.";
    for (const std::string& host : hosts)
        if (!IsHostName(host)) return "To nie jest nazwa ani adres serwera: " + host;
    return {};
}

} // namespace

std::string SettingProblem(const SettingDef& setting, std::string_view value) {
    const std::string text = Trim(value);
    // The window's check boxes and module flags: a whole number, non-zero on.
    if (setting.type == TSettingType::Boolean)
        return WholeNumber(text) ? std::string() : "Podaj 0 albo 1.";
    switch (setting.kind) {
    case SettingKind::Text:
        return {};
    case SettingKind::Number: {
        const auto number = WholeNumber(text);
        // Both limits are included: 1 to 255 accepts "1" and "255" and refuses "0" and "256".
        if (!number || *number < setting.min || *number > setting.max)
            return "Podaj liczbę od " + std::to_string(setting.min) + " do " +
                   std::to_string(setting.max) + ".";
        return {};
    }
    case SettingKind::Flag:
        if (text == "0" || text == "1") return {};
        return "Zaznacz albo odznacz.";
    case SettingKind::Choice: {
        const auto choices = Choices(setting);
        // Only the given text is lowered, so the table's choices must be in lower case to match:
        // "UTF-8" finds "utf-8".
        if (std::find(choices.begin(), choices.end(), Lower(text)) != choices.end()) return {};
        std::string list;
        for (const std::string& choice : choices)
            list += (list.empty() ? "" : ", ") + choice;
        return "Wybierz jedną z wartości: " + list + ".";
    }
    case SettingKind::HostList:
        return HostListProblem(text);
    case SettingKind::Url:
        return UrlProblem(text);
    case SettingKind::PathList:
        return PathListProblem(text);
    case SettingKind::File:
        return FileProblem(text);
    case SettingKind::Listen: {
        std::string error;
        if (text.empty() || ParseListenAddress(text, &error)) return {};
        return "Podaj adres i port, np. 127.0.0.1:8089 albo [::1]:8089.";
    }
    case SettingKind::Secret:
        return SecretProblem(text);
    case SettingKind::Pin:
        if (text.empty()) return {};
        if (text.size() < 4 || text.size() > 8 || !AllOf(text, IsDigit))
            return "PIN to od 4 do 8 cyfr.";
        return {};
    case SettingKind::Ussd:
        if (text.empty()) return {};
        // back() needs the empty text handled above. "*101#" passes, "*101" does not.
        if (text.back() != '#' ||
            !AllOf(text, [](char c) { return IsDigit(c) || c == '*' || c == '#'; }))
            return "Kod USSD to cyfry, * i # na końcu, np. *101#";
        return {};
    }
    // A kind without a case above would end here and accept any text.
    return {};
}

std::string SettingValueOf(const SettingDef& setting, std::string_view stored) {
    // For list_poll_s (1 to 600) a stored "0" gives the default "10", while " 15 " gives "15".
    if (!SettingProblem(setting, stored).empty()) return setting.defaultValue;
    const std::string text = Trim(stored);
    return setting.kind == SettingKind::Choice ? Lower(text) : text;
}

std::string ReadSettingValue(SettingKey key) {
    // The store holds code page 1250, but the checks build QStrings with fromStdString, which
    // expects UTF-8; hence the conversion there and back.
    return Utf8ToCp1250(SettingValueOf(key.Def(), Cp1250ToUtf8(ReadSetting(key))));
}

int ReadSettingNumber(SettingKey key) {
    // 0 also stands for text that is no number, which a Text setting can hold: "fast" in
    // cello1_baud passes the check and reads as 0.
    return WholeNumber(ReadSettingValue(key)).value_or(0);
}

bool ReadSettingFlag(SettingKey key) {
    return ReadSettingValue(key) == "1";
}

bool IsPerDevice(const SettingDef& setting) {
    const std::string_view name = setting.name;
    // The size test comes first so that name[5] and name[6] exist. The underscore keeps
    // "cello2php" out, while "cello1_pin" matches.
    return name.size() > 6 && name.substr(0, 5) == "cello" && IsDigit(name[5]) && name[6] == '_';
}

} // namespace celloblip
