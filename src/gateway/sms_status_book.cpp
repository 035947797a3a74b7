/*
 * Keeps one record per SMS in the state store and moves it along as parts are sent, fail or are
 * reported delivered. The book's methods read a record with Find, change it and write it back with
 * Put, so no record is held in memory between calls. Part outcomes go through the Note functions,
 * and Derive works out the SMS's state from its parts; Queued, Refused and Expired set the state
 * directly. RecordText and RecordFromText are the stored form and must agree on field names, while
 * RecordJson is the form shown to clients. Without a store the book's changes do nothing.
 */
#include "sms_status_book.h"

#include "cp1250.h"
#include "event_webhook.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace celloblip {

namespace {

constexpr std::string_view kApiPrefix = "api:";
constexpr std::string_view kListPrefix = "list:";
// Old states are looked for at most this often.
constexpr std::int64_t kPruneEverySeconds = 600;

QString Q(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Zero stands for "not yet" in the record, so it becomes null here and not a date in 1970.
QJsonValue Time(std::int64_t unixSeconds) {
    return unixSeconds > 0 ? QJsonValue(Q(Rfc3339(unixSeconds))) : QJsonValue(QJsonValue::Null);
}

bool Is(const SmsPartStatus& part, std::string_view state) {
    return part.state == state;
}

// The SMS's state follows its parts once one of them has moved.
void Derive(SmsStatusRecord& record, std::int64_t now) {
    using namespace sms_states;
    // The tests below run in order of weight: one failed part makes the SMS failed even if the
    // others arrived, and unknown comes next. Parts sent, delivered, delivered give "sent"; sent,
    // queued give "sending". When all parts are still queued no branch applies and the state
    // stays, for instance "scheduled".
    const auto any = [&](std::string_view state) {
        return std::ranges::any_of(record.parts, [&](const auto& p) { return Is(p, state); });
    };
    const auto all = [&](auto pred) { return std::ranges::all_of(record.parts, pred); };
    // all_of is true for an empty list, so without this return an SMS with no parts yet would
    // become "delivered".
    if (record.parts.empty()) return;
    if (any(kFailed))
        record.state = kFailed;
    else if (any(kUnknown))
        record.state = kUnknown;
    else if (all([](const auto& p) { return Is(p, kDelivered); }))
        record.state = kDelivered;
    else if (all([](const auto& p) { return Is(p, kSent) || Is(p, kDelivered); }))
        record.state = kSent;
    else if (any(kSent) || any(kDelivered))
        record.state = kSending;
    // Both times are set once; a later change of the parts does not move them.
    if ((record.state == kSent || record.state == kDelivered) && record.sentAt == 0)
        record.sentAt = now;
    if (record.state == kDelivered && record.deliveredAt == 0) record.deliveredAt = now;
    record.updated = now;
}

} // namespace

std::string StatusKeyOfId(std::string_view id) {
    // Only the "api:" prefix is recognised: "api:7" stays and "7" becomes "list:7", but a finished
    // key "list:7" would become "list:list:7". Pass ids here, not keys.
    if (id.starts_with(kApiPrefix)) return std::string(id);
    return std::string(kListPrefix) + std::string(id);
}

std::string_view SourceOfKey(std::string_view key) {
    return key.starts_with(kApiPrefix) ? "api" : "list";
}

std::string_view ClientIdOfKey(std::string_view key) {
    // Cuts at the first colon, so "api:a:b" gives "a:b". Without a colon npos + 1 wraps to 0 and
    // the whole key comes back. The result points into `key` and must not outlive it.
    return key.substr(key.find(':') + 1);
}

std::string RecordText(const SmsStatusRecord& record) {
    // Each part is a short array, state then reference, and RecordFromText reads them by position.
    // Times of 0 and a reference of -1 are stored as they are; the nulls belong to RecordJson.
    QJsonArray parts;
    for (const SmsPartStatus& part : record.parts)
        parts.append(QJsonArray{Q(part.state), part.reference});
    const QJsonObject object{
        {QStringLiteral("key"), Q(record.key)},
        {QStringLiteral("state"), Q(record.state)},
        {QStringLiteral("device"), record.device},
        {QStringLiteral("number"), Q(record.number)},
        {QStringLiteral("parts"), parts},
        {QStringLiteral("created"), static_cast<qint64>(record.created)},
        {QStringLiteral("sent"), static_cast<qint64>(record.sentAt)},
        {QStringLiteral("delivered"), static_cast<qint64>(record.deliveredAt)},
        {QStringLiteral("updated"), static_cast<qint64>(record.updated)},
        {QStringLiteral("expires"), static_cast<qint64>(record.expiresAt)},
        {QStringLiteral("cause"), Q(record.cause)},
        {QStringLiteral("digest"), Q(record.digest)},
    };
    return QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString();
}

std::optional<SmsStatusRecord> RecordFromText(std::string_view text) {
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray(text.data(), static_cast<qsizetype>(text.size())));
    // Text that is not a JSON object, or has no key, gives no record. Other missing fields read as
    // empty or 0, so a row without a newer field still loads.
    if (!document.isObject()) return std::nullopt;
    const QJsonObject object = document.object();
    const auto text_ = [&](const char* name) {
        return object.value(QLatin1String(name)).toString().toStdString();
    };
    const auto number = [&](const char* name) {
        return static_cast<std::int64_t>(object.value(QLatin1String(name)).toInteger());
    };
    SmsStatusRecord record;
    record.key = text_("key");
    if (record.key.empty()) return std::nullopt;
    record.state = text_("state");
    record.device = static_cast<int>(number("device"));
    record.number = text_("number");
    for (const QJsonValue& part : object.value(QStringLiteral("parts")).toArray()) {
        const QJsonArray fields = part.toArray();
        // A missing or non-numeric reference becomes -1, the value for "none", because 0 is a
        // valid reference.
        record.parts.push_back({fields.at(0).toString().toStdString(), fields.at(1).toInt(-1)});
    }
    record.created = number("created");
    record.sentAt = number("sent");
    record.deliveredAt = number("delivered");
    record.updated = number("updated");
    record.expiresAt = number("expires");
    record.cause = text_("cause");
    record.digest = text_("digest");
    return record;
}

