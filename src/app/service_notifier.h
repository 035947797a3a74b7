#pragma once

#include "gateway_status.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <string>

// The headless gateway as a systemd service of Type=notify: "READY=1" once
// its devices were started, "WATCHDOG=1" from the main loop (a hung loop
// stops the pings and systemd restarts the service), "STATUS=" with one
// line of state. Without systemd (no NOTIFY_SOCKET, or built without
// libsystemd) it does nothing.
namespace celloblip {

class Gateway;

/// "2/3 devices ready, 0 SMS parts waiting, 1 forward waiting"; the line
/// systemctl status shows.
std::string ServiceStatusLine(const GatewayStatus& status);

class ServiceNotifier : public QObject {
public:
    /// `gateway` must outlive it.
    explicit ServiceNotifier(Gateway& gateway, QObject* parent = nullptr);
    ~ServiceNotifier() override;

    /// The devices were started: READY=1 and the first status; the
    /// watchdog's pings begin.
    void Ready();

private:
    void Tick();

    Gateway& gateway_;
    QTimer timer_;
    bool watchdog_ = false;
    std::string lastStatus_;
};

} // namespace celloblip
