#include "headless.h"

#include "platform.h"
#include "program.h"
#include "single_instance.h"
#include "window_tools.h"

#include <QCoreApplication>

#include <cstdio>

namespace celloblip {

int RunHeadless() {
    SayStatus("CelloBlip " + GetVersionString());
    Platform().QuitOnTerminationRequest();

    SingleInstance instance;
    // A service that starts again and again must not pull a user's window
    // forward each time: it only learns that a copy runs.
    instance.SetAsksToComeForward(false);
    instance.OnCanShow = [](QObject*) {
        SayStatus("CelloBlip: another copy was started and ended (this one runs headless)");
    };
    instance.SetInstanceName(QString::fromLatin1(kProgramInstanceName));
    if (instance.Terminated() || instance.MutexExisted()) {
        std::fprintf(stderr,
                     "CelloBlip: already running for this user (with or without its window); "
                     "this copy ends - stop the other one first\n");
        return kAlreadyRunningExitCode;
    }

    SayStatus("CelloBlip: running headless");
    const int code = QCoreApplication::exec();
    SayStatus("CelloBlip: ended");
    return code;
}

} // namespace celloblip
