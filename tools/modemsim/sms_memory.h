#pragma once

#include "modem_types.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace celloblip::modemsim {

// One message memory (SIM or phone) with slots 1..capacity.
class SmsMemory {
public:
    explicit SmsMemory(int capacity) : capacity_(capacity) {}

    int capacity() const { return capacity_; }
    int used() const { return static_cast<int>(slots_.size()); }
    bool validIndex(int index) const { return index >= 1 && index <= capacity_; }

    // Stores into the lowest free slot; nullopt when the memory is full.
    std::optional<int> store(std::string pdu, SmsStatus status);
    StoredSms* find(int index);
    void erase(int index) { slots_.erase(index); }
    // Deletes by the AT+CMGD flag: 1 read, 2 read and sent, 3 also unsent, 4 all.
    void eraseByFlag(int flag);
    std::vector<StoredSms> all() const;
    // Changes the memory's size; messages in slots above it are lost.
    void resize(int capacity);

private:
    int capacity_;
    std::map<int, StoredSms> slots_;
};

} // namespace celloblip::modemsim
