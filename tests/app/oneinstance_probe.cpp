// A small program around SingleInstance for the two-process tests: the
// instance name is its first argument; it reports on standard output.
#include "platform.h"
#include "single_instance.h"
#include "window_tools.h"

#include <QApplication>

#include <cstdio>

namespace {
void Say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    using namespace celloblip;
    Platform().QuitOnTerminationRequest();
    SetMessageBoxHook([](const std::string& text, const std::string&) {
        Say(QStringLiteral("message ") + QString::fromStdString(text));
        return static_cast<int>(QMessageBox::Ok);
    });
    SingleInstance instance;
    instance.OnExist = [](QObject*) { Say(QStringLiteral("exist")); };
    instance.OnCanShow = [](QObject*) { Say(QStringLiteral("canshow")); };
    instance.SetInstanceName(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString());
    Say(QStringLiteral("name ") + instance.InstanceName());
    if (instance.Terminated()) {
        Say(QStringLiteral("terminated"));
        return QApplication::exec(); // the queued quit ends it at once
    }
    Say(QStringLiteral("running"));
    return QApplication::exec();
}
