/*
 * Checks the window's helper routines on bare Qt widgets: trimming and formatting of log lines,
 * the version text, quiet check box changes, waiting with a live event loop, message boxes
 * answered by a hook, and refusals to set the system clock. The widgets are filled or connected
 * first, then the helper runs and the visible state is compared. The clock tests must not change
 * the machine's time, so one passes values that are refused and the other works in a forked child
 * that has given up the right.
 */
#include "cp1250.h"
#include "qt_datetime.h"
#include "window_tools.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextEdit>
#include <QTimer>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

namespace celloblip {
namespace {

// ---- the call log -----------------------------------------------------------

void Fill(QTextEdit& log, int lines) {
    // With zero lines the document is left untouched, so the "Empty" case starts from a new
    // QTextEdit and not from one given an empty text.
    QStringList text;
    for (int i = 1; i <= lines; ++i)
        text << QStringLiteral("line %1").arg(i);
    if (lines > 0) log.setPlainText(text.join(QLatin1Char('\n')));
}

// Line counts before and after one append, and the text expected at the top afterwards, which
// shows that the cut takes the oldest lines.
struct LimitCase {
    const char* name;
    int before;
    int after;
    const char* firstLine;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LimitCase; without it a failure would print the struct as raw bytes.
void PrintTo(const LimitCase& c, std::ostream* os) {
    *os << c.name;
}

class LogLimit : public testing::TestWithParam<LimitCase> {};

TEST_P(LogLimit, KeepsFourHundredLinesByCuttingFifty) {
    const LimitCase& c = GetParam();
    QTextEdit log;
    Fill(log, c.before);
    AppendLogLine(&log, "new", 0, Qt::black, 0, "Verdana", 8);
    EXPECT_EQ(LogLineCount(&log), c.after);
    EXPECT_EQ(log.document()->firstBlock().text().toStdString(), c.firstLine);
    EXPECT_EQ(log.document()->lastBlock().text(), QStringLiteral("new"));
}

// The limit is tested before the new line is added: 400 lines are not over it and grow to 401,
// while 401 lose 50 and gain one, 401 - 50 + 1 = 352. One append cuts once, however far over the
// log is: 460 becomes 411, not 400 or less.
INSTANTIATE_TEST_SUITE_P(Lines, LogLimit,
                         testing::Values(LimitCase{"Empty", 0, 1, "new"},
                                         LimitCase{"One", 1, 2, "line 1"},
                                         LimitCase{"AtTheLimit", 400, 401, "line 1"},
                                         LimitCase{"OneOver", 401, 352, "line 51"},
                                         LimitCase{"FarOver", 460, 411, "line 51"}),
                         [](const testing::TestParamInfo<LimitCase>& test) {
                             // The name becomes part of the test's name, so it must be unique in
                             // the list and hold no blanks or punctuation.
                             return test.param.name;
                         });

TEST(AppendLogLine, FormatsTheGivenLengthOfTheNewLineOnly) {
    QTextEdit log;
    AppendLogLine(&log, "first line", 0, Qt::red, fsItalic, "Consolas", 10);
    // The length 7 covers "Dzwoni:" with its colon. Offset 10, probed further down, lies inside
    // the phone number and must not carry this format.
    AppendLogLine(&log, Utf16ToCp1250(u"Dzwoni: 600100200 żółw"), 7, Qt::blue, fsBold | fsUnderline,
                  "Verdana", 8);
    const QTextBlock first = log.document()->firstBlock();
    const QTextBlock second = first.next();
    EXPECT_EQ(second.text(), QStringLiteral("Dzwoni: 600100200 żółw"));

    const auto formatAt = [&log](int position) {
        QTextCursor cursor(log.document());
        cursor.setPosition(position + 1); // the format left of the cursor
        return cursor.charFormat();
    };
    const QTextCharFormat head = formatAt(second.position());
    EXPECT_EQ(head.foreground().color(), QColor(Qt::blue));
    EXPECT_EQ(head.fontWeight(), QFont::Bold);
    EXPECT_TRUE(head.fontUnderline());
    EXPECT_FALSE(head.fontItalic());
    EXPECT_EQ(head.fontFamilies().toStringList(), QStringList{QStringLiteral("Verdana")});
    EXPECT_EQ(head.fontPointSize(), 8);
    const QTextCharFormat tail = formatAt(second.position() + 10);
    EXPECT_NE(tail.foreground().color(), QColor(Qt::blue));
    EXPECT_NE(tail.fontWeight(), QFont::Bold);
    // The earlier line keeps its own format.
    EXPECT_EQ(formatAt(first.position()).foreground().color(), QColor(Qt::red));
    EXPECT_TRUE(formatAt(first.position()).fontItalic());
    // The caret ends at the end.
    EXPECT_EQ(log.textCursor().position(), log.document()->characterCount() - 1);
}

// ---- the other routines -------------------------------------------------------

TEST(Tools, VersionTextOfTheBuild) {
    const QString version = QString::fromStdString(GetVersionString());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^ver\\.\\d+\\.\\d+\\.\\d+ build \\d+$"))
                    .match(version)
                    .hasMatch())
        << version.toStdString();
}

TEST(Tools, CheckBoxSetQuietlyRunsNoHandler) {
    QCheckBox box;
    int clicks = 0;
    // toggled is also emitted when code changes the state, unlike clicked, so the count stays 0
    // only while the helper keeps the signal from the handler.
    QObject::connect(&box, &QCheckBox::toggled, [&clicks] { ++clicks; });
    SetCheckBoxQuietly(&box, true);
    EXPECT_TRUE(box.isChecked());
    SetCheckBoxQuietly(&box, false);
    EXPECT_FALSE(box.isChecked());
    EXPECT_EQ(clicks, 0);
    box.setChecked(true); // the handler is attached again
    EXPECT_EQ(clicks, 1);
}

TEST(Tools, WaitKeepsTheMessageLoopRunning) {
    bool ran = false;
    QTimer::singleShot(20, [&ran] { ran = true; });
    QElapsedTimer clock;
    clock.start();
    WaitProcessingMessages(80);
    EXPECT_GE(clock.elapsed(), 80);
    EXPECT_TRUE(ran);
    // A zero wait still handles what is pending.
    bool posted = false;
    // A queued call runs when the event loop handles posted events, never inside invokeMethod, so
    // posted is still false when the wait begins.
    QMetaObject::invokeMethod(
        qApp, [&posted] { posted = true; }, Qt::QueuedConnection);
    WaitProcessingMessages(0);
    EXPECT_TRUE(posted);
}

TEST(Tools, MessageBoxCaptionsAndHook) {
    EXPECT_EQ(Cp1250ToUtf16(kCaptionWarning), u" OSTRZEŻENIE");
    EXPECT_EQ(Cp1250ToUtf16(kCaptionError), u" BŁĄD !");
    std::string seen;
    // The hook stands in for the user: its return value becomes the answer of ShowMessageBox. It
    // refers to the local seen, so it has to be removed before this test returns.
    SetMessageBoxHook([&seen](const std::string& text, const std::string& caption) {
        seen = caption + "|" + text;
        return static_cast<int>(QMessageBox::No);
    });
    EXPECT_EQ(ShowMessageBox("Wybrany modem", kCaptionWarning, QMessageBox::Warning,
                             QMessageBox::Yes | QMessageBox::No),
              QMessageBox::No);
    SetMessageBoxHook({});
    EXPECT_EQ(seen, kCaptionWarning + "|Wybrany modem");
}

// ---- setting the clock ----------------------------------------------------------

TEST(SystemClock, TimeItCannotSetIsRefusedWithAReason) {
    for (const TDateTime value : {EncodeDate(1950, 1, 1), -1e9}) {
        QString reason;
        EXPECT_FALSE(SetSystemClock(value, &reason));
        EXPECT_FALSE(reason.isEmpty());
    }
}

// Without the right to set the clock (CAP_SYS_TIME dropped in a child process,
// so the test never moves the real clock) the system's refusal comes back.
TEST(SystemClock, ProcessWithoutTheRightGetsTheSystemsReason) {
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // A capability dropped from the permitted set cannot be taken back by the process, so this
    // happens in a child and the test runner keeps its rights.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(pipeEnds[0]);
        // Version 3 of this interface carries 64 capability bits in two 32-bit halves, hence two
        // data elements; CAP_SYS_TIME lies in the first. Pid 0 means the caller.
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        bool dropped = ::syscall(SYS_capget, &header, data) == 0;
        data[0].effective &= ~(1u << CAP_SYS_TIME);
        data[0].permitted &= ~(1u << CAP_SYS_TIME);
        data[0].inheritable &= ~(1u << CAP_SYS_TIME);
        // The set is read back after the change, and SetSystemClock is called only if the bit is
        // really gone.
        dropped = dropped && ::syscall(SYS_capset, &header, data) == 0 &&
                  ::syscall(SYS_capget, &header, data) == 0 &&
                  (data[0].effective & (1u << CAP_SYS_TIME)) == 0;
        std::string report = "cannot drop the right";
        if (dropped) {
            QString reason;
            const bool set = SetSystemClock(NowLocal(), &reason);
            report = (set ? "set:" : "refused:") + reason.toStdString();
        }
        // The child reports through the pipe because its GoogleTest results would be lost to the
        // parent; _exit then skips the exit handlers and buffers copied by fork.
        [[maybe_unused]] const auto written = ::write(pipeEnds[1], report.data(), report.size());
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    // The parent has closed its write end by now. Holding it open would keep read() from ever
    // returning 0, and the loop below would not end.
    std::string report;
    char buffer[256];
    for (ssize_t got; (got = ::read(pipeEnds[0], buffer, sizeof buffer)) > 0;)
        report.append(buffer, got);
    ::close(pipeEnds[0]);
    ::waitpid(child, nullptr, 0);
    if (report == "cannot drop the right") GTEST_SKIP() << report;
    EXPECT_EQ(report, "refused:" + std::string(std::strerror(EPERM)));
}

} // namespace
} // namespace celloblip
