/*
 * Loads the handled ids into memory and adds new ones to the store, where a failed write returns
 * false and leaves a message for TakeFailure.
 */
#include "seen_id_store.h"

namespace celloblip {

SeenSmsIdSet SeenIdStore::Load() {
    SeenSmsIdSet ids;
    if (!store_) return ids;
    for (const std::string& id : store_->SeenIds())
        ids.Remember(id);
    return ids;
}

bool SeenIdStore::Add(std::string_view id) {
    if (store_ && store_->AddSeenId(id, SeenSmsIdSet::kMaxIds)) {
        failing_ = false;
        return true;
    }
    // Just the first failure of a run leaves a message; a later success arms it again.
    if (!failing_)
        failure_ = "cannot keep the id of a listed SMS: " +
                   (store_ ? store_->Failure() : std::string("the state store is not open")) +
                   "; the list is paused until it can be kept";
    failing_ = true;
    return false;
}

std::string SeenIdStore::TakeFailure() {
    std::string failure;
    failure.swap(failure_);
    return failure;
}

} // namespace celloblip
