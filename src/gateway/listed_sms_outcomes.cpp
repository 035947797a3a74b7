/*
 * Follows SMS from the send queue to their end and turns events about single parts into outcomes
 * of whole SMS. Expect adds an entry, PartSent and PartFailed count its parts off, and
 * StatusReport matches the network's reports to the references PartSent stored. The entries stand
 * in a deque in the order they were added, which decides both which one is dropped when there are
 * too many and which one a repeated reference means. ToText and FromText carry them over a
 * restart, and OutcomeQuery writes an outcome as request parameters.
 */
#include "listed_sms_outcomes.h"

#include "cp1250.h"
#include "text_lines.h"
#include "url_encoding.h"

#include <algorithm>
#include <charconv>

namespace celloblip {

namespace {

constexpr std::string_view kMarkerPrefix = "list:";
// TP-ST (TS 23.040 9.2.3.15): below 0x20 the SMS is delivered; 0x20-0x3F the
// service centre still tries; anything else is final without delivery.
constexpr int kStillTryingFrom = 0x20;
constexpr int kFinalFailureFrom = 0x40;

// The whole text must be one number that fits an int: "12" gives 12, while "", "12x", "+5" and an
// overflow give nothing.
std::optional<int> Integer(std::string_view text) {
    int value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

} // namespace

std::string ListedSmsMarker(std::string_view id) {
    return std::string(kMarkerPrefix) + std::string(id);
}

// "list:A7" gives "A7"; a bare "list:" has no id behind it and counts as no marker.
std::optional<std::string> ListedSmsIdOfMarker(std::string_view marker) {
    if (!marker.starts_with(kMarkerPrefix) || marker.size() == kMarkerPrefix.size())
        return std::nullopt;
    return std::string(marker.substr(kMarkerPrefix.size()));
}

namespace {

// An API SMS's parts carry "api:<id>"; its script knows it by its own id.
std::string_view ClientId(std::string_view id) {
    return id.starts_with("api:") ? id.substr(4) : id;
}

} // namespace

// An outcome "sent" of id "api:7" on device 2 with one part and reference 41 gives
// "smsid=7&status=sent&cello=2&nrtel=...&parts=1&ref=41". A failed one has the reason in place of
// the reference.
std::string OutcomeQuery(const ListedSmsOutcome& outcome, bool utf8) {
    const auto text = [utf8](const std::string& value) {
        // The conversion has to come before the encoding, which works on the bytes it is given.
        return EncodeUrlValue(utf8 ? Cp1250ToUtf8(value) : value);
    };
    std::string query =
        "smsid=" + EncodeUrlValue(ClientId(outcome.id)) +
        "&status=" + EncodeUrlValue(outcome.status) + "&cello=" + std::to_string(outcome.device) +
        "&nrtel=" + text(outcome.number) + "&parts=" + std::to_string(outcome.parts);
    if (outcome.status == "failed")
        query += "&reason=" + text(outcome.reason);
    else if (outcome.reference >= 0)
        query += "&ref=" + std::to_string(outcome.reference);
    return query;
}

void ListedSmsOutcomes::Expect(int device, std::string_view id, std::string_view number, int parts,
                               bool deliveryReports) {
    // Without parts no event would ever complete the entry, so none is made.
    if (parts <= 0) return;
    // Find gives the first match, so a second entry with the same device and id would be hidden
    // behind the old one. The new entry goes to the end, as the newest.
    if (const Entry* old = Find(device, id)) Erase(old);
    entries_.push_back(Entry{
        device, std::string(id), std::string(number), parts, 0, false, deliveryReports, {}, {}});
    // The 2001st SMS pushes out the oldest, whose later part events and reports then find no
    // entry.
    if (entries_.size() > kMaxTracked) entries_.pop_front();
}

ListedSmsOutcome ListedSmsOutcomes::Refused(int device, std::string_view id,
                                            std::string_view number, std::string_view reason) {
    // Built from the arguments alone, with 0 parts and no reference: nothing was queued, so there
    // is no entry to look up or erase.
    ListedSmsOutcome outcome{std::string(id),    device, std::string(number), "failed", 0, -1,
                             std::string(reason)};
    return outcome;
}

std::optional<ListedSmsOutcome> ListedSmsOutcomes::PartSent(int device, std::string_view id,
                                                            int reference) {
    Entry* entry = Find(device, id);
    if (!entry) return std::nullopt;
    // The two vectors grow together, so index i is the same part in both.
    entry->references.push_back(reference);
    entry->reports.push_back(Report::Pending);
    // Sent and given-up parts both count. Of 3 parts, two sent make 2 and give nothing yet; the
    // third completes the SMS.
    const int accounted = static_cast<int>(entry->references.size()) + entry->failedParts;
    if (accounted < entry->parts) return std::nullopt;
    // An earlier part failed and PartFailed has given "failed" already, so the last part only
    // closes the entry.
    if (entry->failed) {
        Erase(entry);
        return std::nullopt;
    }
    // Made before Erase, after which `entry` must not be used.
    ListedSmsOutcome outcome = OutcomeOf(*entry, "sent");
    // With reports asked for it waits for them.
    if (!entry->deliveryReports) Erase(entry);
    return outcome;
}

std::optional<ListedSmsOutcome> ListedSmsOutcomes::PartFailed(int device, std::string_view id,
                                                              std::string_view reason) {
    Entry* entry = Find(device, id);
    if (!entry) return std::nullopt;
    ++entry->failedParts;
    std::optional<ListedSmsOutcome> outcome;
    // Only the first failure gives an outcome. The entry stays until all parts are accounted for:
    // with part 1 of 3 sent and part 2 failed, "failed" goes out now, and part 3 merely removes
    // the entry.
    if (!entry->failed) {
        entry->failed = true;
        outcome = OutcomeOf(*entry, "failed");
        // OutcomeOf fills in the first sent part's reference; a failed outcome carries none.
        outcome->reference = -1;
        outcome->reason = std::string(reason);
    }
    if (static_cast<int>(entry->references.size()) + entry->failedParts >= entry->parts)
        Erase(entry);
    return outcome;
}

std::optional<ListedSmsOutcome> ListedSmsOutcomes::StatusReport(int device, int reference,
                                                                int status) {
    if (status >= kStillTryingFrom && status < kFinalFailureFrom) return std::nullopt;
    // References go round at 256: the newest part with this one is meant.
    for (auto entry = entries_.rbegin(); entry != entries_.rend(); ++entry) {
        // A failed SMS has had its final outcome, so a late report on one of its parts must not
        // give another.
        if (entry->device != device || !entry->deliveryReports || entry->failed) continue;
        for (std::size_t i = entry->references.size(); i-- > 0;) {
            // A part with a final report is passed over, so the search goes on to an older part
            // still pending under the same reference.
            if (entry->references[i] != reference || entry->reports[i] != Report::Pending) continue;
            entry->reports[i] = status < kStillTryingFrom ? Report::Delivered : Report::Undelivered;
            // AllReported sees only the parts sent so far, so the count is needed too. When part 1
            // of 2 is reported before part 2 is sent, nothing is pending, yet the SMS is not
            // finished.
            if (static_cast<int>(entry->references.size()) < entry->parts || !AllReported(*entry))
                return std::nullopt;
            ListedSmsOutcome outcome = DeliveryOutcome(*entry);
            Erase(&*entry);
            return outcome;
        }
    }
    return std::nullopt;
}

std::string ListedSmsOutcomes::ToText() const {
    std::string text;
    for (const Entry& entry : entries_) {
        // Eight fields a line, for example "1;A7;555;3;0;0;1;41d,42p": device 1, three parts, none
        // failed, reports asked for, part 41 delivered and part 42 pending. Id and number are
        // encoded because a ';' or a line end in them would split the line wrongly. The ';' before
        // the references is written even when there are none, so the field count holds.
        text += std::to_string(entry.device) + ';' + EncodeUrlValue(entry.id) + ';' +
                EncodeUrlValue(entry.number) + ';' + std::to_string(entry.parts) + ';' +
                std::to_string(entry.failedParts) + ';' + (entry.failed ? '1' : '0') + ';' +
                (entry.deliveryReports ? '1' : '0') + ';';
        for (std::size_t i = 0; i < entry.references.size(); ++i) {
            if (i > 0) text += ',';
            text += std::to_string(entry.references[i]) + static_cast<char>(entry.reports[i]);
        }
        text += '\n';
    }
    return text;
}

ListedSmsOutcomes ListedSmsOutcomes::FromText(std::string_view text) {
    ListedSmsOutcomes outcomes;
    for (std::string_view line : SplitFields(text, '\n')) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::vector<std::string_view> fields = SplitFields(line, ';');
        // This also drops the empty piece after the last line end.
        if (fields.size() != 8) continue;
        const auto device = Integer(fields[0]);
        auto id = DecodeUrlValue(fields[1]);
        auto number = DecodeUrlValue(fields[2]);
        const auto parts = Integer(fields[3]);
        const auto failedParts = Integer(fields[4]);
        // An empty number is accepted, an empty id is not.
        if (!device || !id || id->empty() || !number || !parts || !failedParts) continue;
        Entry entry{*device,
                    std::move(*id),
                    std::move(*number),
                    *parts,
                    *failedParts,
                    fields[5] == "1",
                    fields[6] == "1",
                    {},
                    {}};
        bool good = true;
        if (!fields[7].empty()) {
            for (std::string_view item : SplitFields(fields[7], ',')) {
                // The last character is the report's state and the rest the reference: "41d" is 41
                // and 'd'. One bad item drops the whole line, since a missing reference would
                // leave the part count short.
                const auto reference =
                    item.empty() ? std::nullopt : Integer(item.substr(0, item.size() - 1));
                const char report = item.empty() ? 0 : item.back();
                if (!reference || (report != 'p' && report != 'd' && report != 'u')) {
                    good = false;
                    break;
                }
                entry.references.push_back(*reference);
                // The cast is sound because the character was just checked against the enum's
                // three values.
                entry.reports.push_back(static_cast<Report>(report));
            }
        }
        if (good) outcomes.entries_.push_back(std::move(entry));
    }
    return outcomes;
}

ListedSmsOutcome ListedSmsOutcomes::Expired(int device, std::string_view id,
                                            std::string_view number, int parts) {
    // The outcome comes from the arguments, so it is given whether or not the SMS was followed.
    if (const Entry* entry = Find(device, id)) Erase(entry);
    return {std::string(id), device, std::string(number), "expired", parts, -1, {}};
}

bool ListedSmsOutcomes::Move(int from, std::string_view id, int to) {
    Entry* entry = Find(from, id);
    if (!entry) return false;
    // An SMS of the same id already followed on `to` is a different one
    // (ids are unique per list); it never meets this one.
    entry->device = to;
    return true;
}

// Gives null when the SMS is not followed. The pointer leads into entries_ and must not be used
// once that entry is erased.
ListedSmsOutcomes::Entry* ListedSmsOutcomes::Find(int device, std::string_view id) {
    const auto entry = std::find_if(entries_.begin(), entries_.end(), [&](const Entry& e) {
        return e.device == device && e.id == id;
    });
    return entry == entries_.end() ? nullptr : &*entry;
}

void ListedSmsOutcomes::Erase(const Entry* entry) {
    // Compares addresses, not contents, so `entry` must point into entries_; a pointer to a copy
    // would erase nothing.
    const auto at = std::find_if(entries_.begin(), entries_.end(),
                                 [entry](const Entry& e) { return &e == entry; });
    if (at != entries_.end()) entries_.erase(at);
}

ListedSmsOutcome ListedSmsOutcomes::OutcomeOf(const Entry& entry, std::string status) {
    return ListedSmsOutcome{entry.id,
                            entry.device,
                            entry.number,
                            std::move(status),
                            entry.parts,
                            entry.references.empty() ? -1 : entry.references.front(),
                            {}};
}

ListedSmsOutcome ListedSmsOutcomes::DeliveryOutcome(const Entry& entry) {
    // One undelivered part makes the whole SMS undelivered. StatusReport calls this only after
    // setting a report, so the list is not empty.
    const bool delivered = std::all_of(entry.reports.begin(), entry.reports.end(),
                                       [](Report r) { return r == Report::Delivered; });
    return OutcomeOf(entry, delivered ? "delivered" : "undelivered");
}

bool ListedSmsOutcomes::AllReported(const Entry& entry) {
    return std::none_of(entry.reports.begin(), entry.reports.end(),
                        [](Report r) { return r == Report::Pending; });
}

} // namespace celloblip
