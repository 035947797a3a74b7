#include "headless.h"

#include "call_log.h"
#include "cp1250.h"
#include "gateway.h"
#include "kept_file.h"
#include "log_text.h"
#include "oxgsm.h"
#include "platform.h"
#include "program.h"
#include "service_notifier.h"
#include "single_instance.h"
#include "status_server.h"
#include "window_tools.h"

#include <QCoreApplication>

#include <cstdio>

namespace celloblip {

namespace {

// The journal's lines: one entry, one line, whoever wrote the text.
void SayLogLine(const std::string& text) {
    SayStatus("log: " + Cp1250ToUtf8(OneLogLine(text)));
}

// Nobody sits at a headless gateway: what the window would ask or show in a
// box is said in the log, and the program ends where the window would.
class HeadlessHost : public GatewayHost {
public:
    void WatchdogStopped() override {
        // The window's box, as log lines: what happened, what to do.
        SayLogLine(
            Utf16ToCp1250(u"Brak połączenia z internetem, nastąpi zakończenie pracy programu!"));
        SayLogLine(Utf16ToCp1250(u"Sprawdź połączenie z internetem i serwery czasu "
                                 u"(time_servers, time_script); program kończy pracę z kodem ") +
                   std::to_string(kWatchdogExitCode));
        // A failure, so that the service manager starts it again later.
        QCoreApplication::exit(kWatchdogExitCode);
    }
    void PortSearchEnded(const std::string& port, const std::string& model) override {
        // Only an operator starts a search, and nobody can here; should one
        // end all the same, its result is not lost.
        SayLogLine(port.empty() ? Utf16ToCp1250(u"Szukanie modemu: nie znaleziono")
                                : Utf16ToCp1250(u"Szukanie modemu: ") + model + " (" + port + ")");
    }
};

} // namespace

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
    if (instance.FolderNotWritable()) {
        const std::string text = instance.NotWritableText() + "; this copy ends";
        SayStatus(text);
        std::fprintf(stderr, "%s\n", text.c_str());
        return kFolderNotWritableExitCode;
    }
    if (instance.Terminated() || instance.MutexExisted()) {
        std::fprintf(stderr,
                     "CelloBlip: already running on the data folder %s (with or without its "
                     "window); this copy ends - stop the other one first\n",
                     qPrintable(KeptDataFolder()));
        return kAlreadyRunningExitCode;
    }

    // The engine's warnings would be boxes in the window.
    SetMessageBoxHook(MessageBoxHook([](const std::string& text) { SayLogLine(text); }));
    HeadlessHost host;
    int code = 0;
    {
        Gateway gateway(host);
        // What the gateway said while it was built (the state store's
        // troubles and their causes among it) comes first.
        for (const CallLogEntry& entry : gateway.Log().Entries())
            SayLogLine(entry.text);
        QObject::connect(&gateway, &Gateway::CallLogAdded,
                         [](const CallLogEntry& entry) { SayLogLine(entry.text); });
        if (gateway.StoreProblemNow() == StoreProblem::Newer) {
            std::fprintf(stderr, "CelloBlip: %s; this copy does not start\n",
                         gateway.StoreFailureReason().c_str());
            SetMessageBoxHook(MessageBoxHook{});
            return kNewerStoreExitCode;
        }
        gateway.Start();
        // A service was started with the system: its devices start at once,
        // as the window's do when it starts with the desktop.
        gateway.StartDevices();
        std::unique_ptr<StatusServer> statusServer = StartStatusEndpoint(gateway);
        ServiceNotifier service(gateway);
        service.Ready();
        SayStatus("CelloBlip: running headless");
        code = QCoreApplication::exec();
        statusServer.reset();
        // SIGTERM or SIGINT ended the loop (or the watchdog did): the devices
        // send their reset commands and close, the kept files are written.
        gateway.Stop();
    }
    SetMessageBoxHook(MessageBoxHook{});
    SayStatus("CelloBlip: ended");
    return code;
}

} // namespace celloblip
