/*
 * Builds the configuration folder the demo's gateway starts from: an INI settings file that points
 * its three devices at the simulated links and its script addresses at the demo's server, and a
 * desktop autostart entry. The settings are written first, and any failure ends the work with
 * false, so the folder may then be incomplete.
 */
#include "demo_profile.h"

#include "script_server.h"

#include <QDir>
#include <QSaveFile>
#include <QSettings>

namespace celloblip::demo {

bool WriteDemoProfile(const QString& configHome, const DemoProfile& profile) {
    // Makes configHome as well, since mkpath creates missing parents; the settings file needs it.
    if (!QDir().mkpath(configHome + QStringLiteral("/autostart"))) return false;
    {
        // The gateway's own store is this file in the native (INI) format,
        // booleans as 0/1.
        QSettings settings(configHome + QStringLiteral("/CelloBlip.conf"), QSettings::IniFormat);
        // Drops values from an earlier file, so that only those below count.
        settings.clear();
        settings.setValue(QStringLiteral("HideOnStart"), 0);
        for (const char* module : {"cbxCello2", "cbxCello3", "cbxBlip", "cbxSMS"})
            settings.setValue(QLatin1String(module), 1);
        for (int i = 0; i < 3; ++i) {
            const QString prefix = QStringLiteral("cello%1_").arg(i + 1);
            const DemoDevice& device = profile.devices[static_cast<std::size_t>(i)];
            settings.setValue(prefix + QStringLiteral("comport"), device.port);
            settings.setValue(prefix + QStringLiteral("baud"), QStringLiteral("115200"));
            settings.setValue(prefix + QStringLiteral("hangup"), 1);
            settings.setValue(prefix + QStringLiteral("tel"), device.number);
        }
        settings.setValue(QStringLiteral("server_ip"),
                          profile.scriptBase + QLatin1String(kBlipPath));
        settings.setValue(QStringLiteral("cello2php"),
                          profile.scriptBase + QLatin1String(kForwardPath));
        settings.setValue(QStringLiteral("php2cello"),
                          profile.scriptBase + QLatin1String(kListPath));
        settings.setValue(QStringLiteral("time_script"),
                          profile.scriptBase + QLatin1String(kTimePath));
        // Nothing answers SNTP here; the time script does the work.
        settings.setValue(QStringLiteral("time_servers"), QStringLiteral("127.0.0.1"));
        // setValue only changes memory. Write errors show in status() after this sync.
        settings.sync();
        if (settings.status() != QSettings::NoError) return false;
    }
    // The gateway reads "Start z Windows" as its autostart entry being there.
    QSaveFile entry(configHome + QStringLiteral("/autostart/CelloBlip.desktop"));
    if (!entry.open(QIODevice::WriteOnly | QIODevice::Text)) return false;
    // The path is quoted because it may contain spaces.
    entry.write("[Desktop Entry]\nType=Application\nName=CelloBlip\nExec=\"" +
                profile.program.toUtf8() + "\"\nX-GNOME-Autostart-enabled=true\n");
    // QSaveFile writes to a temporary file and renames it here, so an earlier write error yields
    // false and no half-written entry.
    return entry.commit();
}

} // namespace celloblip::demo
