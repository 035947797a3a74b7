#pragma once

#include "command_queue.h"

#include <cstddef>
#include <deque>
#include <vector>

// Which SMS of a send queue may go to another device: whole SMS (every part
// there, in order), none of whose parts was tried. A part tried once may be
// on the air already (a lost answer), and the part under way is the worker's.
namespace celloblip {

/// One SMS's parts in a send queue: [first, first + count).
struct SmsSpan {
    std::size_t first = 0;
    std::size_t count = 0;
    bool operator==(const SmsSpan&) const = default;
};

/// The SMS of `parts` that may move, in queue order; `headStarted`: the head
/// part's exchange is under way.
std::vector<SmsSpan> UntriedSms(const std::deque<QueuedPart>& parts, bool headStarted);

} // namespace celloblip
