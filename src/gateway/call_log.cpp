/*
 * Appends entries to the log and cuts its oldest end in blocks.
 */
#include "call_log.h"

#include <utility>

namespace celloblip {

void CallLog::Add(CallLogEntry entry) {
    // Tested before the append: 401 entries become 351, then 352 with the new one.
    if (entries_.size() > kCallLogMaxLines)
        entries_.erase(entries_.begin(),
                       entries_.begin() + static_cast<std::ptrdiff_t>(kCallLogCutLines));
    entries_.push_back(std::move(entry));
}

} // namespace celloblip
