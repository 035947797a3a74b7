#include "platform.h"

#include "qt_datetime.h"

#include <QCoreApplication>
#include <QDir>
#include <QSettings>
#include <QStandardPaths>

#include <windows.h>

// Windows: the Run key of the current user, SetLocalTime with the system-time
// privilege. Local sockets are named pipes that Qt already restricts to the
// user, so the peer check has nothing to add.
namespace celloblip {

namespace {

const QString kRunKey =
    QStringLiteral("HKEY_CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Run");

QString LastErrorText() {
    wchar_t* buffer = nullptr;
    const DWORD code = GetLastError();
    FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                       FORMAT_MESSAGE_IGNORE_INSERTS,
                   nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    const QString text = buffer ? QString::fromWCharArray(buffer).trimmed() : QString::number(code);
    LocalFree(buffer);
    return text;
}

class WindowsPlatform final : public PlatformLayer {
public:
    bool AddAutostartEntry(const QString& name, const QString& programPath,
                           QString* error) override {
        QSettings run(kRunKey, QSettings::NativeFormat);
        run.setValue(name, QDir::toNativeSeparators(programPath));
        run.sync();
        if (run.status() == QSettings::NoError) return true;
        if (error) *error = QStringLiteral("Nie można zapisać klucza ") + kRunKey;
        return false;
    }

    bool AutostartEntryExists(const QString& name) override {
        return QSettings(kRunKey, QSettings::NativeFormat).contains(name);
    }

    void RemoveAutostartEntry(const QString& name) override {
        QSettings(kRunKey, QSettings::NativeFormat).remove(name);
    }

    bool SetSystemClock(TDateTime localTime, QString* reason) override {
        const auto local = ToQDateTime(localTime, Qt::LocalTime);
        if (!local) {
            if (reason) *reason = QStringLiteral("Niepoprawny czas");
            return false;
        }
        HANDLE token = nullptr;
        if (OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
            TOKEN_PRIVILEGES privileges{};
            privileges.PrivilegeCount = 1;
            privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
            const bool granted =
                LookupPrivilegeValueW(nullptr, L"SeSystemtimePrivilege",
                                      &privileges.Privileges[0].Luid) &&
                AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
                GetLastError() == ERROR_SUCCESS;
            if (!granted && reason) *reason = LastErrorText();
            CloseHandle(token);
            if (!granted) return false;
        }
        const QDate d = local->date();
        const QTime t = local->time();
        SYSTEMTIME st{};
        st.wYear = static_cast<WORD>(d.year());
        st.wMonth = static_cast<WORD>(d.month());
        st.wDay = static_cast<WORD>(d.day());
        st.wHour = static_cast<WORD>(t.hour());
        st.wMinute = static_cast<WORD>(t.minute());
        st.wSecond = static_cast<WORD>(t.second());
        st.wMilliseconds = static_cast<WORD>(t.msec());
        if (SetLocalTime(&st)) return true;
        if (reason) *reason = LastErrorText();
        return false;
    }

    bool LocalPeerIsSameUser(long long) override { return true; }

    QString RuntimeFolder() override {
        return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    }

    // Console control events are not wired; the tray menu ends the program.
    void QuitOnTerminationRequest() override {}
};

} // namespace

PlatformLayer& Platform() {
    static WindowsPlatform platform;
    return platform;
}

} // namespace celloblip
