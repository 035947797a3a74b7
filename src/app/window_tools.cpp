/*
 * Helpers for the window code: small widget changes, a wait that keeps events running, message
 * boxes, the coloured log and a few system calls. The autostart and clock functions hand straight
 * over to Platform(). Message boxes go through one process-wide hook that can stand in for the
 * real box. The log functions keep their follow-the-end state on the log widget itself, so each
 * log has its own.
 */
#include "window_tools.h"

#include "cp1250.h"
#include "platform.h"
#include "qt_text.h"
#include "version.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QThread>
#include <QTimer>
#include <QToolButton>

#include <algorithm>
#include <cstdio>

namespace celloblip {

const std::string kCaptionWarning = Utf16ToCp1250(u" OSTRZEŻENIE");
const std::string kCaptionError = Utf16ToCp1250(u" BŁĄD !");

namespace {

// A static inside the function is built on first use, so the hook can be set or read during
// start-up whatever the order of initialisation.
std::function<int(const std::string&, const std::string&)>& MessageBoxHook() {
    static std::function<int(const std::string&, const std::string&)> hook;
    return hook;
}

// Deletes the first line of a document, with its line break.
void DeleteFirstLine(QTextDocument* document) {
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::Start);
    // The last line has no next block to move to; its text is selected instead, which leaves one
    // empty block.
    if (!cursor.movePosition(QTextCursor::NextBlock, QTextCursor::KeepAnchor))
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    cursor.removeSelectedText();
}

} // namespace

