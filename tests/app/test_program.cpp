/*
 * Runs the built program and a small probe as child processes and judges them by the lines they
 * print and by their exit codes. Started wraps one process and collects its standard output;
 * TwoProcesses gives a test private folders through environment variables, so its copies meet each
 * other and not one the user runs. A test waits for the first copy's running line before it starts
 * the next, since until then it is open which of them is first. The two program paths are macros
 * that the build must define.
 */
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>

// The program and the single-instance component as real processes.
namespace celloblip {
namespace {

// One started process whose output lines are read with deadlines.
class Started {
public:
    // Environment and channel mode apply to a process not yet started, so they are set before
    // start(). Error output goes straight to the test's own and stays out of the lines read.
    // start() does not wait: a program that cannot be started shows later as a failed wait.
    Started(const QString& program, const QStringList& arguments, const QProcessEnvironment& env) {
        process_.setProcessEnvironment(env);
        process_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_.start(program, arguments);
    }
    // A test that stops at a failed ASSERT leaves its copies running; this ends them before the
    // fixture removes the folders they use.
    ~Started() {
        if (process_.state() == QProcess::NotRunning) return;
        process_.kill();
        process_.waitForFinished(5000);
    }

    /// Reads lines until one equals `line` (or matches it as a pattern);
    /// false at the deadline or when the process ended first.
    bool WaitForLine(const QString& line, int timeoutMs = 10000, bool pattern = false) {
        // One deadline covers the whole search, so a process that keeps printing other lines
        // cannot extend it.
        const QDeadlineTimer deadline(timeoutMs);
        for (;;) {
            // Complete lines are used up before the deadline is looked at, so one that has already
            // arrived still counts. A line read here is gone from the process: the next call
            // searches after the match, and successive waits therefore also check the order.
            while (process_.canReadLine()) {
                const QString got = QString::fromUtf8(process_.readLine()).trimmed();
                lines_ << got;
                // A pattern may match anywhere in the line unless it is anchored; plain text must
                // equal the whole line, so waiting for "running" does not accept "running hidden".
                if (pattern ? QRegularExpression(line).match(got).hasMatch() : got == line)
                    return true;
            }
            if (deadline.hasExpired()) return false;
            // A failed wait means a timeout or the end of the process. An ended process with no
            // full line left stops the search; otherwise the loop goes round and the deadline
            // decides.
            if (!process_.waitForReadyRead(static_cast<int>(deadline.remainingTime())) &&
                process_.state() == QProcess::NotRunning && !process_.canReadLine())
                return false;
        }
    }

    /// Waits for the end; the exit code, or -1 for a crash or the deadline.
    int WaitForExit(int timeoutMs = 10000) {
        // Call this at most once per process: waitForFinished also returns false when the end was
        // already noticed, which would read as -1 here.
        if (!process_.waitForFinished(timeoutMs)) return -1;
        // Output not yet read joins the collected lines, so Lines() is complete after a successful
        // wait.
        lines_
            << QString::fromUtf8(process_.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        return process_.exitStatus() == QProcess::NormalExit ? process_.exitCode() : -1;
    }

    void Terminate() { process_.terminate(); }
    // Kills the process, which gets no chance to clean up, and waits so that what it leaves behind
    // can be examined.
    void Crash() {
        process_.kill();
        process_.waitForFinished(5000);
    }
    const QStringList& Lines() const { return lines_; }

private:
    QProcess process_;
    QStringList lines_;
};

// Every test gets its own run-time and configuration folders.
class TwoProcesses : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.isValid());
        runtime_ = folder_.path() + QStringLiteral("/run");
        config_ = folder_.path() + QStringLiteral("/config");
        QDir().mkpath(runtime_);
        QDir().mkpath(config_);
        QFile::setPermissions(runtime_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Based on the real environment, so library paths and the like survive; the folders and
        // the Qt platform are replaced. The offscreen platform lets windows open without a
        // display.
        env_ = QProcessEnvironment::systemEnvironment();
        env_.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_);
        env_.insert(QStringLiteral("XDG_CONFIG_HOME"), config_);
        env_.insert(QStringLiteral("XDG_DATA_HOME"), folder_.path() + QStringLiteral("/data"));
        env_.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    }
    // The environment with another folder for `variable`.
    QProcessEnvironment With(const char* variable, const char* folder) const {
        const QString path = folder_.path() + QLatin1Char('/') + QLatin1String(folder);
        QDir().mkpath(path);
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QProcessEnvironment env = env_;
        env.insert(QLatin1String(variable), path);
        return env;
    }
    std::unique_ptr<Started> Program() {
        return std::make_unique<Started>(QStringLiteral(CELLOBLIP_PROGRAM), QStringList{}, env_);
    }
    std::unique_ptr<Started> Probe(const QString& name) {
        return std::make_unique<Started>(QStringLiteral(ONEINSTANCE_PROBE), QStringList{name},
                                         env_);
    }

