#pragma once

// Windows' polite stop requests to a console program: Ctrl+C, Ctrl+Break,
// its console window closed, the user logging off, the system shutting down.
namespace celloblip::win32 {

/// Calls `stop` once for the first of them, on the thread the system runs
/// its handlers on; the program ends its message loop there. At a close,
/// log-off or shut-down the system waits for the handler (a few seconds at
/// most), so the handler waits until `StopHandled` is called.
void CallOnConsoleStop(void (*stop)());

/// Tells a waiting handler that the program has done what it does at a stop.
void StopHandled();

} // namespace celloblip::win32
