// Where listed SMS go among the devices: device 0 by "device0_policy", the
// SIM limits, and the fail-over of a device down or degraded for
// "failover_after_s". Apart from gateway.cpp, as its own concern.
#include "gateway.h"

#include "settings_values.h"

#include "codec_errors.h"
#include "cp1250.h"
#include "datetime_text.h"
#include "listed_sms_outcomes.h"
#include "listed_sms_reporter.h"
#include "sms_splitter.h"
#include "text_lines.h"

#include <QDate>
#include <QDateTime>

#include <algorithm>
#include <map>
#include <set>

namespace celloblip {

namespace {

std::string Cp(std::string_view utf8) {
    return Utf8ToCp1250(utf8);
}

// Limits reset at local midnight and on the first of the month.
std::string Today() {
    return QDate::currentDate().toString(QStringLiteral("yyyy-MM-dd")).toStdString();
}

std::string Stamped(const std::string& text) {
    return DateTimeToText(Now()) + text;
}

std::string TallyName(const std::string& device) {
    return "sent_tally:" + device;
}

std::string MarkerOf(const QueuedPart& part) {
    try {
        return ParseSendQueueLine(part.line).marker;
    } catch (const AbortError&) {
        return {};
    }
}

} // namespace

// At start the limits reached before are known, not news: no line.
void Gateway::ApplyRoutingSettings(bool atStart) {
    failoverAfter_ = std::chrono::seconds(ReadSettingNumber(settings_keys::kFailoverAfter));
    device0Policy_ = Device0PolicyOf(ReadSettingValue(settings_keys::kDevice0Policy));
    for (int device = 1; device <= kDeviceCount; ++device) {
        DeviceSlot& slot = SlotData(device);
        slot.limits = {ReadSettingNumber(slot.keys->dailyLimit),
                       ReadSettingNumber(slot.keys->monthlyLimit)};
        if (store_)
            slot.tally = SentTally::FromText(
                store_->Text(TallyName(slot.component->InstanceName())).value_or(std::string()));
        slot.tally.Roll(Today());
        if (atStart) slot.limitHit = slot.tally.Hit(slot.limits);
        CheckLimit(device);
    }
}

std::array<RouteCandidate, Gateway::kDeviceCount> Gateway::RouteCandidates() const {
    std::array<RouteCandidate, kDeviceCount> candidates;
    for (int device = 1; device <= kDeviceCount; ++device) {
        const DeviceSlot& slot = SlotData(device);
        candidates[static_cast<std::size_t>(device - 1)] = {
            slot.condition.state, slot.component->Connected(), AtLimit(device),
            slot.component->SendQueueCount()};
    }
    return candidates;
}

int Gateway::DeviceForAny() const {
    return PickDeviceForAny(RouteCandidates(), device0Policy_);
}

// Parts already queued count as sent: the queue goes out before anything new.
bool Gateway::AtLimit(int device) const {
    const DeviceSlot& slot = SlotData(device);
    return slot.tally.Hit(slot.limits, slot.component->SendQueueCount()) != LimitHit::None;
}

void Gateway::CountSentPart(int device) {
    DeviceSlot& slot = SlotData(device);
    slot.tally.Roll(Today());
    slot.tally.Add(1);
    if (store_) store_->PutText(TallyName(slot.component->InstanceName()), slot.tally.ToText());
    CheckLimit(device);
}

// One line when a limit is reached, one when it is free again; what waited
// for it goes on then.
void Gateway::CheckLimit(int device) {
    DeviceSlot& slot = SlotData(device);
    const LimitHit hit = slot.tally.Hit(slot.limits);
    if (hit == slot.limitHit) return;
    const LimitHit was = slot.limitHit;
    slot.limitHit = hit;
    const std::string name = slot.component->InstanceName();
    if (hit != LimitHit::None) {
        LogLine(Stamped("  " + LimitReachedLine(name, hit, slot.limits)));
        return;
    }
    LogLine(Stamped("  " + LimitResetLine(name, was)));
    DispatchWaitingListed(device);
}

void Gateway::onRoutingTick() {
    const auto now = std::chrono::steady_clock::now();
    for (int device = 1; device <= kDeviceCount; ++device) {
        DeviceSlot& slot = SlotData(device);
        slot.tally.Roll(Today());
        CheckLimit(device);
        const bool notReady = slot.condition.state == DeviceState::Down ||
                              slot.condition.state == DeviceState::Degraded;
        if (failoverAfter_.count() > 0 && notReady && now - slot.notReadySince >= failoverAfter_ &&
            slot.component->SendQueueCount() > 0 && StoreWorks())
            FailOver(device);
    }
    ExpireDue();
    DispatchDue();
    // A device that says nothing when a call ends: its last ring ended it.
    for (const MissedCall& call : missedCalls_.Quiet(QDateTime::currentMSecsSinceEpoch()))
        ReportMissedCall(call);
}

// A scheduled SMS goes to its device once its time has come (a device that is
// not connected then takes it when it connects).
void Gateway::DispatchDue() {
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    if (nextDue_ == 0 || now < nextDue_ || !StoreWorks()) return;
    for (int device = 1; device <= kDeviceCount; ++device)
        if (DeviceConnected(device)) DispatchWaitingListed(device);
    nextDue_ = 0;
    for (const WaitingRow& row : store_->Waiting())
        if (row.due > now && (nextDue_ == 0 || row.due < nextDue_)) nextDue_ = row.due;
}

namespace {

// The marker id of a status key: a listed SMS's parts carry its list id, an
// API SMS's its key.
std::string MarkerIdOfKey(const std::string& key) {
    return SourceOfKey(key) == "api" ? key : std::string(ClientIdOfKey(key));
}

} // namespace

// SMS whose time ran out before any part went on the air leave their
// device's queue (or the store's waiting SMS) in one transaction and are
// reported "expired", once; one with a part tried or on the air finishes.
void Gateway::ExpireDue() {
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    if (nextExpiry_ == 0 || now < nextExpiry_ || !StoreWorks()) return;
    std::vector<SmsStatusRecord> due = statusBook_.DueToExpire(now, &nextExpiry_);
    if (due.empty()) return;
    std::set<std::string> dueIds;
    std::set<int> devices;
    for (const SmsStatusRecord& record : due) {
        dueIds.insert(MarkerIdOfKey(record.key));
        if (record.device >= 1 && record.device <= kDeviceCount) devices.insert(record.device);
    }
    std::set<std::string> taken;
    StateStore::Transaction transaction(*store_);
    for (const int device : devices) {
        std::vector<std::vector<QueuedPart>> untried = Device(device)->TakeUntriedSms();
        for (const std::vector<QueuedPart>& sms : untried) {
            const auto id = ListedSmsIdOfMarker(MarkerOf(sms.front()));
            if (id && dueIds.contains(*id))
                taken.insert(*id);
            else
                Device(device)->AddParts(sms);
        }
    }
    for (const WaitingRow& row : store_->Waiting())
        if (dueIds.contains(row.listId) && store_->RemoveWaiting(row.id)) taken.insert(row.listId);
    for (const SmsStatusRecord& record : due) {
        if (!taken.contains(MarkerIdOfKey(record.key))) {
            statusBook_.DropExpiry(record.key);
            continue;
        }
        statusBook_.Expired(record.key);
        listedReporter_->Expired(record.device, MarkerIdOfKey(record.key),
                                 Utf8ToCp1250(record.number),
                                 static_cast<int>(record.parts.size()));
        LogLine(Stamped(Cp("  SMS przeterminowany: ") + Utf8ToCp1250(record.number) +
                        Cp(" ---> czas ważności minął przed wysłaniem, nie zostanie wysłany")));
    }
    if (!transaction.Commit()) ReportKeptFileFailures();
}

// A high-priority SMS goes ahead of the untried SMS waiting for its device;
// a part already tried or on its way keeps its place. In the caller's
// transaction.
void Gateway::PutFirst(int device, const std::string& id) {
    std::vector<std::vector<QueuedPart>> untried = Device(device)->TakeUntriedSms();
    std::stable_partition(untried.begin(), untried.end(), [&](const auto& sms) {
        return ListedSmsIdOfMarker(MarkerOf(sms.front())) == id;
    });
    for (const std::vector<QueuedPart>& sms : untried)
        Device(device)->AddParts(sms);
}

// The untried SMS of `from` go, each whole and once, to ready devices: taken
// and queued in one transaction, so a crash leaves each on one device. Their
// outcomes will name the device that sends them.
void Gateway::FailOver(int from) {
    std::array<RouteCandidate, kDeviceCount> candidates = RouteCandidates();
    if (PickFailoverTarget(candidates, device0Policy_, from) == 0) return;
    StateStore::Transaction transaction(*store_);
    const std::vector<std::vector<QueuedPart>> taken = Device(from)->TakeUntriedSms();
    if (taken.empty()) return;
    struct Tally {
        int sms = 0;
        int parts = 0;
    };
    std::map<int, Tally> moved;
    for (const std::vector<QueuedPart>& sms : taken) {
        int to = PickFailoverTarget(candidates, device0Policy_, from);
        if (to == 0 || !Device(to)->AddParts(sms)) to = from; // back where it was
        if (to == from) {
            Device(from)->AddParts(sms);
            continue;
        }
        candidates[static_cast<std::size_t>(to - 1)].waitingParts += static_cast<int>(sms.size());
        if (const auto id = ListedSmsIdOfMarker(MarkerOf(sms.front()))) {
            listedReporter_->Moved(from, *id, to);
            statusBook_.Moved(*id, to);
        }
        ++moved[to].sms;
        moved[to].parts += static_cast<int>(sms.size());
    }
    if (!transaction.Commit()) {
        ReportKeptFileFailures();
        return;
    }
    const DeviceSlot& slot = SlotData(from);
    const auto since = std::chrono::duration_cast<std::chrono::seconds>(
        std::chrono::steady_clock::now() - slot.notReadySince);
    for (const auto& [to, tally] : moved)
        LogLine(Stamped(Cp("  Przeniesienie SMS: ") + Device(from)->InstanceName() + " -> " +
                        Device(to)->InstanceName() + ", " + std::to_string(tally.sms) +
                        Cp(" SMS (") + std::to_string(tally.parts) + Cp(" części); ") +
                        Device(from)->InstanceName() + " " + DeviceStateText(slot.condition.state) +
                        Cp(" od ") + std::to_string(since.count()) + " s"));
}

} // namespace celloblip
