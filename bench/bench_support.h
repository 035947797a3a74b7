#pragma once

#include "wait_until.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

// Small pieces the benchmark harnesses share.
namespace celloblip::bench {

using Clock = std::chrono::steady_clock;

/// Runs the event loop until the condition holds or the time is up.
inline bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    return test::WaitUntil(condition, static_cast<int>(timeout.count()));
}

inline double Ms(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

/// One line: median, 90th percentile and maximum of the samples in ms.
inline void PrintStats(const char* what, std::vector<double> v) {
    if (v.empty()) {
        std::printf("%-50s no sample\n", what);
        return;
    }
    std::sort(v.begin(), v.end());
    const double p90 = v[std::min(v.size() - 1, v.size() * 9 / 10)];
    std::printf("%-50s median %7.1f ms   p90 %7.1f ms   max %7.1f ms   (n=%zu)\n", what,
                v[v.size() / 2], p90, v.back(), v.size());
}

} // namespace celloblip::bench
