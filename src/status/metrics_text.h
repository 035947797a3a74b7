#pragma once

#include "gateway_counters.h"
#include "gateway_status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The answer of GET /metrics: the gateway's state and counts in the
// Prometheus text format 0.0.4.
namespace celloblip {

/// The content type Prometheus expects for MetricsText.
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

/// What the process itself costs, as Prometheus's client libraries name it.
struct ProcessSample {
    std::uint64_t residentBytes = 0;
    double cpuSeconds = 0;
    std::uint64_t openFds = 0;
    double startTime = 0; // unix seconds
};

/// Every metric with its HELP and TYPE lines. A device's signal is left out
/// while unknown, a SIM limit's use while there is no limit; label values
/// from outside (a model, an IMEI) are escaped. With a `process` sample and
/// a `version` their metrics come too.
std::string MetricsText(const GatewayStatus& status, const GatewayCounters& counters,
                        const ProcessSample* process = nullptr, std::string_view version = {});

/// A label value in the text format: backslash, double quote and line feed
/// escaped.
std::string LabelValue(std::string_view text);

/// The sample from /proc/self/stat's text (its fields after the command's
/// closing bracket), the clock ticks a second, the page size and the boot
/// time; nothing from text it cannot read.
std::optional<ProcessSample> ParseProcStat(std::string_view stat, long ticksPerSecond,
                                           long pageSize, std::int64_t bootTime);
/// This process now (Linux: /proc; elsewhere nothing).
std::optional<ProcessSample> ReadProcessSample();

} // namespace celloblip