QJsonObject RecordJson(const SmsStatusRecord& record) {
    QJsonArray parts;
    for (std::size_t i = 0; i < record.parts.size(); ++i) {
        // Parts are numbered from 1 for the client, the same numbers that the Note functions take.
        // The digest is left out of this answer.
        const SmsPartStatus& part = record.parts[i];
        parts.append(QJsonObject{
            {QStringLiteral("part"), static_cast<int>(i + 1)},
            {QStringLiteral("state"), Q(part.state)},
            {QStringLiteral("reference"),
             part.reference >= 0 ? QJsonValue(part.reference) : QJsonValue(QJsonValue::Null)}});
    }
    QJsonObject object{
        {QStringLiteral("id"), Q(ClientIdOfKey(record.key))},
        {QStringLiteral("source"), Q(SourceOfKey(record.key))},
        {QStringLiteral("state"), Q(record.state)},
        {QStringLiteral("device"),
         record.device > 0 ? QJsonValue(record.device) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("number"), Q(record.number)},
        {QStringLiteral("parts"), parts},
        {QStringLiteral("created_at"), Time(record.created)},
        {QStringLiteral("sent_at"), Time(record.sentAt)},
        {QStringLiteral("delivered_at"), Time(record.deliveredAt)},
        {QStringLiteral("updated_at"), Time(record.updated)},
        {QStringLiteral("expires_at"), Time(record.expiresAt)},
    };
    if (!record.cause.empty()) object.insert(QStringLiteral("cause"), Q(record.cause));
    return object;
}

void NotePartSent(SmsStatusRecord& record, int partNr, int reference, std::int64_t now) {
    if (partNr < 1) return;
    // A part number beyond the list makes it longer: part 3 of a record with one part adds two,
    // and part 2 stays "queued" until its own outcome comes.
    if (record.parts.size() < static_cast<std::size_t>(partNr))
        record.parts.resize(static_cast<std::size_t>(partNr));
    record.parts[static_cast<std::size_t>(partNr - 1)] = {std::string(sms_states::kSent),
                                                          reference};
    Derive(record, now);
}

