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

/// Runs the headless gateway inside an existing QCoreApplication until a
/// stop request (SIGTERM, SIGINT) or the watchdog ends it; returns the
/// process's exit code.
int RunHeadless();

} // namespace celloblip
