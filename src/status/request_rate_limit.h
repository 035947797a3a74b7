#pragma once

#include <chrono>
#include <cstddef>
#include <deque>

// A bound on the requests the local endpoint answers: a client in a loop
// gets "429 Too Many Requests" instead of the gateway's main loop.
namespace celloblip {

class RequestRateLimit {
public:
    using Clock = std::chrono::steady_clock;

    explicit RequestRateLimit(std::size_t perSecond = 100) : perSecond_(perSecond) {}

    /// True when fewer than `perSecond` requests were admitted in the second
    /// before `now`; the request then counts. A refused one does not.
    bool Admit(Clock::time_point now);
    /// True while a request admitted within the second before `now` counts.
    bool Busy(Clock::time_point now) const {
        return !admitted_.empty() && now - admitted_.back() < std::chrono::seconds(1);
    }

private:
    std::size_t perSecond_;
    std::deque<Clock::time_point> admitted_;
};

} // namespace celloblip
