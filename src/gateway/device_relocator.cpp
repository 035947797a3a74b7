#include "device_relocator.h"

namespace celloblip {

bool PortMayHaveMoved(TConnectProblem problem) {
    return problem == TConnectProblem::NoSuchPort || problem == TConnectProblem::NoAnswer;
}

DeviceRelocator::DeviceRelocator(Host host, QObject* parent,
                                 std::chrono::milliseconds retryInterval)
    : QObject(parent), host_(std::move(host)) {
    for (int device = 1; device <= kDevices; ++device) {
        QTimer& retry = State(device)->retry;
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
    const std::string cause =
        std::to_string(static_cast<int>(failure.Problem)) + '\n' + failure.Port;
    if (cause == state->cause) return;
    state->cause = cause;
    state->problem = failure.Problem;
    state->retry.stop();
    if (PortMayHaveMoved(failure.Problem)) LookUp(device);
}

void DeviceRelocator::Connected(int device) {
    DeviceState* state = State(device);
    if (!state) return;
    state->cause.clear();
    state->problem = TConnectProblem::None;
    state->retry.stop();
    finder_.Cancel(device);
}

void DeviceRelocator::LookUp(int device) {
    if (finder_.Busy(device) || !host_.stillLost(device)) return;
    const std::string imei = host_.imei(device);
    // Without a remembered IMEI any answering modem could be taken for it.
    if (ImeiOf(imei).empty()) return;
    PortNames ports = CandidatePorts(host_.allPorts(), host_.portsInUse(device), PortDevice);
    if (ports.empty()) {
        State(device)->retry.start();
        return;
    }
    finder_.LookUp({device, imei, host_.baud(device), std::move(ports)});
}

void DeviceRelocator::onLookUpResult(int device, const std::string& port) {
    DeviceState* state = State(device);
    if (!state || !host_.stillLost(device)) return;
    if (port.empty()) {
        state->retry.start();
        return;
    }
    state->cause.clear();
    host_.moveTo(device, port);
}

void DeviceRelocator::onRetry(int device) {
    const DeviceState* state = State(device);
    if (state && PortMayHaveMoved(state->problem)) LookUp(device);
}

} // namespace celloblip
