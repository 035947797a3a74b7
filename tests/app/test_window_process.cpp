#include "modem_simulator.h"
#include "settings_store.h"
#include "test_environment.h"
#include "wait_until.h"
#include "window_tools.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>

// The real program with a simulated device: a polite stop request of the
// system ends it as the end of the desktop session does.
namespace celloblip::test {
namespace {

TEST(WindowProcess, TerminationRequestResetsTheDeviceAndEndsCleanly) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    modemsim::ModemConfig config;
    config.identification[2] = "CelloSim firmware 2";
    modemsim::ModemSimulator modem(dir.filePath(QStringLiteral("cello1")).toStdString(), config);

    // The child reads the same configuration folder as this test process.
    ASSERT_TRUE(WriteSetting("cello1_comport", modem.linkPath()));
    ASSERT_TRUE(
        WriteSetting("cello2_comport", dir.filePath(QStringLiteral("absent2")).toStdString()));
    ASSERT_TRUE(
        WriteSetting("cello3_comport", dir.filePath(QStringLiteral("absent3")).toStdString()));
    // No time server answers here; a closed local port fails at once.
    ASSERT_TRUE(WriteSetting("time_servers", "127.0.0.1:9"));
    ASSERT_TRUE(AddAutostartEntry(QStringLiteral("CelloBlip"), QStringLiteral(CELLOBLIP_PROGRAM)));

    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), ConfigHome());
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), RuntimeHome());
    env.insert(QStringLiteral("XDG_DATA_HOME"), dir.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    program.setProcessEnvironment(env);
    program.setProcessChannelMode(QProcess::ForwardedChannels);
    program.start(QStringLiteral(CELLOBLIP_PROGRAM), {});
    ASSERT_TRUE(program.waitForStarted(5000));

    // Connected: the set-up went as far as the new-message indication.
    ASSERT_TRUE(WaitUntil([&] { return modem.commandCount("AT+CLIP=1") > 0; }, 30000))
        << modem.transcript();
    WaitUntil([] { return false; }, 300);
    const std::size_t resets = modem.commandCount("AT&F");

    QElapsedTimer clock;
    clock.start();
    ::kill(static_cast<pid_t>(program.processId()), SIGTERM);
    ASSERT_TRUE(program.waitForFinished(3000)) << "still running after 3 s";
    EXPECT_LT(clock.elapsed(), 3000);
    EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.exitCode(), 0);
    EXPECT_EQ(modem.commandCount("AT&F"), resets + 1) << modem.transcript();
}

} // namespace
} // namespace celloblip::test
