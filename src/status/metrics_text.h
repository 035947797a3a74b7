#pragma once

#include "gateway_counters.h"
#include "gateway_status.h"

#include <string>

// The answer of GET /metrics: the gateway's state and counts in the
// Prometheus text format 0.0.4.
namespace celloblip {

/// The content type Prometheus expects for MetricsText.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

/// Every metric with its HELP and TYPE lines; the labels are fixed words
/// and device numbers, so nothing needs escaping. A device's signal is left
/// out while unknown.
std::string MetricsText(const GatewayStatus& status, const GatewayCounters& counters);

} // namespace celloblip
