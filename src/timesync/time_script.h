#pragma once

#include "datetime.h"

#include <QByteArray>
#include <QLocale>
#include <QString>
#include <QUrl>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

// HTTP time scripts: a GET whose answer carries "sync_time:" and a local
// date and time.
namespace celloblip {

/// True when the entry names an HTTP time script rather than an SNTP server:
/// it contains ".php" in any letter case.
bool IsTimeScriptEntry(std::string_view entry);

/// The local date-time after the first "sync_time:" of a script's answer,
/// read in the locale's short date and time formats or as
/// "yyyy-MM-dd HH:mm:ss"; nothing when the marker is missing, nothing follows
/// it or the text is no date and time.
std::optional<TDateTime> ParseScriptTime(const QString& body,
                                         const QLocale& locale = QLocale::system());

/// ParseScriptTime of an answer's body as it came over the wire (UTF-8).
std::optional<TDateTime> ParseScriptAnswer(const QByteArray& body,
                                           const QLocale& locale = QLocale::system());

/// Fetches `url` (code page 1250 text; http or https only) and reads its
/// answer with ParseScriptAnswer, whatever the HTTP status. Gives up after
/// `timeoutMs` or when `cancelled` turns true. Blocking: runs its own event
/// loop, for worker threads.
std::optional<TDateTime> QueryTimeScript(const std::string& url, int timeoutMs,
                                         const std::function<bool()>& cancelled = {});

/// What a time script's URL becomes just before it is sent (the gateway
/// signs it as it signs every script request); none by default. Safe to set
/// while time synchronisation threads run.
using TimeScriptUrlHook = QUrl (*)(const QUrl&);
void SetTimeScriptUrlHook(TimeScriptUrlHook hook);

} // namespace celloblip
