#pragma once

#include <chrono>
#include <map>
#include <string>
#include <utility>

namespace celloblip {

/// Tells a new call from one that rings on. A device that ignores the hang-up
/// lets the call ring on, and every ring brings the caller's number again:
/// rings of the same number on the same device less than the gap apart are
/// one call, reported once.
class RingDebouncer {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kDefaultGap = std::chrono::seconds(10);

    explicit RingDebouncer(std::chrono::milliseconds gap = kDefaultGap) : gap_(gap) {}

    /// True when this ring starts a new call. Each ring extends its call.
    bool IsNewCall(int device, const std::string& number, Clock::time_point now = Clock::now());

private:
    std::chrono::milliseconds gap_;
    std::map<std::pair<int, std::string>, Clock::time_point> lastRing_;
};

} // namespace celloblip