    QTemporaryDir folder_;
    QString runtime_;
    QString config_;
    QProcessEnvironment env_;
};

TEST_F(TwoProcesses, ProgramTellsItsVersionFirstAndEndsOnRequest) {
    auto first = Program();
    ASSERT_TRUE(first->WaitForLine(
        QStringLiteral("^CelloBlip ver\\.\\d+\\.\\d+\\.\\d+ build \\d+$"), 10000, true));
    // Lines() also holds what was skipped before a match, so a size of 1 proves that nothing came
    // earlier.
    EXPECT_EQ(first->Lines().size(), 1) << "the version must be the first line";
    ASSERT_TRUE(first->WaitForLine(QStringLiteral("CelloBlip: running")));
    first->Terminate();
    // A process ended by the signal itself would give -1, so 0 shows that the program handled the
    // request.
    EXPECT_EQ(first->WaitForExit(), 0);
}

TEST_F(TwoProcesses, SecondStartEndsAndTheFirstComesForward) {
    auto first = Program();
    ASSERT_TRUE(first->WaitForLine(QStringLiteral("CelloBlip: running")));
    auto second = Program();
    EXPECT_EQ(second->WaitForExit(), 0);
    EXPECT_TRUE(second->Lines().contains(QStringLiteral("CelloBlip: already running")));
    EXPECT_FALSE(second->Lines().contains(QStringLiteral("CelloBlip: running")));
    EXPECT_TRUE(first->WaitForLine(QStringLiteral("CelloBlip: come forward")));

    // Once the first copy has ended, the next start runs.
    first->Terminate();
    // The third start must not overlap with the first, so the first one's end is awaited.
    ASSERT_EQ(first->WaitForExit(), 0);
    auto third = Program();
    EXPECT_TRUE(third->WaitForLine(QStringLiteral("CelloBlip: running")));
}

TEST_F(TwoProcesses, HeadlessStartBesideTheWindowEndsWithAnErrorAndLeavesTheWindowAlone) {
    auto window = Program();
    ASSERT_TRUE(window->WaitForLine(QStringLiteral("CelloBlip: running")));
    auto headless = std::make_unique<Started>(QStringLiteral(CELLOBLIP_PROGRAM),
                                              QStringList{QStringLiteral("--headless")}, env_);
    // A headless start that finds another copy reports failure, while a second window start in the
    // same position ends with 0.
    EXPECT_EQ(headless->WaitForExit(), 1);
    EXPECT_FALSE(headless->Lines().contains(QStringLiteral("CelloBlip: running headless")));
    // A service restarted again and again must not pull the window forward;
    // the window's own end is the next line it says.
    window->Terminate();
    EXPECT_EQ(window->WaitForExit(), 0);
    // Checked after the window's exit, when its output is complete; earlier, the line could still
    // be on its way.
    EXPECT_FALSE(window->Lines().contains(QStringLiteral("CelloBlip: come forward")));
}

TEST_F(TwoProcesses, FilesOfACrashedCopyDoNotStopTheNextStart) {
    auto crashed = Program();
    ASSERT_TRUE(crashed->WaitForLine(QStringLiteral("CelloBlip: running")));
    crashed->Crash();
    // Qt lists sockets when system entries are asked for. Without a leftover socket the rest of
    // the test would prove nothing.
    ASSERT_FALSE(QDir(runtime_).entryList({QStringLiteral("*.sock")}, QDir::System).isEmpty())
        << "a crash leaves the socket behind";
    auto next = Program();
    ASSERT_TRUE(next->WaitForLine(QStringLiteral("CelloBlip: running")));
    // The new copy answers in turn.
    auto later = Program();
    EXPECT_EQ(later->WaitForExit(), 0);
    EXPECT_TRUE(next->WaitForLine(QStringLiteral("CelloBlip: come forward")));
}

