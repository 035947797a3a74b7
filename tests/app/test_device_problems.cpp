/*
 * Drives the main window against simulated modems and checks what the user is told when a device
 * fails, degrades, stops or recovers. A test writes the port setting, opens the window, starts the
 * device and then waits on a failure count or a log line, since connecting goes on in the
 * background. The fixture's window and modem list are shared state: modems must outlive the
 * connection under test, and settings are written before the start that reads them. Two tests need
 * help from outside the process: one forks a child that holds the port, the other runs itself
 * again as an unprivileged user.
 */
#include "window_fixture.h"

#include "cp1250.h"
#include "qt_text.h"
#include "window_images.h"

#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTabWidget>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

// A device that cannot work says why in the call log, once per cause, and
// says once that it is back.
namespace celloblip::test {
namespace {

class DeviceProblems : public WindowTest {
protected:
    /// Counts device 1's connection attempts that failed.
    void CountFailures() {
        // Needs an open window, because the handler sits on the window's own device object. The
        // present handler is copied and called after counting, so wrapping it does not cut off the
        // reporting that these tests look for in the log.
        TOxGSM* gsm = window->gateway().Device(1);
        auto report = gsm->OnConnectFailure;
        gsm->OnConnectFailure = [this, report](TOxGSM* sender) {
            ++failures;
            if (report) report(sender);
        };
    }

    /// How many call-log lines contain `part` (UTF-8).
    int LinesWith(const std::string& part) const {
        // Counts lines, not occurrences: a line that holds the text twice adds one. That is what
        // lets a result of 1 mean "said once".
        const QStringList lines =
            Child<QTextEdit>("reRingLog")->toPlainText().split(QLatin1Char('\n'));
        int count = 0;
        for (const QString& line : lines)
            count += line.contains(QString::fromStdString(part)) ? 1 : 0;
        return count;
    }