void NotePartFailed(SmsStatusRecord& record, int partNr, bool unknown, std::string_view cause,
                    std::int64_t now) {
    if (partNr < 1) return;
    if (record.parts.size() < static_cast<std::size_t>(partNr))
        record.parts.resize(static_cast<std::size_t>(partNr));
    // Only the state changes here; a reference the part already had is kept.
    record.parts[static_cast<std::size_t>(partNr - 1)].state =
        unknown ? sms_states::kUnknown : sms_states::kFailed;
    // The first cause stays, so later failures of other parts do not hide what went wrong first.
    if (record.cause.empty()) record.cause = cause;
    Derive(record, now);
}

// TP-ST: below 0x20 the network is done and the message arrived; 0x20 to
// 0x3F it is still trying (no answer yet); above, it gave up.
bool NoteStatusReport(SmsStatusRecord& record, int reference, int status, std::int64_t now) {
    for (SmsPartStatus& part : record.parts) {
        // A part must still be "sent" to match, so a reference used again does not touch a part
        // already delivered or failed.
        if (part.reference != reference || part.state != sms_states::kSent) continue;
        // A report of "still trying" changes nothing but returns true: its part was found, and the
        // caller must stop looking. Status 0x30 ends here, 0 means delivered, and 0x46 fails the
        // part with the cause "undelivered (TP-ST 70)".
        if (status >= 0x20 && status < 0x40) return true;
        part.state = status < 0x20 ? sms_states::kDelivered : sms_states::kFailed;
        if (status >= 0x40 && record.cause.empty())
            record.cause = "undelivered (TP-ST " + std::to_string(status) + ")";
        Derive(record, now);
        return true;
    }
    return false;
}

std::int64_t SmsStatusBook::Now() const {
    return clock_ ? clock_() : QDateTime::currentSecsSinceEpoch();
}

std::optional<SmsStatusRecord> SmsStatusBook::Find(std::string_view key) const {
    if (!store_) return std::nullopt;
    const auto row = store_->SmsStatus(key);
    return row ? RecordFromText(row->body) : std::nullopt;
}

void SmsStatusBook::Put(SmsStatusRecord& record) {
    if (!store_) return;
    // Fills in a missing time only. Callers that count as a change stamp `updated` themselves;
    // DropExpiry and NoteDigest leave it as it was.
    if (record.updated == 0) record.updated = Now();
    // The row's state and times come from the same record as its body, so the queries by state
    // agree with what RecordFromText gives back.
    store_->PutSmsStatus({0, record.key, std::string(SourceOfKey(record.key)), record.state,
                          record.created, record.updated, RecordText(record)});
}

void SmsStatusBook::Prune() {
    const std::int64_t now = Now();
    // With prunedAt_ at 1000, a call at 1599 returns and one at 1600 prunes. It starts at 0, so
    // the first call under a real clock prunes. Queued is the one caller, so old states go when
    // new SMS come in.
    if (!store_ || now - prunedAt_ < kPruneEverySeconds) return;
    prunedAt_ = now;
    store_->RemoveSmsStatusBefore(now - keepSeconds_);
}

void SmsStatusBook::Queued(std::string_view id, int device, std::string_view number, int parts,
                           std::int64_t expiresAt, bool scheduled) {
    if (id.empty()) return;
    Prune();
    SmsStatusRecord record;
    record.key = StatusKeyOfId(id);
    // Waiting in the store first, then queued on its device: one SMS.
    if (auto kept = Find(record.key)) record = std::move(*kept);
    record.device = device;
    record.state = scheduled ? sms_states::kScheduled : sms_states::kQueued;
    record.number = Cp1250ToUtf8(number);
    record.parts.assign(static_cast<std::size_t>(std::max(parts, 0)), SmsPartStatus{});
    if (record.created == 0) record.created = Now();
    // A call without a limit leaves the one noted earlier in force.
    if (expiresAt > 0) record.expiresAt = expiresAt;
    record.updated = Now();
    Put(record);
}

