#include "program.h"

#include "call_log.h"
#include "command_line.h"
#include "cp1250.h"
#include "gateway.h"
#include "headless.h"
#include "kept_file.h"
#include "main_window.h"
#include "platform.h"
#include "settings_file.h"
#include "settings_store.h"
#include "single_instance.h"
#include "window_tools.h"

#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QSystemTrayIcon>

#include <cstdio>

namespace celloblip {

namespace {

constexpr char kApplicationName[] = "CelloBlip";

// Where the settings and the kept files are, as this user's run would use
// them (the same folders in both modes).
QString SettingsFileOfThisUser() {
    QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    const QSettings settings(QSettings::NativeFormat, QSettings::UserScope,
                             QString::fromLatin1(kApplicationName));
    return settings.fileName();
}

std::string UsageForThisUser(const char* programName) {
    // First: it names the application, which the data folder's path takes.
    const std::string settingsFile = SettingsFileOfThisUser().toStdString();
    return UsageText(programName, settingsFile, KeptDataFolder().toStdString());
}

// Exit 0 only when every line of the file is read as it looks and is good.
int CheckSettings(const std::string& given) {
    const QString path = given.empty() ? SettingsFileOfThisUser() : QString::fromStdString(given);
    QFile file(path);
    std::string text;
    if (file.open(QIODevice::ReadOnly)) {
        text = file.readAll().toStdString();
    } else if (!given.empty() || file.exists()) {
        std::fprintf(stderr, "cannot read %s: %s\n", qPrintable(path),
                     qPrintable(file.errorString()));
        return 1;
    } else {
        SayStatus("no settings file at " + path.toStdString() + ": every setting has its default");
    }
    const SettingsFileReport report = CheckSettingsFile(text);
    for (const std::string& reportLine : report.lines)
        SayStatus(reportLine);
    SayStatus(report.good ? "settings: all well" : "settings: see the lines above");
    return report.good ? 0 : 1;
}

} // namespace

void SayStatus(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

int RunProgram(int& argc, char** argv) {
    const CommandLine line = ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    const char* programName = argc > 0 ? argv[0] : "celloblip";
    if (!line.error.empty()) {
        std::fprintf(stderr, "%s: %s\n", programName, line.error.c_str());
        return kUsageExitCode;
    }
    switch (line.mode) {
    case ProgramMode::Help:
        std::fputs(UsageForThisUser(programName).c_str(), stdout);
        return 0;
    case ProgramMode::Version:
        SayStatus(std::string(kApplicationName) + " " + GetVersionString());
        return 0;
    case ProgramMode::CheckSettings:
        return CheckSettings(line.settingsFile);
    case ProgramMode::Headless: {
        // No QApplication: the gateway needs no display and no widget.
        QCoreApplication application(argc, argv);
        QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
        return RunHeadless();
    }
    case ProgramMode::Window:
        break;
    }
    QApplication application(argc, argv);
    return RunWindow();
}

int RunWindow() {
    // No display name: the desktop would add it to every window title.
    QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    // The window hides instead of closing; only its own end ends the program.
    QApplication::setQuitOnLastWindowClosed(false);
    SayStatus(std::string(kApplicationName) + " " + GetVersionString());
    Platform().QuitOnTerminationRequest();

    SingleInstance instance;
    // Until the main window exists, coming forward is only reported.
    instance.OnCanShow = [](QObject*) { SayStatus("CelloBlip: come forward"); };
    instance.SetInstanceName(QString::fromLatin1(kProgramInstanceName));
    if (instance.FolderNotWritable()) {
        const std::string text = instance.NotWritableText();
        SayStatus(text);
        ShowMessageBox(text, kApplicationName, QMessageBox::Critical);
        return kFolderNotWritableExitCode;
    }
    if (instance.Terminated()) {
        SayStatus("CelloBlip: already running");
        return 0;
    }

    MainWindow form;
    instance.OnCanShow = [&form](QObject* sender) {
        SayStatus("CelloBlip: come forward");
        form.onSecondInstanceStarted(sender);
    };
    form.OnProgramEnd = [] { QCoreApplication::quit(); };
    // The call log also goes to standard output, for a service's journal.
    form.OnLogLine = [](const std::string& text) { SayStatus("log: " + Cp1250ToUtf8(text)); };
    // What the core said while it was built (the state store's troubles
    // among it) comes first; the window's log has it already.
    for (const CallLogEntry& entry : form.gateway().Log().Entries())
        form.OnLogLine(entry.text);
    if (form.gateway().StoreProblemNow() == StoreProblem::Newer) {
        ShowMessageBox(form.gateway().StoreFailureReason(), kApplicationName,
                       QMessageBox::Critical);
        return kNewerStoreExitCode;
    }
    const bool hidden = ReadSettingBool(settings_keys::kHideOnStart);
    // Without a tray there would be no way to the window: it shows at start.
    const bool noTray = !QSystemTrayIcon::isSystemTrayAvailable();
    if (noTray || !hidden) form.show();
    // Said once the window is up, so that the line marks the end of the start.
    SayStatus(std::string("CelloBlip: running") + (hidden ? " hidden" : ""));
    if (hidden && noTray) SayStatus("CelloBlip: no system tray, the window is shown");
    const int code = QApplication::exec();
    // A stop request of the system (SIGTERM, SIGINT) ended the loop: end as
    // at the end of the desktop session, with every device reset and closed.
    if (!form.Closed()) form.EndSession();
    SayStatus("CelloBlip: ended");
    return code;
}

} // namespace celloblip