// The copies meet in the data folder: another run-time folder (a service
// with its own, a second login) does not make a second gateway on the same
// kept forwards; another data folder does make another gateway.
TEST_F(TwoProcesses, OneCopyPerDataFolderWhateverTheRunTimeFolder) {
    auto first = Program();
    ASSERT_TRUE(first->WaitForLine(QStringLiteral("CelloBlip: running")));
    const QProcessEnvironment otherRuntime = With("XDG_RUNTIME_DIR", "run2");
    // Another run-time folder but the fixture's data folder: this copy still has to find the first
    // one.
    Started headless(QStringLiteral(CELLOBLIP_PROGRAM), {QStringLiteral("--headless")},
                     otherRuntime);
    EXPECT_EQ(headless.WaitForExit(), 1);
    EXPECT_FALSE(headless.Lines().contains(QStringLiteral("CelloBlip: running headless")));
    Started window(QStringLiteral(CELLOBLIP_PROGRAM), {}, otherRuntime);
    EXPECT_EQ(window.WaitForExit(), 0);
    EXPECT_TRUE(window.Lines().contains(QStringLiteral("CelloBlip: already running")));
    EXPECT_FALSE(window.Lines().contains(QStringLiteral("CelloBlip: running")));

    // The reverse case: the run-time folder is shared with the first copy and the data folder is
    // its own, so both run at once.
    Started otherData(QStringLiteral(CELLOBLIP_PROGRAM), {QStringLiteral("--headless")},
                      With("XDG_DATA_HOME", "data2"));
    EXPECT_TRUE(otherData.WaitForLine(QStringLiteral("CelloBlip: running headless")));
    otherData.Terminate();
    EXPECT_EQ(otherData.WaitForExit(), 0);
    first->Terminate();
    EXPECT_EQ(first->WaitForExit(), 0);
}

TEST_F(TwoProcesses, HideOnStartIsReadAtStart) {
    QFile conf(config_ + QStringLiteral("/CelloBlip.conf"));
    ASSERT_TRUE(conf.open(QIODevice::WriteOnly));
    conf.write("[General]\nHideOnStart=1\n");
    conf.close();
    auto first = Program();
    EXPECT_TRUE(first->WaitForLine(QStringLiteral("CelloBlip: running hidden")));
}

TEST_F(TwoProcesses, RunningCopyAnswersWithItsNameAndTheStarterEndsItself) {
    auto first = Probe(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    ASSERT_TRUE(first->WaitForLine(QStringLiteral("running")));
    auto second = Probe(QStringLiteral("{11111111-2222-3333-4444-555555555555}"));
    EXPECT_EQ(second->WaitForExit(), 0);
    const QStringList& lines = second->Lines();
    EXPECT_TRUE(lines.contains(QStringLiteral("exist")));
    EXPECT_TRUE(lines.contains(QStringLiteral("terminated")));
    EXPECT_FALSE(lines.contains(QStringLiteral("running")));
    EXPECT_TRUE(first->WaitForLine(QStringLiteral("canshow")));
}

TEST_F(TwoProcesses, CopiesOfDifferentNamesRunSideBySide) {
    auto first = Probe(QStringLiteral("alpha"));
    ASSERT_TRUE(first->WaitForLine(QStringLiteral("running")));
    auto second = Probe(QStringLiteral("Alpha")); // names compare with case
    EXPECT_TRUE(second->WaitForLine(QStringLiteral("running")));
    // The lines before "running" have been read by now, so an earlier "exist" would be among them.
    EXPECT_FALSE(second->Lines().contains(QStringLiteral("exist")));
}

TEST_F(TwoProcesses, BlankNameBecomesAFreshGuidAfterAMessage) {
    auto first = Probe(QStringLiteral("   "));
    ASSERT_TRUE(first->WaitForLine(QStringLiteral("message Instance unique NAME must be set!")));
    // The waits go on from one another, so the message must come before the new name and the name
    // before "running".
    ASSERT_TRUE(first->WaitForLine(
        QStringLiteral("^name \\{[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\}$"),
        10000, true));
    EXPECT_TRUE(first->WaitForLine(QStringLiteral("running")));
}

} // namespace
} // namespace celloblip
