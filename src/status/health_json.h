#pragma once

#include "gateway_status.h"

#include <QByteArray>

// The answer of GET /health/ready: whether the gateway can send, and why
// not, for a load balancer or an operator's script.
namespace celloblip {

/// {"status":"pass"|"fail","devices":[{"device","state","cause","port",
/// "imei","signal","waiting_parts"}...],"forward_waiting","list","store":
/// {"state":"ok"|"fail","file","cause"}}; "pass" while the store works and at
/// least one device is ready. An unknown signal reads 0.
QByteArray HealthJson(const GatewayStatus& status);

} // namespace celloblip
