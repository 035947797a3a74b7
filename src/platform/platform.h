#pragma once

#include "datetime.h"

#include <QString>

// What differs between the operating systems the program runs on: the
// autostart entry, setting the clock and the identity of a local peer. One
// implementation per system is compiled in; the rest of the program asks
// Platform() for it.
namespace celloblip {

class PlatformLayer {
public:
    virtual ~PlatformLayer() = default;

    /// Registers `programPath` to start when the user logs in, under `name`.
    /// False with the reason in `error` when the entry cannot be written.
    virtual bool AddAutostartEntry(const QString& name, const QString& programPath,
                                   QString* error) = 0;
    /// True when an autostart entry of that name exists.
    virtual bool AutostartEntryExists(const QString& name) = 0;
    /// Deletes the entry of that name when it exists.
    virtual void RemoveAutostartEntry(const QString& name) = 0;

    /// Sets the computer's clock to a local date-time. False, with the
    /// system's reason in `reason`, when the clock was not set (a process
    /// without the right to set it included).
    virtual bool SetSystemClock(TDateTime localTime, QString* reason) = 0;

    /// True when the process at the other end of a connected local socket
    /// runs as the same user as this one.
    virtual bool LocalPeerIsSameUser(long long socketDescriptor) = 0;

    /// Folder for per-user run-time files (sockets, locks), readable by the
    /// user alone where the system allows it.
    virtual QString RuntimeFolder() = 0;

    /// Makes the operating system's polite stop requests (SIGTERM, SIGINT
    /// and the like) end the application's message loop.
    virtual void QuitOnTerminationRequest() = 0;
};

/// The implementation for the system the program was built for.
PlatformLayer& Platform();

} // namespace celloblip
