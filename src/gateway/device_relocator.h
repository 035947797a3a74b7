#pragma once

#include "oxgsm_types.h"
#include "port_finder.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <string>

namespace celloblip {

/// Whether a device that failed this way may answer on another port now: its
/// port went away, or what is there no longer answers.
bool PortMayHaveMoved(TConnectProblem problem);

/// Follows a device (by the IMEI it last had) to another port when its own
/// port is gone or silent: a USB modem renumbered after a hub reset, say.
/// One look-up per cause of failure, then one a minute while the device stays
/// lost; the ports are asked by a PortFinder, never on this thread.
class DeviceRelocator : public QObject {
    Q_OBJECT
public:
    static constexpr int kDevices = 3;

    /// What the relocator asks of the window, per device 1..3.
    struct Host {
        /// The ports of the computer and the extra ports.
        std::function<PortNames()> allPorts;
        /// Ports never to ask: the device's own and those the others use
        /// (configured or connected).
        std::function<PortNames(int device)> portsInUse;
        /// The IMEI the device last had; empty when none is known.
        std::function<std::string(int device)> imei;
        std::function<int(int device)> baud;
        /// The device is started and not connected.
        std::function<bool(int device)> stillLost;
        /// The device answered on `port`: it goes there.
        std::function<void(int device, const std::string& port)> moveTo;
    };

    DeviceRelocator(Host host, QObject* parent = nullptr,
                    std::chrono::milliseconds retryInterval = std::chrono::minutes(1));

    /// A connection attempt of the device failed.
    void Failed(int device, const TConnectFailure& failure);
    /// The device is connected or stopped: its look-up ends.
    void Connected(int device);
    void Stopped(int device) { Connected(device); }
    /// A look-up of the device waits or runs.
    bool Looking(int device) const { return finder_.Busy(device); }

private:
    struct DeviceState {
        std::string cause; // the failure last seen, empty: none
        TConnectProblem problem = TConnectProblem::None;
        QTimer retry;
    };
    DeviceState* State(int device);
    void LookUp(int device);
    void onLookUpResult(int device, const std::string& port);
    void onRetry(int device);

    Host host_;
    std::array<DeviceState, kDevices> devices_;
    PortFinder finder_;
};

} // namespace celloblip
