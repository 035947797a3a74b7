/*
 * Provides the platform services on Linux. Autostart is a desktop file per entry name, and the
 * three autostart methods build its path the same way, so they agree on which file an entry is.
 * Termination signals take two steps: the handler only writes a byte to a socket pair, and a
 * notifier in the message loop reads it and quits the application. The pair is global state, set
 * up once by QuitOnTerminationRequest.
 */
#include "platform.h"

#include "qt_datetime.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <sys/socket.h>
#include <unistd.h>

// Linux: XDG autostart entries, clock_settime, SO_PEERCRED.
namespace celloblip {

namespace {

// The per-user autostart folder of the XDG autostart convention.
QString AutostartFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
           QStringLiteral("/autostart");
}

// An entry name becomes a file name, so it must stay one.
bool IsSafeEntryName(const QString& name) {
    // The name also goes into the Name line of the entry, where a line break would start a new
    // key.
    return !name.trimmed().isEmpty() && name != QLatin1String(".") && name != QLatin1String("..") &&
           !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\n')) &&
           !name.contains(QLatin1Char('\r')) && !name.contains(QChar(0));
}

QString AutostartFile(const QString& name) {
    return AutostartFolder() + QLatin1Char('/') + name + QStringLiteral(".desktop");
}

// One program path as the Exec key wants it: quoted, with the characters
// that are special inside quotes escaped, then escaped once more as a
// desktop-file string value, and '%' doubled so it is no field code.
QString ExecValue(const QString& path) {
    // The two passes must stay in this order, as the second escapes the backslashes the first one
    // adds: /opt/a$b becomes "/opt/a\$b" and then "/opt/a\\$b", while one backslash in the path
    // ends up as four.
    QString quoted = QStringLiteral("\"");
    for (const QChar c : path) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') ||
            c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted += QLatin1Char('"');
    QString value;
    for (const QChar c : quoted) {
        if (c == QLatin1Char('\\'))
            value += QStringLiteral("\\\\");
        else if (c == QLatin1Char('%'))
            value += QStringLiteral("%%");
        else
            value += c;
    }
    return value;
}

// Global because a signal handler gets no context of its own: the handler writes to [1], the
// notifier watches [0]. Both stay -1 until the pair exists.
int gSignalPipe[2] = {-1, -1};

void OnTerminationSignal(int) {
    const char byte = 1;
    // Only async-signal-safe work here; the message loop does the rest.
    [[maybe_unused]] const auto written = ::write(gSignalPipe[1], &byte, 1);
}

class LinuxPlatform final : public PlatformLayer {
public:
    bool AddAutostartEntry(const QString& name, const QString& programPath,
                           QString* error) override {
        auto fail = [error](const QString& why) {
            if (error) *error = why;
            return false;
        };
        if (!IsSafeEntryName(name)) return fail(QStringLiteral("Niepoprawna nazwa wpisu"));
        // A line break would end the Exec value and let the rest of the path be read as another
        // key.
        if (programPath.isEmpty() || programPath.contains(QLatin1Char('\n')) ||
            programPath.contains(QLatin1Char('\r')) || programPath.contains(QChar(0)))
            return fail(QStringLiteral("Niepoprawna ścieżka programu"));
        if (!QDir().mkpath(AutostartFolder()))
            return fail(QStringLiteral("Nie można utworzyć folderu ") + AutostartFolder());
        // An existing entry of this name stays as it was until commit replaces it.
        QSaveFile file(AutostartFile(name));
        if (!file.open(QIODevice::WriteOnly | QIODevice::Text)) return fail(file.errorString());
        const QString text = QStringLiteral("[Desktop Entry]\nType=Application\nName=") + name +
                             QStringLiteral("\nExec=") + ExecValue(programPath) +
                             QStringLiteral("\nX-GNOME-Autostart-enabled=true\n");
        // The result needs no check here: QSaveFile remembers a failed write and commit then
        // returns false.
        file.write(text.toUtf8());
        if (!file.commit()) return fail(file.errorString());
        return true;
    }

    bool AutostartEntryExists(const QString& name) override {
        return IsSafeEntryName(name) && QFile::exists(AutostartFile(name));
    }

    void RemoveAutostartEntry(const QString& name) override {
        if (IsSafeEntryName(name)) QFile::remove(AutostartFile(name));
    }

    bool SetSystemClock(TDateTime localTime, QString* reason) override {
        const auto local = ToQDateTime(localTime, Qt::LocalTime);
        // A date-time that does not convert becomes -1, so the test below refuses it together with
        // times before 1970.
        const qint64 ms = local ? local->toMSecsSinceEpoch() : -1;
        if (ms < 0) {
            if (reason) *reason = QStringLiteral("Niepoprawny czas");
            return false;
        }
        timespec ts{};
        // Milliseconds split into seconds and nanoseconds: 1500 gives 1 s and 500000000 ns. As ms
        // is not negative here, the remainder stays within what tv_nsec allows.
        ts.tv_sec = static_cast<time_t>(ms / 1000);
        ts.tv_nsec = static_cast<long>(ms % 1000) * 1000000L;
        // Needs the right to set the clock (CAP_SYS_TIME); without it the call fails and the
        // system's text for errno becomes the reason.
        if (::clock_settime(CLOCK_REALTIME, &ts) != 0) {
            if (reason) *reason = QString::fromLocal8Bit(std::strerror(errno));
            return false;
        }
        return true;
    }

    bool LocalPeerIsSameUser(long long socketDescriptor) override {
        ucred cred{};
        socklen_t size = sizeof cred;
        // The kernel supplies these credentials, not the peer's messages. A failed call or an
        // answer of another size counts as a different user.
        if (::getsockopt(static_cast<int>(socketDescriptor), SOL_SOCKET, SO_PEERCRED, &cred,
                         &size) != 0 ||
            size != sizeof cred)
            return false;
        return cred.uid == ::geteuid();
    }

    QString RuntimeFolder() override {
        return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    }

    void QuitOnTerminationRequest() override {
        // A second call changes nothing, so there is one notifier and one set of handlers. The
        // application object must exist first, as it becomes the notifier's parent and deletes it.
        if (gSignalPipe[0] >= 0 || !QCoreApplication::instance()) return;
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, gSignalPipe) != 0) return;
        auto* notifier = new QSocketNotifier(gSignalPipe[0], QSocketNotifier::Read,
                                             QCoreApplication::instance());
        QObject::connect(notifier, &QSocketNotifier::activated, notifier, [] {
            char byte;
            // Takes the byte out again; left unread, it would keep the notifier firing.
            [[maybe_unused]] const auto got = ::read(gSignalPipe[0], &byte, 1);
            QCoreApplication::quit();
        });
        struct sigaction action {};
        action.sa_handler = OnTerminationSignal;
        sigemptyset(&action.sa_mask);
        // System calls that a signal interrupts are restarted where the system allows it, rather
        // than failing with EINTR.
        action.sa_flags = SA_RESTART;
        // Installed last, when the pair and its notifier are ready, so the handler has a valid
        // descriptor to write to.
        for (const int sig : {SIGTERM, SIGINT, SIGHUP})
            ::sigaction(sig, &action, nullptr);
    }
};

} // namespace

PlatformLayer& Platform() {
    // Built at the first call and kept until the program ends, so callers may hold the reference
    // but must not delete it.
    static LinuxPlatform platform;
    return platform;
}

} // namespace celloblip
