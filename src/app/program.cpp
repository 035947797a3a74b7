#include "program.h"

#include "cp1250.h"
#include "main_window.h"
#include "platform.h"
#include "single_instance.h"
#include "window_tools.h"

#include <QApplication>
#include <QSystemTrayIcon>

#include <cstdio>

namespace celloblip {

namespace {

// Status lines on standard output: the first is the version.
void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

} // namespace

int RunProgram() {
    // No display name: the desktop would add it to every window title.
    QApplication::setApplicationName(QStringLiteral("CelloBlip"));
    // The window hides instead of closing; only its own end ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    Say("CelloBlip " + GetVersionString());
    Platform().QuitOnTerminationRequest();

    SingleInstance instance;
    // Until the main window exists, coming forward is only reported.
    instance.OnCanShow = [](QObject*) { Say("CelloBlip: come forward"); };
    instance.SetInstanceName(QString::fromLatin1(kProgramInstanceName));
    if (instance.Terminated()) {
        Say("CelloBlip: already running");
        return 0;
    }

    MainWindow form;
    instance.OnCanShow = [&form](QObject* sender) {
        Say("CelloBlip: come forward");
        form.onSecondInstanceStarted(sender);
    };
    form.OnProgramEnd = [] { QCoreApplication::quit(); };
    // The call log also goes to standard output, for a service's journal.
    form.OnLogLine = [](const std::string& line) { Say("log: " + Cp1250ToUtf8(line)); };
    const bool hidden = ReadSettingBool(settings_keys::kHideOnStart);
    // Without a tray there would be no way to the window: it shows at start.
    const bool noTray = !QSystemTrayIcon::isSystemTrayAvailable();
    if (noTray || !hidden) form.show();
    // Said once the window is up, so that the line marks the end of the start.
    Say(std::string("CelloBlip: running") + (hidden ? " hidden" : ""));
    if (hidden && noTray) Say("CelloBlip: no system tray, the window is shown");
    const int code = QApplication::exec();
    // A stop request of the system (SIGTERM, SIGINT) ended the loop: end as
    // at the end of the desktop session, with every device reset and closed.
    if (!form.Closed()) form.EndSession();
    Say("CelloBlip: ended");
    return code;
}

} // namespace celloblip