std::vector<SmsStatusRecord> SmsStatusBook::DueToExpire(std::int64_t now,
                                                        std::int64_t* next) const {
    std::vector<SmsStatusRecord> due;
    if (next) *next = 0;
    if (!store_) return due;
    SmsStatusQuery query;
    // Only SMS still waiting can expire; once a part has moved, Derive has given the record
    // another state and it is not looked at here.
    query.state = sms_states::kQueued;
    query.orState = sms_states::kScheduled;
    query.limit = 100000;
    for (const SmsStatusRow& row : store_->SmsStatusPage(query)) {
        auto record = RecordFromText(row.body);
        if (!record || record->expiresAt == 0) continue;
        // The limit itself counts as run out. With now at 1000 and limits of 900, 1000, 1200 and
        // 1500, the first two are returned and `next` becomes 1200. Nothing is written here: the
        // caller marks each one with Expired.
        if (record->expiresAt <= now)
            due.push_back(std::move(*record));
        else if (next && (*next == 0 || record->expiresAt < *next))
            *next = record->expiresAt;
    }
    return due;
}

void SmsStatusBook::Expired(const std::string& key) {
    auto record = Find(key);
    // A second call leaves the record, and its `updated` time, alone.
    if (!record || record->state == sms_states::kExpired) return;
    record->state = sms_states::kExpired;
    record->updated = Now();
    Put(*record);
}

void SmsStatusBook::DropExpiry(const std::string& key) {
    auto record = Find(key);
    if (!record) return;
    record->expiresAt = 0;
    Put(*record);
}

std::string ApiSmsDigest(std::string_view number, std::string_view text) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(QByteArrayView(number.data(), static_cast<qsizetype>(number.size())));
    // The line break keeps the two values apart: number "12" with text "3" must not hash like "1"
    // with "23". The bytes are hashed as given, so the same text in another encoding has another
    // digest.
    hash.addData(QByteArrayView("\n", 1));
    hash.addData(QByteArrayView(text.data(), static_cast<qsizetype>(text.size())));
    return hash.result().toHex().toStdString();
}

void SmsStatusBook::NoteDigest(const std::string& key, const std::string& digest) {
    auto record = Find(key);
    if (!record) return;
    record->digest = digest;
    Put(*record);
}

void SmsStatusBook::Refused(std::string_view id, int device, std::string_view number,
                            std::string_view cause) {
    if (id.empty()) return;
    SmsStatusRecord record;
    record.key = StatusKeyOfId(id);
    // A record is written even for an SMS not seen before, so a client can still ask why it
    // failed. The new cause replaces an older one here, unlike in NotePartFailed.
    if (auto kept = Find(record.key)) record = std::move(*kept);
    record.device = device;
    record.number = Cp1250ToUtf8(number);
    record.state = sms_states::kFailed;
    record.cause = Cp1250ToUtf8(cause);
    if (record.created == 0) record.created = Now();
    record.updated = Now();
    Put(record);
}

void SmsStatusBook::Moved(std::string_view id, int to) {
    auto record = Find(StatusKeyOfId(id));
    if (!record) return;
    // StatusReport compares the device, so reports from the new device find this SMS only after
    // this change.
    record->device = to;
    record->updated = Now();
    Put(*record);
}

void SmsStatusBook::PartDone(std::string_view id, int partNr, int status, int reference,
                             bool unknown) {
    auto record = Find(StatusKeyOfId(id));
    if (!record) return;
    // `unknown` matters only when the status is not 1; it decides between "unknown" and "failed".
    if (status == 1)
        NotePartSent(*record, partNr, reference, Now());
    else
        NotePartFailed(*record, partNr, unknown,
                       unknown ? "outcome unknown, part " + std::to_string(partNr)
                               : "not sent, part " + std::to_string(partNr),
                       Now());
    Put(*record);
}

void SmsStatusBook::StatusReport(int device, int reference, int status) {
    if (!store_) return;
    // Only an SMS with a part on the air waits for a report.
    SmsStatusQuery query;
    query.state = sms_states::kSent;
    query.orState = sms_states::kSending;
    query.limit = 5000;
    for (const SmsStatusRow& row : store_->SmsStatusPage(query)) {
        auto record = RecordFromText(row.body);
        // References are told apart by device, since two devices can give out the same number. The
        // first record on the page with a matching sent part takes the report, and the search ends
        // there.
        if (!record || record->device != device) continue;
        if (NoteStatusReport(*record, reference, status, Now())) {
            Put(*record);
            return;
        }
    }
}

} // namespace celloblip
