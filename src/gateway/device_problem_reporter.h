#pragma once

#include "oxgsm_types.h"

#include <string>

namespace celloblip {

/// The operator's words for why a device is not connected: device name, port,
/// the cause and what to do. Code page 1250.
std::string DescribeConnectFailure(const std::string& device, const TConnectFailure& failure);

/// Turns one device's connection failures into call-log lines: one per cause
/// (automatic reconnection tries that fail the same way add nothing) and one
/// when the device works again. Also keeps the device's status line.
class DeviceProblemReporter {
public:
    explicit DeviceProblemReporter(std::string device) : device_(std::move(device)) {}

    /// The line to log for this failure; empty when it is the cause said last.
    std::string Failed(const TConnectFailure& failure);
    /// The line that the device is back; empty when no problem was said.
    std::string Connected(const std::string& port);
    /// The device is connecting or went off line (the status line says so;
    /// nothing to log: a cause, if any, comes with the failure).
    void Connecting(const std::string& port);
    void Disconnected(const std::string& port);
    /// The operator started the device by hand: a failure is said again even
    /// when it is the cause said last, as the answer to that start.
    void StartedByHand() { saidCause_.clear(); }

    /// The status line of the device's tab (code page 1250).
    const std::string& Status() const { return status_; }
    /// True while the status line names a problem.
    bool InTrouble() const { return problemSaid_; }

private:
    std::string device_;
    std::string saidCause_; // key of the cause last logged, empty: none
    bool problemSaid_ = false;
    std::string status_;
};

} // namespace celloblip
