#pragma once

#include "state_store.h"

#include <cstdint>
#include <deque>
#include <string>

// The stored SMS a device handed over whose deletion from the device is not
// confirmed yet. Each is noted right after the handler kept it, and
// forgotten once its "AT+CMGD" is answered: read again after the program
// ended between the two, such an SMS is deleted, not handed over a second
// time. Main thread only (the component's event handlers).
namespace celloblip {

class ForwardedSmsGuard {
public:
    /// The most noted at once: a whole memory's listing, with room to spare.
    static constexpr std::size_t kMaxNoted = 1000;

    /// The store and the device's name in it; no store keeps nothing.
    void Attach(StateStore* store, const std::string& device);
    StateStore* Store() const { return store_; }

    /// Whether this PDU was handed over and may still be on the device.
    bool Holds(const std::string& pdu) const;
    /// Notes it (a write of its own).
    bool Note(const std::string& pdu);
    /// Its deletion was answered: forgotten.
    void Forget(const std::string& pdu);

    /// A PDU's stable fingerprint (FNV-1a, 64 bits, of its hex digits in
    /// capitals), as the store keeps it.
    static std::string Fingerprint(const std::string& pdu);

private:
    bool Save();

    StateStore* store_ = nullptr;
    std::string name_;
    std::deque<std::string> noted_;
};

} // namespace celloblip
