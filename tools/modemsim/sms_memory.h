#pragma once

#include "modem_types.h"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace celloblip::modemsim {

// One message memory (SIM or phone) with slots first..first+capacity-1;
// devices number them from 1 or from 0.
class SmsMemory {
public:
    explicit SmsMemory(int capacity, int first = 1) : capacity_(capacity), first_(first) {}

    int capacity() const { return capacity_; }
    int first() const { return first_; }
    int used() const { return static_cast<int>(slots_.size()); }
    bool validIndex(int index) const { return index >= first_ && index < first_ + capacity_; }
    // Renumbers the slots from `first`, keeping every message in its place.
    void renumber(int first);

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
    int first_;
    std::map<int, StoredSms> slots_;
};

} // namespace celloblip::modemsim
