/*
 * Keeps messages in a map keyed by slot number, so a free slot is an absent key and listings come
 * out in slot order. Each message repeats its key in its index; store and renumber set both
 * together.
 */
#include "sms_memory.h"

namespace celloblip::modemsim {

std::optional<int> SmsMemory::store(std::string pdu, SmsStatus status) {
    for (int index = first_; index < first_ + capacity_; ++index) {
        if (slots_.count(index) == 0) {
            slots_[index] = StoredSms{index, status, std::move(pdu)};
            return index;
        }
    }
    return std::nullopt;
}

// The pointer lasts until its slot is erased or the memory is renumbered, which rebuilds the map.
StoredSms* SmsMemory::find(int index) {
    auto it = slots_.find(index);
    return it == slots_.end() ? nullptr : &it->second;
}

void SmsMemory::eraseByFlag(int flag) {
    // TS 27.005 <delflag>: which stored statuses each flag deletes.
    auto deleted = [flag](SmsStatus status) {
        switch (flag) {
        case 1:
            return status == SmsStatus::ReceivedRead;
        case 2:
            return status == SmsStatus::ReceivedRead || status == SmsStatus::StoredSent;
        case 3:
            return status != SmsStatus::ReceivedUnread;
        // Flags outside 1 to 3 empty the memory.
        default:
            return true;
        }
    };
    std::erase_if(slots_, [&](const auto& slot) { return deleted(slot.second.status); });
}

std::vector<StoredSms> SmsMemory::all() const {
    std::vector<StoredSms> out;
    for (const auto& [index, sms] : slots_)
        out.push_back(sms);
    return out;
}

void SmsMemory::resize(int capacity) {
    capacity_ = capacity;
    // One past the last slot: first 1 and capacity 10 give 11, so slot 10 stays.
    const int end = first_ + capacity;
    std::erase_if(slots_, [end](const auto& slot) { return slot.first >= end; });
}

void SmsMemory::renumber(int first) {
    std::map<int, StoredSms> moved;
    for (auto& [index, sms] : slots_) {
        // Going from first 1 to 0 turns slot 3 into 2; first_ must keep its old value until the
        // loop ends.
        sms.index = index - first_ + first;
        moved.emplace(sms.index, std::move(sms));
    }
    slots_ = std::move(moved);
    first_ = first;
}

} // namespace celloblip::modemsim