QToolButton* SecretToggle(QLineEdit* edit, const char* name) {
    edit->setEchoMode(QLineEdit::Password);
    // The button gets the field's parent, so the field must already have one for the button to be
    // owned. Placing it in a layout is left to the caller.
    auto* toggle = new QToolButton(edit->parentWidget());
    toggle->setObjectName(QString::fromLatin1(name));
    toggle->setText(QStringLiteral("Pokaż"));
    toggle->setCheckable(true);
    QObject::connect(toggle, &QToolButton::toggled, edit, [edit](bool shown) {
        edit->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    return toggle;
}

void MarkBad(QWidget* field, bool bad) {
    field->setProperty("invalid", bad);
    // Taking the mark away clears the field's whole style sheet, so a field with a sheet of its
    // own would lose it.
    field->setStyleSheet(bad ? QStringLiteral("border: 1px solid #b00000;") : QString());
}

void GrowToContent(QWidget* window) {
    QLayout* layout = window->layout();
    if (!layout) return;
    // Brings pending layout changes up to date before the sizes are read.
    layout->activate();
    // The width is settled first because the height of wrapped text depends on it. A 400 by 300
    // window whose layout needs 420 and, at that width, 360 becomes 420 by 360. Only the screen
    // limit below can make a window smaller.
    const int width = std::max(window->width(), layout->totalMinimumSize().width());
    const int height = layout->hasHeightForWidth() ? layout->totalHeightForWidth(width)
                                                   : layout->totalSizeHint().height();
    QSize wanted(width, std::max(window->height(), height));
    if (const QScreen* screen = window->screen())
        wanted = wanted.boundedTo(screen->availableGeometry().size());
    if (wanted != window->size()) window->resize(wanted);
}

void SetCheckBoxQuietly(QCheckBox* box, bool checked) {
    if (!box) return;
    const QSignalBlocker blocker(box);
    box->setChecked(checked);
}

void WaitProcessingMessages(int milliseconds) {
    QElapsedTimer clock;
    clock.start();
    // Without an application object no event loop can run, so this only sleeps. A negative time is
    // raised to 0, as the unsigned cast would make it huge.
    if (!QCoreApplication::instance()) {
        QThread::msleep(static_cast<unsigned long>(std::max(milliseconds, 0)));
        return;
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // A coarse timer may fire a little early, so the remaining time is waited for again. Handlers
    // run during the wait, and a caller must expect its own state to have changed afterwards.
    while (clock.elapsed() < milliseconds) {
        QEventLoop loop;
        QTimer::singleShot(static_cast<int>(milliseconds - clock.elapsed()), &loop,
                           &QEventLoop::quit);
        loop.exec();
    }
}

int ShowMessageBox(const std::string& text, const std::string& caption, QMessageBox::Icon icon,
                   QMessageBox::StandardButtons buttons) {
    // With a hook set no box is built, and the icon and buttons are not passed on.
    if (const auto& hook = MessageBoxHook()) return hook(text, caption);
    QMessageBox box(icon, ToQt(caption), ToQt(text), buttons);
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec();
}

void SetMessageBoxHook(std::function<int(const std::string&, const std::string&)> hook) {
    MessageBoxHook() = std::move(hook);
}

bool AddAutostartEntry(const QString& name, const QString& programPath, QString* error) {
    return Platform().AddAutostartEntry(name, programPath, error);
}

bool AutostartEntryExists(const QString& name) {
    return Platform().AutostartEntryExists(name);
}

void RemoveAutostartEntry(const QString& name) {
    Platform().RemoveAutostartEntry(name);
}

int LogLineCount(const QTextEdit* log) {
    // An empty document still has one block, so it needs its own answer of 0.
    if (!log || log->document()->isEmpty()) return 0;
    return log->document()->blockCount();
}

void AppendLogLine(QTextEdit* log, const std::string& text, int length, const QColor& colour,
                   FontStyles styles, const std::string& fontName, int fontSize) {
    if (!log) return;
    QTextDocument* document = log->document();
    // The log runs for weeks: an undo history would keep every cut line.
    document->setUndoRedoEnabled(false);
    log->setUpdatesEnabled(false);
    // A view at its end follows the new lines; one scrolled up to read older
    // lines stays where it is, the reader's selection too. Followed through
    // the scroll bar, as the document grows its range only once laid out.
    QScrollBar* bar = log->verticalScrollBar();
    static const char* const kFollow = "celloblipFollow";
    // The property doubles as the mark that this log is already connected, so the handlers are
    // attached once and not again with every line.
    if (!log->property(kFollow).isValid()) {
        log->setProperty(kFollow, true);
        QObject::connect(bar, &QScrollBar::valueChanged, log, [log, bar](int value) {
            log->setProperty(kFollow, value >= bar->maximum());
        });
        QObject::connect(bar, &QScrollBar::rangeChanged, log, [log, bar](int, int maximum) {
            if (log->property(kFollow).toBool()) bar->setValue(maximum);
        });
    }
    // Runs on every way out, after the cut and the new text, so updates cannot stay switched off.
    // `follow` is read once, before moving the caret can scroll the view and change the property.
    struct Finish {
        QTextEdit* log;
        ~Finish() {
            const bool follow = log->property(kFollow).toBool();
            if (follow) log->moveCursor(QTextCursor::End);
            log->setUpdatesEnabled(true);
            if (follow) log->ensureCursorVisible();
        }
    } finish{log};

    // The test comes before the new line is added, so a log may reach kLogMaxLines + 1 lines; the
    // next call then cuts it.
    if (LogLineCount(log) > kLogMaxLines)
        for (int i = 0; i < kLogCutLines; ++i)
            DeleteFirstLine(document);

    const QString line = ToQt(text);
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    // The first line uses the block an empty document already has. Later blocks start with blank
    // formats, so the previous line's style does not carry over.
    if (!document->isEmpty()) cursor.insertBlock(QTextBlockFormat(), QTextCharFormat());
    const int start = cursor.position();
    cursor.insertText(line, QTextCharFormat());

    // For a line of 30 characters, a length of 8 formats the first 8, while 0, a negative number
    // or 40 formats all 30. The rest keeps the plain format it was inserted with.
    const int count = length <= 0 || length > line.size() ? static_cast<int>(line.size()) : length;
    QTextCharFormat format;
    format.setForeground(colour);
    format.setFontWeight(styles & fsBold ? QFont::Bold : QFont::Normal);
    format.setFontItalic(styles & fsItalic);
    format.setFontUnderline(styles & fsUnderline);
    format.setFontStrikeOut(styles & fsStrikeOut);
    format.setFontFamilies({ToQt(fontName)});
    if (fontSize > 0) format.setFontPointSize(fontSize);
    cursor.setPosition(start);
    cursor.setPosition(start + count, QTextCursor::KeepAnchor);
    cursor.mergeCharFormat(format);
}

bool SetSystemClock(TDateTime localTime, QString* reason) {
    return Platform().SetSystemClock(localTime, reason);
}

std::string GetVersionString() {
    char text[64];
    // Four 32-bit numbers of at most 11 characters, 13 fixed ones and the terminator make 58,
    // which fits in 64.
    std::snprintf(text, sizeof text, "ver.%d.%d.%d build %d", kVersionMajor, kVersionMinor,
                  kVersionPatch, kVersionBuild);
    return text;
}

} // namespace celloblip
