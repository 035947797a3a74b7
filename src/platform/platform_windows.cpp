#include "platform.h"

#include "autostart.h"
#include "console_stop.h"
#include "qt_datetime.h"
#include "system_clock.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QStandardPaths>

#include <cstdlib>

// Windows: the Qt side of the Win32 layer (src/win32): the Run key of the
// current user, SetLocalTime with the system-time privilege, the console's
// stop requests. Local sockets are named pipes that Qt already restricts to
// the user, so the peer check has nothing to add.
namespace celloblip {

namespace {

// QString::toStdString gives UTF-8, as the Win32 layer takes it.
std::string Utf8Of(const QString& text) {
    return text.toStdString();
}

class WindowsPlatform final : public PlatformLayer {
public:
    bool AddAutostartEntry(const QString& name, const QString& programPath,
                           QString* error) override {
        const std::string why = win32::AddAutostartEntry(Utf8Of(name), Utf8Of(programPath));
        if (why.empty()) return true;
        if (error)
            *error = QStringLiteral("Nie można zapisać klucza "
                                    "HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\"
                                    "CurrentVersion\\Run: ") +
                     QString::fromStdString(why);
        return false;
    }

    bool AutostartEntryExists(const QString& name) override {
        return win32::AutostartEntryExists(Utf8Of(name));
    }

    void RemoveAutostartEntry(const QString& name) override {
        win32::RemoveAutostartEntry(Utf8Of(name));
    }

    bool SetSystemClock(TDateTime localTime, QString* reason) override {
        const auto local = ToQDateTime(localTime, Qt::LocalTime);
        if (!local) {
            if (reason) *reason = QStringLiteral("Niepoprawny czas");
            return false;
        }
        const QDate d = local->date();
        const QTime t = local->time();
        const std::string why = win32::SetLocalClock(
            {d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second(), t.msec()});
        if (why.empty()) return true;
        if (reason) *reason = QString::fromStdString(why);
        return false;
    }

    bool LocalPeerIsSameUser(long long) override { return true; }

    QString RuntimeFolder() override {
        return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    }

    // Ctrl+C, Ctrl+Break, a closed console, log-off and shut-down end the
    // message loop; the system waits for the program's end at the last three.
    void QuitOnTerminationRequest() override {
        win32::CallOnConsoleStop([] {
            QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                                      Qt::QueuedConnection);
        });
        std::atexit(win32::StopHandled);
    }
};

} // namespace

PlatformLayer& Platform() {
    static WindowsPlatform platform;
    return platform;
}

} // namespace celloblip
