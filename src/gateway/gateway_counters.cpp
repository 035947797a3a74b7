/*
 * Sums counts in memory, one total per pair of name and device.
 */
#include "gateway_counters.h"

namespace celloblip {

void GatewayCounters::Add(std::string_view name, int device, std::uint64_t by) {
    // A new pair starts at 0.
    counts_[{std::string(name), device}] += by;
}

std::uint64_t GatewayCounters::Read(std::string_view name, int device) const {
    // Unlike [], find adds no entry.
    const auto it = counts_.find(std::pair<std::string, int>(std::string(name), device));
    return it == counts_.end() ? 0 : it->second;
}

} // namespace celloblip
