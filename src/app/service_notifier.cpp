/*
 * Turns the gateway's state into one line of text and reports it to systemd from a timer. Ready
 * sends the first state and starts the timer; from then on Tick pings the watchdog when one is
 * set, and sends the state only when its text differs from lastStatus_. Built without
 * CELLOBLIP_HAVE_SYSTEMD, the timer still runs but Notify drops its messages.
 */
#include "service_notifier.h"

#include "gateway.h"

#ifdef CELLOBLIP_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

namespace celloblip {

namespace {

// The status line is looked at this often when no watchdog asks sooner.
constexpr std::chrono::milliseconds kStatusInterval = std::chrono::seconds(5);

void Notify(const std::string& message) {
#ifdef CELLOBLIP_HAVE_SYSTEMD
    // The 0 keeps NOTIFY_SOCKET in the environment, so later messages still find it.
    sd_notify(0, message.c_str());
#else
    (void)message;
#endif
}

// Half the watchdog's time, as systemd advises; none when it is off.
std::chrono::milliseconds WatchdogInterval() {
#ifdef CELLOBLIP_HAVE_SYSTEMD
    uint64_t usec = 0;
    // A watchdog of 30 s arrives as 30000000 microseconds and gives 15000 ms.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::microseconds(usec / 2));
#endif
    return std::chrono::milliseconds::zero();
}

std::string Counted(int count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

} // namespace

std::string ServiceStatusLine(const GatewayStatus& status) {
    int ready = 0;
    int parts = 0;
    for (const DeviceView& device : status.devices) {
        // The comparison counts as 1 for a ready device and 0 for another.
        ready += device.state == DeviceState::Ready;
        parts += device.waitingParts;
    }
    return std::to_string(ready) + "/" + std::to_string(status.devices.size()) +
           " devices ready, " + Counted(parts, "SMS part", "SMS parts") + " waiting, " +
           Counted(status.outbox.forwards, "forward", "forwards") + " waiting";
}

ServiceNotifier::ServiceNotifier(Gateway& gateway, QObject* parent)
    : QObject(parent), gateway_(gateway) {
    connect(&timer_, &QTimer::timeout, this, &ServiceNotifier::Tick);
}

ServiceNotifier::~ServiceNotifier() {
    Notify("STOPPING=1");
}

void ServiceNotifier::Ready() {
    const std::chrono::milliseconds watchdog = WatchdogInterval();
    watchdog_ = watchdog > std::chrono::milliseconds::zero();
    lastStatus_ = ServiceStatusLine(gateway_.Status());
    Notify("READY=1\nSTATUS=" + lastStatus_);
    // The shorter time wins: half-times of 2 s and 15 s give timers of 2 s and 5 s.
    timer_.start(watchdog_ ? std::min(watchdog, kStatusInterval) : kStatusInterval);
}

void ServiceNotifier::Tick() {
    // From the main loop: a loop that hangs pings no more.
    if (watchdog_) Notify("WATCHDOG=1");
    const std::string status = ServiceStatusLine(gateway_.Status());
    if (status == lastStatus_) return;
    lastStatus_ = status;
    Notify("STATUS=" + status);
}

} // namespace celloblip
