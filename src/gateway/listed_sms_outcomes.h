#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What became of each listed SMS, for the script that listed it: sent (every
// part on the air), failed (a part given up or the SMS refused), and, with
// delivery reports asked for, delivered or undelivered once the network has
// reported on every part. Pure: the window feeds it the device's events and
// keeps its text on disk, so a restart forgets no SMS in flight.
namespace celloblip {

/// The send-queue marker of a listed SMS's parts: they carry its id through
/// the kept send queue and back in each part's outcome.
std::string ListedSmsMarker(std::string_view id);
/// The id behind such a marker; nothing for another marker (an operator's SMS).
std::optional<std::string> ListedSmsIdOfMarker(std::string_view marker);

/// One outcome to report.
struct ListedSmsOutcome {
    std::string id;
    int device = 0;
    std::string number; // code page 1250
    std::string status; // "sent", "failed", "delivered", "undelivered" or "expired"
    int parts = 0;
    int reference = -1; // the network's reference of the first part; -1: none
    std::string reason; // code page 1250; "failed" only

    bool operator==(const ListedSmsOutcome&) const = default;
};

/// The query of the report request (no "?"): smsid, status, cello, nrtel,
/// parts, then ref (when known) or reason (failed), each value-encoded; with
/// `utf8` number and reason go as UTF-8, as the forwards do.
std::string OutcomeQuery(const ListedSmsOutcome& outcome, bool utf8);

/// The listed SMS on their way, per device.
class ListedSmsOutcomes {
public:
    /// SMS waiting for delivery reports that never come (a network that
    /// sends none) go, oldest first, past this many.
    static constexpr std::size_t kMaxTracked = 2000;

    /// `parts` send-queue lines of SMS `id` were queued on `device`.
    void Expect(int device, std::string_view id, std::string_view number, int parts,
                bool deliveryReports);
    /// The SMS went, untried, from `from`'s queue to `to`'s: its outcome
    /// will name `to`. False when it was not followed.
    bool Move(int from, std::string_view id, int to);
    /// The SMS could not be queued at all.
    static ListedSmsOutcome Refused(int device, std::string_view id, std::string_view number,
                                    std::string_view reason);
    /// The SMS's time ran out before any part went on the air: "expired",
    /// and it is followed no more.
    ListedSmsOutcome Expired(int device, std::string_view id, std::string_view number, int parts);
    /// One part is on the air with the network's `reference`. The outcome
    /// "sent" when it was the last part. (Its report cannot come before: the
    /// device's worker raises the part's outcome before it reads on.)
    std::optional<ListedSmsOutcome> PartSent(int device, std::string_view id, int reference);
    /// One part was given up: "failed" the first time for this SMS.
    std::optional<ListedSmsOutcome> PartFailed(int device, std::string_view id,
                                               std::string_view reason);
    /// A status report of `device` for `reference` with TP-ST `status`:
    /// "delivered" or "undelivered" once every part has a final report. A
    /// report that the network is still trying (TP-ST 0x20-0x3F) is no
    /// answer yet.
    std::optional<ListedSmsOutcome> StatusReport(int device, int reference, int status);

    std::size_t Size() const { return entries_.size(); }
    /// One SMS a line; FromText reads it back, skipping lines it cannot read.
    std::string ToText() const;
    static ListedSmsOutcomes FromText(std::string_view text);

private:
    enum class Report : char { Pending = 'p', Delivered = 'd', Undelivered = 'u' };
    struct Entry {
        int device = 0;
        std::string id;
        std::string number;
        int parts = 0;
        int failedParts = 0;
        bool failed = false;
        bool deliveryReports = false;
        std::vector<int> references; // of the parts sent, in order
        std::vector<Report> reports; // one per reference
    };

    Entry* Find(int device, std::string_view id);
    void Erase(const Entry* entry);
    static ListedSmsOutcome OutcomeOf(const Entry& entry, std::string status);
    static bool AllReported(const Entry& entry);
    static ListedSmsOutcome DeliveryOutcome(const Entry& entry);

    std::deque<Entry> entries_;
};

} // namespace celloblip
