#pragma once

#include "sms_list_protocol.h"
#include "state_store.h"

#include <string>
#include <string_view>

// The ids of listed SMS already handled, kept in the state store so a
// restart of the gateway sends none of them again.
namespace celloblip {

class SeenIdStore {
public:
    explicit SeenIdStore(StateStore* store = nullptr) : store_(store) {}
    void Attach(StateStore* store) { store_ = store; }

    /// The kept ids, oldest first; none without a store.
    SeenSmsIdSet Load();
    /// Keeps one new id (in the caller's transaction when it has one open);
    /// the oldest go past SeenSmsIdSet::kMaxIds.
    bool Add(std::string_view id);
    /// What went wrong since the last call, once per cause; "" otherwise.
    std::string TakeFailure();

private:
    StateStore* store_;
    std::string failure_;
    bool failing_ = false;
};

} // namespace celloblip
