#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

// A blip from its first ring to its hang-up, for the call.missed event and
// the ring-time histogram. The end is the device's word that the call is
// over, or, from a device that says nothing, its last ring once it has been
// quiet a while.
namespace celloblip {

struct MissedCall {
    int device = 0;
    std::string caller; // as the device gave it; empty: withheld
    std::string ownNumber;
    std::int64_t ringAtMs = 0; // unix milliseconds
    std::int64_t endAtMs = 0;
};

class MissedCalls {
public:
    /// Rings come every few seconds while a call rings; this long without
    /// one, it has ended.
    static constexpr std::int64_t kQuietMs = 10000;

    /// A ring on `device`: starts its call, or shows the call rings on.
    void Rang(int device, const std::string& caller, const std::string& ownNumber,
              std::int64_t nowMs);
    /// The device said its call ended.
    std::optional<MissedCall> Ended(int device, std::int64_t nowMs);
    /// Calls without a ring for kQuietMs, ended at their last ring.
    std::vector<MissedCall> Quiet(std::int64_t nowMs);

private:
    struct Ringing {
        MissedCall call;
        std::int64_t lastRingMs = 0;
    };
    std::map<int, Ringing> ringing_;
};

/// Seconds from the first ring to the hang-up, Prometheus-style: counts at
/// or below each bound, their sum and count.
struct RingHistogram {
    static constexpr std::array<double, 8> kBounds = {1, 2, 5, 10, 20, 30, 60, 120};
    std::array<std::uint64_t, kBounds.size()> atOrBelow{};
    double sum = 0;
    std::uint64_t count = 0;
    void Add(double seconds);
};

} // namespace celloblip
