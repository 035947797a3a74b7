#pragma once

#include "oxgsm_types.h"
#include "port_finder.h"

#include <QObject>
#include <QTimer>

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace celloblip {

/// Whether a device that failed this way may answer on another port now: its
/// port went away, or what is there no longer answers.
bool PortMayHaveMoved(TConnectProblem problem);

/// The ports whose device file is there now: a listed name (an extra port,
/// a by-id link) may stand for nothing while its device is unplugged.
PortNames PresentPorts(const PortNames& ports);

/// A device as the swap check sees it.
struct DeviceModem {
    std::string ownImei;   ///< the IMEI it remembers; empty: none
    std::string port;      ///< its port setting
    std::string modemImei; ///< the IMEI of the modem it is connected to; empty: none
};

/// Two devices trade ports: `device` goes to `devicePort`, `owner` to
/// `ownerPort`.
struct PortSwap {
    int device = 0;
    std::string devicePort;
    int owner = 0;
    std::string ownerPort;
};

/// When device `device` (1..3) is connected to the modem another device
/// remembers as its own, and that owner does not work with its own modem
/// now: the owner takes this port (its modem is there), and the device takes
/// the owner's port (after two modems swapped ports, its own modem is there;
/// otherwise the look-up by IMEI follows it from there). Nothing for a
/// device's own modem, a modem no device remembers, or a device that
/// remembers no IMEI.
std::optional<PortSwap> PlanPortSwap(int device, const std::array<DeviceModem, 3>& devices);

/// The call-log line of a swap: what was found and what the gateway does.
std::string DescribePortSwap(const PortSwap& swap, const std::string& deviceName,
                             const std::string& ownerName, const std::string& imei);

/// Follows a device (by the IMEI it last had) to another port when its own
/// port is gone or silent: a USB modem renumbered after a hub reset, say.
/// One look-up per cause of failure, then one a minute while the device stays
/// lost, and one at once when a new port appears (the port list is read every
/// few seconds while a device is lost); the ports are asked by a PortFinder,
/// never on this thread.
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
        /// Each device's remembered IMEI, port setting and the modem it is
        /// connected to, for the swap check.
        std::function<std::array<DeviceModem, kDevices>()> deviceModems;
        /// Puts both devices of the swap on their new ports (settings saved,
        /// started devices reconnected there); the line goes to the call log.
        std::function<void(const PortSwap& swap, const std::string& logLine)> swapPorts;
        /// "Cello1".. for the call log.
        std::function<std::string(int device)> name;
    };

    DeviceRelocator(Host host, QObject* parent = nullptr,
                    std::chrono::milliseconds retryInterval = std::chrono::minutes(1),
                    std::chrono::milliseconds portScanInterval = std::chrono::seconds(5));

    /// A connection attempt of the device failed.
    void Failed(int device, const TConnectFailure& failure);
    /// The device is connected or stopped: its look-up ends.
    void Connected(int device);
    /// The device is connected to the modem with `imei`: true when that is
    /// another device's modem (the IMEI is then not the device's to
    /// remember). The ports are checked once this event is over and, if the
    /// two devices still sit on each other's modems, swapped.
    bool ModemConnected(int device, const std::string& imei);
    void Stopped(int device) { Connected(device); }
    /// A look-up of the device waits or runs.
    bool Looking(int device) const { return finder_.Busy(device); }

private:
    struct DeviceState {
        std::string cause; // the failure last seen, empty: none
        TConnectProblem problem = TConnectProblem::None;
        QTimer retry;
        PortNames portsAsked; // the port list at the last look-up
    };
    DeviceState* State(int device);
    void LookUp(int device);
    void onLookUpResult(int device, const std::string& port);
    void onRetry(int device);
    void CheckPortSwap(int device);
    void onPortScan();
    bool Lost(const DeviceState& state) const;

    Host host_;
    std::array<DeviceState, kDevices> devices_;
    QTimer portScan_;
    PortFinder finder_;
    bool swapping_ = false;
    std::vector<int> checksAfterSwap_;
};

} // namespace celloblip
