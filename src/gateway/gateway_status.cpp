// The gateway seen from outside: its status view and the SMS of the local
// API. Apart from gateway.cpp, as neither is part of the gateway's own work.
#include "gateway.h"

#include "cp1250.h"
#include "datetime_text.h"
#include "port_finder.h"
#include "script_request.h"
#include "store_problem_text.h"
#include "utf8_text.h"

#include <QDateTime>

namespace celloblip {

std::string_view DeviceStateName(DeviceState state) {
    switch (state) {
    case DeviceState::Ready:
        return "ready";
    case DeviceState::Degraded:
        return "degraded";
    case DeviceState::Down:
        return "down";
    case DeviceState::Off:
        break;
    }
    return "off";
}

std::string_view ListStateName(ListState state) {
    switch (state) {
    case ListState::Ok:
        return "ok";
    case ListState::Slow:
        return "slow";
    case ListState::Error:
        return "error";
    case ListState::Off:
        break;
    }
    return "off";
}

bool GatewayStatus::Ready() const {
    if (!store.works) return false;
    for (const DeviceView& device : devices)
        if (device.state == DeviceState::Ready) return true;
    return false;
}

GatewayStatus Gateway::Status() const {
    GatewayStatus status;
    for (int device = 1; device <= kDeviceCount; ++device) {
        const DeviceSlot& slot = SlotData(device);
        const TOxGSM& gsm = *slot.component;
        DeviceView& view = status.devices[static_cast<std::size_t>(device - 1)];
        view.device = device;
        view.state = slot.condition.state;
        view.cause = Cp1250ToUtf8(slot.condition.cause);
        view.port = gsm.ComPort();
        view.imei = ImeiOf(gsm.Phone().IMEI);
        view.signal = gsm.Connected() ? slot.signal : -1;
        view.waitingParts = gsm.SendQueueCount();
        view.model = Cp1250ToUtf8(gsm.Phone().Model);
        view.dailyLimit = slot.limits.daily;
        view.monthlyLimit = slot.limits.monthly;
        view.dayParts = slot.tally.Day();
        view.monthParts = slot.tally.Month();
        view.ringSeconds = ringHistograms_[static_cast<std::size_t>(device - 1)];
    }
    status.outbox = outbox_->Tally();
    status.deadLetters = outbox_->DeadLetterCount();
    for (const auto& [script, at] : outbox_->LastSuccesses())
        status.scripts.push_back({script, at});
    status.scripts.push_back({"list", listLastSuccess_});
    status.store.file = StorePath();
    if (const StoreProblem problem = StoreProblemNow(); problem != StoreProblem::None) {
        status.store.works = false;
        status.store.cause =
            Cp1250ToUtf8(StoreProblemCause(problem) + "; " + StoreProblemAdvice(problem));
    }
    status.list = !IsScriptConfigured(listScriptUrl_) ? ListState::Off
                  : listPollErrors_.Slowed()          ? ListState::Slow
                  : listPollErrors_.FieldRed()        ? ListState::Error
                                                      : ListState::Ok;
    return status;
}

void Gateway::Note(const std::string& text) {
    LogLine(DateTimeToText(Now()) + "  " + text);
}

ApiSmsResult Gateway::SendApiSms(const ApiSms& sms) {
    ApiSmsResult result;
    const int device = sms.device == 0 ? DeviceForAny() : sms.device;
    if (device < 1 || device > kDeviceCount || !DeviceActive(device)) {
        result.reason = device == 0 ? "no device is connected"
                                    : "device " + std::to_string(device) + " is not started";
        return result;
    }
    // The API's ids live beside the list's (numbers only) without meeting
    // them.
    const std::string seenId = "api:" + sms.id;
    const std::string digest = ApiSmsDigest(sms.number, sms.text);
    if (seenSmsIds_.Contains(seenId)) {
        // The same id with another SMS is the client's mistake, not a repeat.
        const auto first = statusBook_.Find(seenId);
        result.outcome = first && !first->digest.empty() && first->digest != digest
                             ? ApiSmsResult::Outcome::Conflict
                             : ApiSmsResult::Outcome::Duplicate;
        return result;
    }
    // The id, the SMS's queued parts and a refusal's outcome are one
    // transaction, as for a listed SMS: a restart never sends it twice, and an
    // id that could not be kept is not spent.
    const auto notKept = [&] {
        ReportKeptFileFailures();
        result.outcome = ApiSmsResult::Outcome::NotKept;
        result.reason = "the id cannot be kept on disk (see the call log)";
        return result;
    };
    if (!store_) return notKept();
    StateStore::Transaction transaction(*store_);
    if (!seenIdStore_.Add(seenId)) return notKept();

    const std::string number = Utf8ToCp1250(sms.number);
    const std::string text = Utf8ToCp1250(sms.text);
    // Polish letters kept: the text goes whole, in 7-bit when its alphabet
    // holds it, else in UCS-2. Folded: as a listed one in code page 1250,
    // unless it has letters that code page lacks.
    const bool whole = sms.polish || Cp1250ToUtf8(text) != sms.text;
    // Logged as the list logs its lines.
    LogLine("SMS(API) >>> " + sms.id + ";" + std::to_string(sms.device) + ";" +
            (sms.flash ? "1" : "0") + ";" + (sms.polish ? "1" : "0") + ";" + number + ";" + text);
    lastQueuedParts_ = 0;
    lastRefusal_.clear();
    lastWaited_ = false;
    // Its parts carry "api:<id>": its outcomes and states are never taken for
    // a listed SMS's of the same number.
    dispatchExpiry_ = sms.ttl > 0 ? QDateTime::currentSecsSinceEpoch() + sms.ttl : sms.validUntil;
    dispatchHigh_ = sms.high;
    dispatchDue_ = sms.sendAt;
    celloblip::SendListedSMS(*this, device, number, text, sms.polish, sms.flash, seenId,
                             whole ? Utf8ToUtf16(sms.text) : std::u16string());
    dispatchExpiry_ = 0;
    dispatchHigh_ = false;
    statusBook_.NoteDigest(seenId, digest);
    dispatchDue_ = 0;
    if (!transaction.Commit()) return notKept();
    seenSmsIds_.Remember(seenId);
    if (lastRefusal_.empty() && lastWaited_) {
        // Its device is at its limit: it goes once the limit resets.
        result.outcome = ApiSmsResult::Outcome::Queued;
        return result;
    }
    if (!lastRefusal_.empty() || lastQueuedParts_ <= 0) {
        result.outcome = ApiSmsResult::Outcome::Refused;
        result.reason = lastRefusal_.empty() ? "nothing was queued" : Cp1250ToUtf8(lastRefusal_);
        return result;
    }
    counters_.Add(counter_names::kApiSmsAccepted);
    result.outcome = ApiSmsResult::Outcome::Queued;
    result.parts = lastQueuedParts_;
    return result;
}

} // namespace celloblip
