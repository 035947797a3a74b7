#pragma once

#include "state_store.h"

#include <QJsonObject>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// What became of every listed and API SMS, part by part, kept in the state
// store for the keep days, so a client can ask for it (GET /sms/{id}) instead
// of only hearing it through the report script.
namespace celloblip {

/// The states an SMS is shown in.
namespace sms_states {
inline constexpr std::string_view kQueued = "queued";
inline constexpr std::string_view kScheduled = "scheduled";
inline constexpr std::string_view kSending = "sending";
inline constexpr std::string_view kSent = "sent";
inline constexpr std::string_view kDelivered = "delivered";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kExpired = "expired";
inline constexpr std::string_view kUnknown = "unknown";
inline constexpr std::string_view kAll[] = {kQueued,    kScheduled, kSending, kSent,
                                            kDelivered, kFailed,    kExpired, kUnknown};
} // namespace sms_states

struct SmsPartStatus {
    std::string state{sms_states::kQueued}; // queued, sent, delivered, failed, unknown
    int reference = -1;
    bool operator==(const SmsPartStatus&) const = default;
};

struct SmsStatusRecord {
    std::string key; // "api:<id>" or "list:<id>"
    std::string state{sms_states::kQueued};
    int device = 0;     // 0: none chosen yet
    std::string number; // UTF-8, as it goes on the air
    std::vector<SmsPartStatus> parts;
    std::int64_t created = 0;
    std::int64_t sentAt = 0;      // every part on the air; 0: not yet
    std::int64_t deliveredAt = 0; // every part delivered; 0: not yet
    std::int64_t updated = 0;
    std::int64_t expiresAt = 0; // untried by then: never sent; 0: no limit
    std::string cause;          // UTF-8; failed or unknown only
    std::string digest;         // of the number and text it was given; empty: not known
    bool operator==(const SmsStatusRecord&) const = default;
};

/// The key of a marker's id: "api:<id>" stays, a list id becomes "list:<id>".
std::string StatusKeyOfId(std::string_view id);
/// "api" or "list".
std::string_view SourceOfKey(std::string_view key);
/// The id as its client knows it (the key without its source).
std::string_view ClientIdOfKey(std::string_view key);

/// The store's text of a record and back.
std::string RecordText(const SmsStatusRecord& record);
std::optional<SmsStatusRecord> RecordFromText(std::string_view text);
/// The record as the status pull answers it (times in RFC 3339, null when
/// not yet).
QJsonObject RecordJson(const SmsStatusRecord& record);

/// The changes of a record (pure): part `partNr` (1-based) went on the air
/// with `reference`, was given up, or its fate is unknown; a status report
/// with TP-ST `status` came for the part with `reference`.
void NotePartSent(SmsStatusRecord& record, int partNr, int reference, std::int64_t now);
void NotePartFailed(SmsStatusRecord& record, int partNr, bool unknown, std::string_view cause,
                    std::int64_t now);
/// False when no part of the record has that reference.
bool NoteStatusReport(SmsStatusRecord& record, int reference, int status, std::int64_t now);

/// SHA-256 (hex) of an API SMS's number and text as given.
std::string ApiSmsDigest(std::string_view number, std::string_view text);

class SmsStatusBook {
public:
    explicit SmsStatusBook(StateStore* store) : store_(store) {}
    void Attach(StateStore* store) { store_ = store; }
    /// Setting "outbox_keep_days": states older than this are forgotten.
    void SetKeepDays(int days) { keepSeconds_ = std::int64_t{days} * 86400; }
    void SetWallClock(std::function<std::int64_t()> clock) { clock_ = std::move(clock); }

    /// The SMS of `id` (the parts' marker id) is queued on `device` in
    /// `parts` parts, or waits for a device (`parts` 0).
    void Queued(std::string_view id, int device, std::string_view number, int parts,
                std::int64_t expiresAt = 0, bool scheduled = false);
    void Refused(std::string_view id, int device, std::string_view number, std::string_view cause);
    void Moved(std::string_view id, int to);
    /// A part's outcome as the device gives it (status 1: on the air).
    void PartDone(std::string_view id, int partNr, int status, int reference, bool unknown);
    void StatusReport(int device, int reference, int status);

    std::optional<SmsStatusRecord> Find(std::string_view key) const;

    /// The queued SMS whose time ran out by `now`; `next` gets the earliest
    /// time still to come (0: none).
    std::vector<SmsStatusRecord> DueToExpire(std::int64_t now, std::int64_t* next) const;
    /// The SMS's time ran out untried: "expired", its time limit kept.
    void Expired(const std::string& key);
    /// The SMS went on its way before its time ran out: it finishes.
    void DropExpiry(const std::string& key);
    /// What the SMS of `key` was given (ApiSmsDigest), to tell a repeat from
    /// another SMS under the same id.
    void NoteDigest(const std::string& key, const std::string& digest);

private:
    std::int64_t Now() const;
    void Put(SmsStatusRecord& record);
    void Prune();

    StateStore* store_;
    std::int64_t keepSeconds_ = std::int64_t{7} * 86400;
    std::function<std::int64_t()> clock_;
    std::int64_t prunedAt_ = 0;
};

} // namespace celloblip
