/*
 * Keeps at most one ringing call per device and closes it by one of two ways: the device reports
 * the end, or its rings stop. Either way erases the entry, so a call is handed out once.
 */
#include "missed_calls.h"

namespace celloblip {

void MissedCalls::Rang(int device, const std::string& caller, const std::string& ownNumber,
                       std::int64_t nowMs) {
    // A fresh entry has an empty caller, just like a withheld number, so the comparison alone
    // would miss the first ring of such a call.
    auto [it, fresh] = ringing_.try_emplace(device);
    // Another number on a ringing device is a new call: the last one ended.
    if (fresh || it->second.call.caller != caller)
        it->second.call = MissedCall{device, caller, ownNumber, nowMs, 0};
    it->second.lastRingMs = nowMs;
}

std::optional<MissedCall> MissedCalls::Ended(int device, std::int64_t nowMs) {
    const auto it = ringing_.find(device);
    if (it == ringing_.end()) return std::nullopt;
    MissedCall call = it->second.call;
    call.endAtMs = nowMs;
    ringing_.erase(it);
    return call;
}

std::vector<MissedCall> MissedCalls::Quiet(std::int64_t nowMs) {
    std::vector<MissedCall> ended;
    for (auto it = ringing_.begin(); it != ringing_.end();) {
        if (nowMs - it->second.lastRingMs < kQuietMs) {
            ++it;
            continue;
        }
        MissedCall call = it->second.call;
        call.endAtMs = it->second.lastRingMs;
        ended.push_back(call);
        it = ringing_.erase(it);
    }
    return ended;
}

void RingHistogram::Add(double seconds) {
    // The counts are cumulative: 7 seconds raises the bounds 10 to 120 and leaves 1, 2 and 5.
    for (std::size_t i = 0; i < kBounds.size(); ++i)
        if (seconds <= kBounds[i]) ++atOrBelow[i];
    sum += seconds;
    ++count;
}

} // namespace celloblip
