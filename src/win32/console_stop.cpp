/*
 * Turns the console's stop events into one call of a callback, and holds the system back at a
 * close until the program reports that it is finished.
 */
#include "console_stop.h"

#include <atomic>

#include <windows.h>

namespace celloblip::win32 {

namespace {

std::atomic<void (*)()> stopCallback{nullptr};
std::atomic<bool> stopRequested{false};
HANDLE stopDone = nullptr;

BOOL WINAPI OnControl(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
        break;
    default:
        return FALSE;
    }
    // The exchange lets one event through: a window closed after Ctrl+C does not call stop again,
    // but still waits below.
    if (!stopRequested.exchange(true))
        if (auto* stop = stopCallback.load()) stop();
    // Returning ends the process at once for these three: wait for the stop.
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT)
        WaitForSingleObject(stopDone, INFINITE);
    return TRUE;
}

} // namespace

void CallOnConsoleStop(void (*stop)()) {
    // Made before the handler that waits on it is registered. It is manual-reset, so a StopHandled
    // that comes before the wait still ends it.
    if (!stopDone) stopDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    stopCallback = stop;
    SetConsoleCtrlHandler(OnControl, TRUE);
}

void StopHandled() {
    if (stopDone) SetEvent(stopDone);
}

} // namespace celloblip::win32
