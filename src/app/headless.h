#pragma once

// The gateway without a window, for a service: the devices, scripts, list,
// watchdog and time synchronisation as the settings have them; the call log
// on standard output; operator questions answered by a log line.
namespace celloblip {

/// Exit code of a headless start while another copy runs for this user.
inline constexpr int kAlreadyRunningExitCode = 1;
/// Exit code after the watchdog stopped the gateway (no time source answered
/// four times): a failure, so that a service manager starts it again later.
inline constexpr int kWatchdogExitCode = 3;
/// Exit code when the data folder cannot be written (not even the one-copy
/// lock could be made): a failure the service manager retries, since a
/// folder is often made writable again (a remount, a fixed owner).
inline constexpr int kFolderNotWritableExitCode = 4;
/// Exit code when the state store was written by a newer version: it is not
/// touched, and starting again would not change that.
inline constexpr int kNewerStoreExitCode = 5;

/// Runs the headless gateway inside an existing QCoreApplication until a
/// stop request (SIGTERM, SIGINT) or the watchdog ends it; returns the
/// process's exit code.
int RunHeadless();

} // namespace celloblip
