/*
 * Finds a device's modem again after it has moved to another port, and trades ports between two
 * devices when one holds the other's modem. A failure that hints at a move starts a look-up by
 * IMEI; its result either moves the device or arms a retry, while a periodic scan shortens the
 * wait when a port appears. Swap checks run from the event loop, one at a time, and decide on the
 * host's current data. Per-device state is indexed by the numbers 1 to 3.
 */
#include "device_relocator.h"

#include "cp1250.h"

#include <algorithm>
#include <filesystem>

namespace celloblip {

std::optional<PortSwap> PlanPortSwap(int device, const std::array<DeviceModem, 3>& devices) {
    if (device < 1 || device > 3) return std::nullopt;
    const DeviceModem& self = devices[static_cast<std::size_t>(device - 1)];
    // All three conditions leave nothing to trade: no remembered IMEI, no known modem, or the
    // device's own modem.
    if (self.ownImei.empty() || self.modemImei.empty() || self.modemImei == self.ownImei)
        return std::nullopt;
    for (int owner = 1; owner <= 3; ++owner) {
        const DeviceModem& other = devices[static_cast<std::size_t>(owner - 1)];
        // Only the first other device that remembers this IMEI is considered; if it cannot trade,
        // there is no swap at all.
        if (owner == device || other.ownImei != self.modemImei) continue;
        // An owner working with its own modem keeps its port.
        if (other.modemImei == other.ownImei || other.port.empty() || other.port == self.port)
            return std::nullopt;
        // Each side gets the other's port. If device 1 on ttyUSB0 holds the modem of device 2, set
        // to ttyUSB1, the result is {1, ttyUSB1, 2, ttyUSB0}.
        return PortSwap{device, other.port, owner, self.port};
    }
    return std::nullopt;
}

std::string DescribePortSwap(const PortSwap& swap, const std::string& deviceName,
                             const std::string& ownerName, const std::string& imei) {
    return deviceName + Utf8ToCp1250(": na porcie ") + swap.ownerPort +
           Utf8ToCp1250(" jest modem urządzenia ") + ownerName + " (IMEI " + imei +
           Utf8ToCp1250("); zamieniam porty: ") + ownerName + Utf8ToCp1250(" przechodzi na ") +
           swap.ownerPort + ", " + deviceName + Utf8ToCp1250(" na ") + swap.devicePort +
           Utf8ToCp1250("; nic nie trzeba robić, porty zapisano");
}

PortNames PresentPorts(const PortNames& ports) {
    PortNames present;
    // Passing an error code keeps exists() from throwing; a port that cannot be checked counts as
    // absent.
    std::error_code error;
    for (const std::string& port : ports)
        if (!port.empty() && std::filesystem::exists(PortDevice(port), error))
            present.push_back(port);
    return present;
}

bool PortMayHaveMoved(TConnectProblem problem) {
    return problem == TConnectProblem::NoSuchPort || problem == TConnectProblem::NoAnswer;
}

DeviceRelocator::DeviceRelocator(Host host, QObject* parent,
                                 std::chrono::milliseconds retryInterval,
                                 std::chrono::milliseconds portScanInterval)
    : QObject(parent), host_(std::move(host)) {
    // Only configured here: the scan starts with the first failure that may mean a moved port.
    portScan_.setInterval(portScanInterval);
    connect(&portScan_, &QTimer::timeout, this, &DeviceRelocator::onPortScan);
    for (int device = 1; device <= kDevices; ++device) {
        QTimer& retry = State(device)->retry;
        // One shot per arming, so every look-up that finds nothing has to start the timer again.
        retry.setSingleShot(true);
        retry.setInterval(retryInterval);
        connect(&retry, &QTimer::timeout, this, [this, device] { onRetry(device); });
    }
    finder_.OnResult = [this](int device, const std::string& port) {
        onLookUpResult(device, port);
    };
}

DeviceRelocator::DeviceState* DeviceRelocator::State(int device) {
    return device >= 1 && device <= kDevices ? &devices_[static_cast<std::size_t>(device - 1)]
                                             : nullptr;
}

// Reconnection tries come every few seconds and fail the same way: only a new
// cause asks the ports at once, the retry timer paces the rest.
void DeviceRelocator::Failed(int device, const TConnectFailure& failure) {
    DeviceState* state = State(device);
    if (!state) return;
    // Problem and port make the key. NoAnswer twice on one port is one cause, but NoSuchPort after
    // it is a new one.
    const std::string cause =
        std::to_string(static_cast<int>(failure.Problem)) + '\n' + failure.Port;
    if (cause == state->cause) return;
    state->cause = cause;
    state->problem = failure.Problem;
    // The new cause replaces the old schedule: it either looks at once or, when a move cannot
    // explain it, should not look at all.
    state->retry.stop();
    if (!PortMayHaveMoved(failure.Problem)) return;
    LookUp(device);
    if (!portScan_.isActive()) portScan_.start();
}

void DeviceRelocator::Connected(int device) {
    DeviceState* state = State(device);
    if (!state) return;
    state->cause.clear();
    state->problem = TConnectProblem::None;
    state->retry.stop();
    // The next loss then compares against a list taken at its own look-up.
    state->portsAsked.clear();
    // A look-up still under way must not move a device that is connected or stopped.
    finder_.Cancel(device);
}

bool DeviceRelocator::ModemConnected(int device, const std::string& imei) {
    if (!State(device) || imei.empty() || !host_.deviceModems) return false;
    const std::array<DeviceModem, kDevices> devices = host_.deviceModems();
    // Checks whether any other device remembers this IMEI. The answer says whose modem it is, not
    // that a swap will follow; that is decided later.
    bool others = false;
    for (int other = 1; other <= kDevices; ++other)
        others = others ||
                 (other != device && devices[static_cast<std::size_t>(other - 1)].ownImei == imei);
    if (!others) return false;
    // Not from inside the connection event: the swap stops and starts
    // devices, and a device that connects meanwhile is checked afresh.
    QTimer::singleShot(0, this, [this, device] { CheckPortSwap(device); });
    return true;
}

void DeviceRelocator::CheckPortSwap(int device) {
    // Stopping a device serves events, this check's included: one that comes
    // during a swap waits for its end and then sees the ports as they are.
    if (swapping_) {
        // Kept by device number only, since the ports it would judge are just being changed.
        checksAfterSwap_.push_back(device);
        return;
    }
    // Planned from fresh data, because connections may have changed between queuing this check and
    // running it.
    const std::optional<PortSwap> swap = PlanPortSwap(device, host_.deviceModems());
    if (!swap) return;
    const std::string imei =
        host_.deviceModems()[static_cast<std::size_t>(swap->owner - 1)].ownImei;
    // Both look-ups end before the ports change; a late result would send a device to a port
    // chosen under the old layout.
    finder_.Cancel(swap->device);
    finder_.Cancel(swap->owner);
    // Guards against re-entry through events served inside swapPorts, not against other threads.
    swapping_ = true;
    host_.swapPorts(
        *swap, DescribePortSwap(*swap, host_.name(swap->device), host_.name(swap->owner), imei));
    swapping_ = false;
    std::vector<int> waiting;
    // Emptied before the checks are queued, so a check deferred by a later swap goes into a fresh
    // list.
    waiting.swap(checksAfterSwap_);
    for (const int other : waiting)
        QTimer::singleShot(0, this, [this, other] { CheckPortSwap(other); });
}

void DeviceRelocator::LookUp(int device) {
    // One look-up per device at a time, and none for a device that has connected or been stopped
    // meanwhile.
    if (finder_.Busy(device) || !host_.stillLost(device)) return;
    const std::string imei = host_.imei(device);
    // Without a remembered IMEI any answering modem could be taken for it.
    if (ImeiOf(imei).empty()) return;
    const PortNames all = host_.allPorts();
    // Remembers every port present, also those in use that will not be asked, so the scan reacts
    // only to names that were not there at this moment.
    State(device)->portsAsked = PresentPorts(all);
    PortNames ports = CandidatePorts(all, host_.portsInUse(device), PortDevice);
    if (ports.empty()) {
        // With no port to ask, no result will come to arm the timer, so it is armed here.
        State(device)->retry.start();
        return;
    }
    finder_.LookUp({device, imei, host_.baud(device), std::move(ports)});
}

void DeviceRelocator::onLookUpResult(int device, const std::string& port) {
    DeviceState* state = State(device);
    // The result arrives later than the request, so the device may have recovered or been stopped
    // since.
    if (!state || !host_.stillLost(device)) return;
    if (port.empty()) {
        state->retry.start();
        return;
    }
    // Cleared before the move: a failure on the new port then counts as a new cause, and one
    // recorded during moveTo is not wiped afterwards.
    state->cause.clear();
    host_.moveTo(device, port);
}

bool DeviceRelocator::Lost(const DeviceState& state) const {
    // Both parts are needed: after a successful look-up the cause is empty while the old problem
    // value still stands.
    return !state.cause.empty() && PortMayHaveMoved(state.problem);
}

// A device that comes back on a new port is asked there within one scan,
// not a retry interval later.
void DeviceRelocator::onPortScan() {
    bool anyLost = false;
    PortNames now;
    bool listed = false;
    for (int device = 1; device <= kDevices; ++device) {
        DeviceState& state = *State(device);
        if (!Lost(state) || !host_.stillLost(device)) continue;
        // Set before the busy test, so a running look-up keeps the scan alive.
        anyLost = true;
        if (finder_.Busy(device)) continue;
        // The port list is read at most once per tick, and not at all when no lost device is free
        // to search.
        if (!listed) {
            now = PresentPorts(host_.allPorts());
            listed = true;
        }
        // A port that vanished and came back since the last look-up is not new here; the retry
        // timer covers that case.
        const bool newPort = std::any_of(now.begin(), now.end(), [&](const std::string& port) {
            return std::find(state.portsAsked.begin(), state.portsAsked.end(), port) ==
                   state.portsAsked.end();
        });
        if (newPort) {
            state.retry.stop();
            LookUp(device);
        }
    }
    // Nothing is left to watch for; the next failure that may mean a move starts the scan again.
    if (!anyLost) portScan_.stop();
}

void DeviceRelocator::onRetry(int device) {
    const DeviceState* state = State(device);
    // The stored problem is checked again so that a device whose trouble has changed or ended is
    // not searched for.
    if (state && PortMayHaveMoved(state->problem)) LookUp(device);
}

} // namespace celloblip
