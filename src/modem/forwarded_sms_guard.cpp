/*
 * Keeps the fingerprints of PDUs, oldest first, in memory and as one text in the state store.
 * Attach loads the list, and Holds searches memory alone. Note and Forget change memory first and
 * then write the whole list anew through Save.
 */
#include "forwarded_sms_guard.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>

namespace celloblip {

std::string ForwardedSmsGuard::Fingerprint(const std::string& pdu) {
    std::uint64_t hash = 14695981039346656037ULL;
    for (const char c : pdu) {
        // Blanks, line ends and letter case do not count: "07 9a" and "079A" give one fingerprint.
        if (c == ' ' || c == '\r' || c == '\n') continue;
        hash ^= static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(c)));
        hash *= 1099511628211ULL;
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    return text;
}

void ForwardedSmsGuard::Attach(StateStore* store, const std::string& device) {
    std::deque<std::string> noted;
    const std::string name = "forwarded_sms:" + device;
    if (store)
        if (const auto text = store->Text(name)) {
            std::istringstream lines(*text);
            for (std::string line; std::getline(lines, line);)
                if (!line.empty()) noted.push_back(line);
        }
    store_ = store;
    name_ = name;
    noted_ = std::move(noted);
}

bool ForwardedSmsGuard::Holds(const std::string& pdu) const {
    const std::string key = Fingerprint(pdu);
    return std::find(noted_.begin(), noted_.end(), key) != noted_.end();
}

bool ForwardedSmsGuard::Note(const std::string& pdu) {
    // A PDU noted twice stands twice, and each Forget takes out one entry.
    noted_.push_back(Fingerprint(pdu));
    while (noted_.size() > kMaxNoted)
        noted_.pop_front();
    return Save();
}

void ForwardedSmsGuard::Forget(const std::string& pdu) {
    const auto found = std::find(noted_.begin(), noted_.end(), Fingerprint(pdu));
    if (found == noted_.end()) return;
    noted_.erase(found);
    Save();
}

bool ForwardedSmsGuard::Save() {
    // Without a store the list lives in memory only, which counts as success.
    if (!store_) return true;
    std::string text;
    for (const std::string& key : noted_)
        text += key + "\n";
    return store_->PutText(name_, text);
}

} // namespace celloblip