    // Grows from CountFailures() on and is not reset; googletest builds a new fixture object per
    // test, so each test starts at 0.
    int failures = 0;
};

TEST_F(DeviceProblems, MissingPortIsSaidOnceOverEveryReconnectionTryAndTheReturnOnce) {
    Open();
    auto& modem = ConnectDevice(1);
    CountFailures();
    window->gateway().Device(1)->SetACTimerInterval(100);
    EXPECT_EQ(Log(), "") << "a device that connects at once says nothing";

    modem.unplug();
    // Three failed attempts must pass first. After a single one, a count of 1 would not show that
    // repeats are held back.
    ASSERT_TRUE(WaitUntil([&] { return failures >= 3; }, 20000));
    const std::string missing = "Cello1: nie ma portu " + modem.linkPath();
    EXPECT_EQ(LinesWith(missing), 1) << Log();
    // The device's tab says it too.
    Child<QTabWidget>("pgc1")->setCurrentIndex(1);
    // The same label is read again after the replug, so its text must follow the device while the
    // tab stays selected.
    auto* status = window->findChild<QLabel*>(QStringLiteral("lblDeviceStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_TRUE(status->text().contains(QStringLiteral("nie ma portu")))
        << status->text().toStdString();

    modem.replug();
    const std::string back = "Cello1: znów działa, port " + modem.linkPath();
    // Waits for at least one line and checks for exactly one afterwards, so a repeated message
    // shows up as a wrong count instead of a timeout.
    ASSERT_TRUE(WaitUntil([&] { return LinesWith(back) > 0; }, 20000)) << Log();
    EXPECT_EQ(LinesWith(back), 1) << Log();
    EXPECT_EQ(LinesWith(missing), 1) << Log();
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Cello1: połączony")))
        << status->text().toStdString();
}

// A connected device with a problem the engine raises (as the SIM check
// does) is degraded: its tab image and status line say so, the call log once;
// the problem's end makes it ready again.
TEST_F(DeviceProblems, DegradedDeviceShowsItsCauseOnItsTabAndInTheLogOnce) {
    Open();
    ConnectDevice(1);
    auto* tabs = Child<QTabWidget>("pgc1");
    // QIcon has no equality operator, so both icons are drawn at 16 pixels and their images
    // compared.
    const auto shows = [&](int image) {
        return tabs->tabIcon(1).pixmap(16).toImage() == TabImage(image).pixmap(16).toImage();
    };
    EXPECT_TRUE(shows(1)) << "connected";
    TOxGSM& gsm = *window->gateway().Device(1);
    // The engine takes its text in CP1250, while the log and the label are compared as Unicode.
    const std::string cause = Utf8ToCp1250("SIM wymaga PIN");
    gsm.DoProblem(DeviceProblem::SimPinNeeded, true, cause);
    gsm.DoProblem(DeviceProblem::SimPinNeeded, true, cause); // no change
    EXPECT_TRUE(shows(kDegradedTabImage));
    EXPECT_EQ(LinesWith("Cello1: stan ograniczony - SIM wymaga PIN"), 1) << Log();
    tabs->setCurrentIndex(1);
    auto* status = window->findChild<QLabel*>(QStringLiteral("lblDeviceStatus"));
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Cello1: ograniczony - SIM wymaga PIN"));

    // Tab 1 is still selected here, so the label checked below has to change in place.
    gsm.DoProblem(DeviceProblem::SimPinNeeded, false);
    EXPECT_TRUE(shows(1));
    EXPECT_EQ(LinesWith("Cello1: stan gotowy"), 1) << Log();
    EXPECT_TRUE(status->text().startsWith(QStringLiteral("Cello1: połączony")))
        << status->text().toStdString();
}

// The tab image says the state the gateway reports at every step: ready or
// degraded, off after Stop (the status line too), down while it looks for
// an absent port.
TEST_F(DeviceProblems, TabImageFollowsTheStateThroughStop) {
    Open();
    auto* tabs = Child<QTabWidget>("pgc1");
    // Turns the shown icon back into its index by trying the known images in order; -1 means that
    // none matches, which fails the comparison in the caller.
    const auto image = [&] {
        const QImage shown = tabs->tabIcon(1).pixmap(16).toImage();
        for (int index = 0; index < kTabImageCount; ++index)
            if (shown == TabImage(index).pixmap(16).toImage()) return index;
        return -1;
    };
    TOxGSM& gsm = *window->gateway().Device(1);
    // Both rounds use one window and one device object, so a round has to undo what it did: back
    // to tab 0, problem ended, modems removed. Otherwise the second round would start from the
    // state the first one left.
    for (const bool degraded : {false, true}) {
        SCOPED_TRACE(degraded ? "stopped while degraded" : "stopped while ready");
        ConnectDevice(1);
        EXPECT_EQ(image(), 1) << "ready";
        if (degraded) {
            gsm.DoProblem(DeviceProblem::SimPinNeeded, true, Utf8ToCp1250("SIM wymaga PIN"));
            EXPECT_EQ(image(), kDegradedTabImage);
        }
        tabs->setCurrentIndex(1);
        window->CurrentFrame()->findChild<QAbstractButton*>(QStringLiteral("BitBtn1"))->click();
        ASSERT_TRUE(WaitUntil([&] { return !gsm.Active(); }, 5000));
        // Active() can turn false while window updates are still queued; they are delivered here
        // before the icon and the label are read.
        QCoreApplication::processEvents();
        EXPECT_EQ(window->gateway().Condition(1).state, DeviceState::Off);
        EXPECT_EQ(image(), 0) << "off";
        auto* status =
            window->CurrentFrame()->findChild<QLabel*>(QStringLiteral("lblDeviceStatus"));
        ASSERT_NE(status, nullptr);
        // Compared with the gateway's own text, not with a fixed string: the check is that label
        // and gateway agree, whatever the wording.
        EXPECT_EQ(status->text(), ToQt(window->gateway().DeviceStatus(1)));
        tabs->setCurrentIndex(0);
        gsm.DoProblem(DeviceProblem::SimPinNeeded, false);
        modems.clear();
    }

    // No simulator is created under this path, so the start finds no port.
    WriteSetting(settings_keys::Device(1).comPort, Path("absent"));
    window->gateway().StartDevice(1);
    ASSERT_TRUE(
        WaitUntil([&] { return window->gateway().Condition(1).state == DeviceState::Down; }, 5000));
    EXPECT_EQ(image(), 5) << "down";
}

// The tray says how the devices are, and the desktop hears once of a device
// in trouble and once when it is back; "notify_devices" 0 keeps it quiet.
TEST_F(DeviceProblems, TrayShowsTheStateAndNotifiesTroubleAndItsEnd) {
    for (const bool notify : {true, false}) {
        SCOPED_TRACE(notify ? "notify_devices 1" : "notify_devices 0");
        // Written before Open(), so that the new window starts with this round's value.
        WriteSetting(settings_keys::kNotifyDevices, notify ? "1" : "0");
        MainWindow& form = Open();
        std::vector<std::string> told;
        // Set before the device connects. As the expected list holds just the trouble and its end,
        // this also proves that a normal first connection notifies nobody.
        form.OnNotification = [&](const QString& text) { told.push_back(text.toStdString()); };
        auto* tray = Child<QSystemTrayIcon>("TrayIcon1");
        ConnectDevice(1);
        EXPECT_EQ(tray->toolTip(), QStringLiteral("CelloBlip: wszystkie modemy gotowe (1)"));
        TOxGSM& gsm = *form.gateway().Device(1);
        gsm.DoProblem(DeviceProblem::SimPinNeeded, true, Utf8ToCp1250("SIM wymaga PIN"));
        // One device is in use and it is degraded, hence 0 ready of 1, followed by a line with its
        // cause.
        EXPECT_EQ(tray->toolTip(),
                  QStringLiteral("CelloBlip: gotowe 0 z 1\nCello1: ograniczony - SIM wymaga PIN"));
        EXPECT_EQ(tray->icon().pixmap(16).toImage(),
                  TrayImage(kTrayDegradedImage).pixmap(16).toImage());
        gsm.DoProblem(DeviceProblem::SimPinNeeded, false);
        EXPECT_EQ(tray->icon().pixmap(16).toImage(), TrayImage(0).pixmap(16).toImage());
        // Comparing whole lists checks text, order and number at once. The tooltip and icon checks
        // above run in both rounds, so the setting silences the notifications alone.
        const std::vector<std::string> expected =
            notify ? std::vector<std::string>{"Cello1: ograniczony - SIM wymaga PIN",
                                              "Cello1: gotowy (znów działa)"}
                   : std::vector<std::string>{};
        EXPECT_EQ(told, expected);
        // The window goes before the modems, so its device does not see the port vanish, and
        // before `told` leaves scope, which the handler holds by reference.
        window.reset();
        modems.clear();
    }
}

// Stands for ModemManager and the like: a process that opened the port,
// marked the line exclusive and locked it, until the test lets it go.
class PortHolder {
public:
    explicit PortHolder(const std::string& path) {
        // `ready` carries the child's one-byte answer to the parent; `release` carries nothing,
        // its closing is the signal. If a pipe cannot be made, no child is started and Held()
        // stays false.
        int ready[2], release[2];
        if (::pipe(ready) != 0 || ::pipe(release) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls in the child of a threaded process.
            ::close(ready[0]);
            ::close(release[1]); // or the parent's close would not end the read
            // O_NOCTTY keeps the port from becoming the child's controlling terminal, and
            // O_NONBLOCK keeps the open from waiting for a carrier.
            const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
            // The exclusive mark makes later opens fail, but not for a privileged process; the
            // lock also shows a holder to a program running as root, provided it asks for the
            // lock. '1' is sent only if all three steps worked.
            const bool held = fd >= 0 && ::ioctl(fd, TIOCEXCL) == 0 && ::flock(fd, LOCK_EX) == 0;
            const char answer = held ? '1' : '0';
            (void)!::write(ready[1], &answer, 1);
            char end;
            (void)!::read(release[0], &end, 1); // until the parent closes its end
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(release[0]);
        release_ = release[1];
        char answer = '0';
        // Blocks until the child has answered, so the port is already held when the constructor
        // returns. A child that dies early gives end of file, and held_ stays false.
        held_ = ::read(ready[0], &answer, 1) == 1 && answer == '1';
        ::close(ready[0]);
    }
    ~PortHolder() { Release(); }
    bool Held() const { return held_; }
    // Closing the pipe ends the child's read, and its exit closes the port and drops the lock.
    // Waiting for that exit means the port is free on return. Resetting pid_ makes a second call,
    // such as the destructor's, do nothing.
    void Release() {
        if (pid_ <= 0) return;
        ::close(release_);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
    int release_ = -1;
    // Tells whether the port was taken at construction; Release() does not clear it.
    bool held_ = false;
};

TEST_F(DeviceProblems, PortHeldByAnotherProgramIsSaidAndTheDeviceWorksOnceItIsFree) {
    auto& modem = AddModem("cello1");
    WriteSetting("cello1_comport", modem.linkPath());
    Open();
    CountFailures();
    // Taken after Open() but before StartDevice(), so the device's first attempt already meets the
    // held port.
    PortHolder holder(modem.linkPath());
    ASSERT_TRUE(holder.Held());

    window->gateway().StartDevice(1);
    ASSERT_TRUE(WaitUntil([&] { return failures >= 1; }, 20000));
    EXPECT_EQ(LinesWith("Cello1: port " + modem.linkPath() +
                        " jest zajęty przez inny program (zwykle ModemManager)"),
              1)
        << Log();
    EXPECT_EQ(modem.commandCount("AT"), 0) << "nothing is sent to a port another program holds";

    holder.Release();
    window->gateway().StartDevice(1);
    ASSERT_TRUE(WaitUntil([&] { return LinesWith("Cello1: znów działa") > 0; }, 20000)) << Log();
    EXPECT_EQ(LinesWith("Cello1: znów działa"), 1) << Log();
}

TEST_F(DeviceProblems, PortWithoutPermissionSaysToJoinDialout) {
    if (::geteuid() == 0) {
        // Root opens any file: the check runs again in a child as "nobody".
        const passwd* nobody = ::getpwnam("nobody");
        if (!nobody) GTEST_SKIP() << "running as root and there is no user nobody to drop to";
        // getpwnam returns static storage that a later call may overwrite, so the ids are copied
        // out and captured by value.
        const uid_t uid = nobody->pw_uid;
        const gid_t gid = nobody->pw_gid;
        QProcess child;
        child.setProgram(QCoreApplication::applicationFilePath());
        // The filter must repeat this test's name exactly. The child is no longer root, so it
        // skips this branch and does the real check.
        child.setArguments({QStringLiteral("--gtest_filter=DeviceProblems."
                                           "PortWithoutPermissionSaysToJoinDialout")});
        child.setProcessChannelMode(QProcess::MergedChannels);
        // Runs in the child before the program is loaded. Groups go first and the user last,
        // because after setuid the process may no longer change its groups. Exit code 3 marks a
        // failed drop, which becomes a skip below.
        child.setChildProcessModifier([uid, gid] {
            if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0)
                ::_exit(3);
        });
        child.start();
        // Longer than the child's own two waits of 20 s each, so a slow child fails with its own
        // message.
        ASSERT_TRUE(child.waitForFinished(90000));
        const QByteArray output = child.readAll();
        if (child.exitCode() == 3) GTEST_SKIP() << "cannot drop to the user nobody";
        EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
        // Exit code 0 is not enough: googletest also returns it when the filter matches nothing or
        // the test was skipped.
        EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
        return;
    }
    const std::string port = Path("cello1");
    {
        QFile file(QString::fromStdString(port));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    // With mode 0, even the file's owner is refused unless it is root. A plain file will do, since
    // the open fails before it matters that this is no terminal.
    ASSERT_EQ(::chmod(port.c_str(), 0), 0);
    WriteSetting("cello1_comport", port);
    Open();
    CountFailures();
    window->gateway().StartDevice(1);
    ASSERT_TRUE(WaitUntil([&] { return failures >= 1; }, 20000));
    EXPECT_EQ(LinesWith("Cello1: brak uprawnień do portu " + port +
                        " - dodaj użytkownika do grupy dialout i zaloguj się ponownie"),
              1)
        << Log();

    // Given a port it may open, the device comes up and says so.
    ASSERT_EQ(::unlink(port.c_str()), 0);
    // The simulator takes the path just freed by the unlink, so the port setting stays as it is.
    AddModem("cello1");
    window->gateway().StartDevice(1);
    const std::string back = "Cello1: znów działa, port " + port;
    ASSERT_TRUE(WaitUntil([&] { return LinesWith(back) > 0; }, 20000)) << Log();
    EXPECT_EQ(LinesWith(back), 1) << Log();
}

// Devices that open but cannot be used: each cause in its own words.
struct DeviceCase {
    // Becomes the end of the test's name, so only letters, digits and underscores are allowed, and
    // it must be unique in the list.
    const char* name;
    std::function<void(modemsim::ModemSimulator&)> breakIt;
    const char* said; // UTF-8, part of the line
};

class DeviceProblemCause : public DeviceProblems,
                           public ::testing::WithParamInterface<DeviceCase> {};

TEST_P(DeviceProblemCause, IsSaidOnce) {
    auto& modem = AddModem("cello1");
    // The fault is in place before the start, so the first attempt runs into it.
    GetParam().breakIt(modem);
    WriteSetting("cello1_comport", modem.linkPath());
    Open();
    CountFailures();
    window->gateway().StartDevice(1);
    ASSERT_TRUE(WaitUntil([&] { return failures >= 1; }, 30000));
    EXPECT_EQ(LinesWith(GetParam().said), 1) << Log();
    // `said` leaves out the device's name, so its place at the head of the message is checked
    // separately.
    EXPECT_NE(Log().find("  Cello1: "), std::string::npos) << "the device first: " << Log();
    EXPECT_FALSE(window->gateway().Device(1)->Connected());
}

using modemsim::Failure;
INSTANTIATE_TEST_SUITE_P(
    Causes, DeviceProblemCause,
    ::testing::Values(
        DeviceCase{"NoAnswer",
                   [](modemsim::ModemSimulator& m) {
                       // kAlways keeps the fault up for repeated tries; a one-time silence could
                       // be overcome by sending AT again.
                       m.failCommand("AT", {Failure::Kind::Silence, 0, {}, Failure::kAlways});
                   },
                   "nie odpowiada na AT"},
        DeviceCase{"NoPduMode",
                   [](modemsim::ModemSimulator& m) {
                       m.updateConfig([](modemsim::ModemConfig& c) {
                           c.probe(modemsim::Feature::Cmgf).supported = false;
                       });
                   },
                   "nie obsługuje trybu PDU (AT+CMGF=?)"},
        DeviceCase{"SetUpStep",
                   [](modemsim::ModemSimulator& m) {
                       // AT itself still answers here, so the device counts as present and the
                       // message names the set-up command that failed.
                       m.failCommand("AT&F", {Failure::Kind::Error, 0, {}, Failure::kAlways});
                   },
                   "nie powiodło się na poleceniu AT&F"}),
    [](const auto& test) { return std::string(test.param.name); });

} // namespace
} // namespace celloblip::test
