#include "ring_debouncer.h"

namespace celloblip {

bool RingDebouncer::IsNewCall(int device, const std::string& number, Clock::time_point now) {
    // Calls long over are forgotten, so the map stays as small as the calls
    // still ringing.
    for (auto it = lastRing_.begin(); it != lastRing_.end();)
        it = now - it->second >= gap_ ? lastRing_.erase(it) : std::next(it);
    const auto [it, inserted] = lastRing_.insert_or_assign({device, number}, now);
    (void)it;
    return inserted;
}

} // namespace celloblip
