#pragma once

#include "call_log.h"
#include "datetime.h"
#include "settings_store.h"

#include <QColor>
#include <QMessageBox>
#include <QString>

#include <functional>
#include <string>

class QCheckBox;
class QLineEdit;
class QTextEdit;
class QToolButton;

// Routines the window, the settings frame and the components share. Texts
// are code page 1250; QString appears where a Qt or system name is passed on.
namespace celloblip {

/// Captions of the program's message boxes: warnings and fatal errors.
extern const std::string kCaptionWarning; // " OSTRZEŻENIE"
extern const std::string kCaptionError;   // " BŁĄD !"

/// Sets a check box's state without running its handlers (its signals are
/// blocked for the change).
void SetCheckBoxQuietly(QCheckBox* box, bool checked);

/// A secret field: its text hidden, and a "Pokaż" button beside it (named
/// `name`) that shows it while it is down.
QToolButton* SecretToggle(QLineEdit* edit, const char* name);

/// Marks a field whose value is refused (a red frame and the property
/// "invalid"), or takes the mark away.
void MarkBad(QWidget* field, bool bad);

/// A window whose text grew (messages that wrap) grows to show all of it,
/// as far as its screen allows.
void GrowToContent(QWidget* window);

/// Waits at least `milliseconds` while the message loop keeps running;
/// pending messages are processed at least once.
void WaitProcessingMessages(int milliseconds);

/// Application-modal message box; returns the button pressed.
int ShowMessageBox(const std::string& text, const std::string& caption, QMessageBox::Icon icon,
                   QMessageBox::StandardButtons buttons = QMessageBox::Ok);

/// Replaces the message box, for tests: the hook gets text and caption and
/// returns the button. An empty hook brings the real box back.
void SetMessageBoxHook(
    std::function<int(const std::string& text, const std::string& caption)> hook);

/// The autostart entry of the program (see PlatformLayer). AddAutostartEntry
/// returns false with the reason in `error` when the entry cannot be written.
bool AddAutostartEntry(const QString& name, const QString& programPath, QString* error = nullptr);
bool AutostartEntryExists(const QString& name);
void RemoveAutostartEntry(const QString& name);

/// Font styles of AppendLogLine, combined with "|".
enum FontStyle : unsigned { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };
using FontStyles = unsigned;

/// Lines a log holds when it is this long, before a new one is added, are
/// cut by kLogCutLines from the top: the drawn log keeps what the core's does.
inline constexpr int kLogMaxLines = static_cast<int>(kCallLogMaxLines);
inline constexpr int kLogCutLines = static_cast<int>(kCallLogCutLines);

/// Lines of a rich-text log (an empty log has none).
int LogLineCount(const QTextEdit* log);

/// Appends one line to a rich-text log and formats its first `length`
/// characters (0: all of it) with colour, styles, font and size. A log of more
/// than kLogMaxLines lines loses its first kLogCutLines before. The caret ends
/// at the end, in view.
void AppendLogLine(QTextEdit* log, const std::string& text, int length, const QColor& colour,
                   FontStyles styles, const std::string& fontName, int fontSize);

/// Sets the computer's local clock; false with the system's reason when the
/// clock was not set (a process without the right included).
bool SetSystemClock(TDateTime localTime, QString* reason = nullptr);

/// "ver.a.b.c build d" of the program's build version.
std::string GetVersionString();

} // namespace celloblip
