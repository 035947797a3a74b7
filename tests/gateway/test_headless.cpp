#include "cp1250.h"
#include "demo_sms.h"
#include "gateway_rig.h"
#include "wait_until.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>

#include <gtest/gtest.h>

#include <csignal>
#include <ctime>
#include <memory>
#include <string>

// The program without a window or a display: its command line, and the
// gateway run headless against three simulated devices and the scripts on
// loopback, as a service runs it.
namespace celloblip::test {
namespace {

using namespace std::chrono_literals;

// One run of the program to its end, with both of its outputs.
struct Finished {
    int exitCode = -1; // -1: crashed or did not end in time
    QString out;
    QString err;
};

Finished RunToEnd(const QStringList& arguments, const QProcessEnvironment& environment) {
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(CELLOBLIP_PROGRAM), arguments);
    Finished result;
    if (!process.waitForFinished(15000)) {
        process.kill();
        process.waitForFinished(5000);
    } else if (process.exitStatus() == QProcess::NormalExit) {
        result.exitCode = process.exitCode();
    }
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

TEST(HeadlessCommandLine, AnswersWithoutADisplay) {
    const QString home = QStringLiteral("/nonexistent-celloblip-home");
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    const struct {
        QStringList arguments;
        int exitCode;
        bool onStandardError; // where the answer is
        const char* pattern;  // what it says (a regular expression)
    } rows[] = {
        {{"--help"}, 0, false, "^Usage: .*celloblip \\[--headless \\| --help \\| --version\\]"},
        // Where this user's settings and kept files are, so an operator can
        // find the file to edit for a service.
        {{"--help"},
         0,
         false,
         "\nSettings file: /nonexistent-celloblip-home/config/CelloBlip.conf\n"},
        {{"--help"}, 0, false, "\nData folder: +/nonexistent-celloblip-home/data/CelloBlip\n"},
        {{"-h"}, 0, false, "\n  --headless "},
        {{"--version"}, 0, false, "^CelloBlip ver\\.\\d+\\.\\d+\\.\\d+ build \\d+\n$"},
        {{"--bogus"}, 2, true, "unknown option: --bogus \\(see --help\\)\n$"},
        {{"--headless", "--verbose"}, 2, true, "unknown option: --verbose"},
        {{"--help", "--bogus"}, 2, true, "unknown option: --bogus"},
        {{"settings.conf"}, 2, true, "unexpected argument: settings.conf"},
        {{"-platform"}, 2, true, "option -platform needs a value"},
        {{"--headless", "-style", "fusion"}, 2, true, "option -style is for the window only"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.arguments.join(QLatin1Char(' ')).toStdString());
        const Finished run = RunToEnd(row.arguments, environment);
        EXPECT_EQ(run.exitCode, row.exitCode) << run.err.toStdString();
        const QString& said = row.onStandardError ? run.err : run.out;
        const QString& quiet = row.onStandardError ? run.out : run.err;
        EXPECT_TRUE(QRegularExpression(QString::fromUtf8(row.pattern)).match(said).hasMatch())
            << said.toStdString();
        EXPECT_TRUE(quiet.isEmpty()) << quiet.toStdString();
    }
}

} // namespace
} // namespace celloblip::test
