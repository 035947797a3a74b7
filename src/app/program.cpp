#include "program.h"

#include "OxTools.h"
#include "ox_oneinstance.h"
#include "platform.h"

#include <QApplication>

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
    QApplication::setApplicationName(QStringLiteral("CelloBlip"));
    QApplication::setApplicationDisplayName(QStringLiteral("CelloBlip"));
    Say("CelloBlip " + GetVersionString());
    Platform().QuitOnTerminationRequest();

    TOxOneInstance instance;
    // Until the main window exists, coming forward is only reported.
    instance.OnCanShow = [](QObject*) { Say("CelloBlip: come forward"); };
    instance.SetInstanceName(QString::fromLatin1(kProgramInstanceName));
    if (instance.Terminated()) {
        Say("CelloBlip: already running");
        return 0;
    }
    const bool hidden = ReadSettingBool("HideOnStart");
    Say(std::string("CelloBlip: running") + (hidden ? " hidden" : ""));
    return QApplication::exec();
}

} // namespace celloblip
