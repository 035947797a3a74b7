/*
 * Holds the admission times of the last second in a queue, oldest in front, and counts its length.
 */
#include "request_rate_limit.h"

namespace celloblip {

bool RequestRateLimit::Admit(Clock::time_point now) {
    while (!admitted_.empty() && now - admitted_.front() >= std::chrono::seconds(1))
        admitted_.pop_front();
    if (admitted_.size() >= perSecond_) return false;
    admitted_.push_back(now);
    return true;
}

} // namespace celloblip
