/*
 * Takes events about listed SMS, lets ListedSmsOutcomes work out whether they give an outcome, and
 * passes it to the event webhook, to the outbox for the report script, or to both. The SMS still
 * followed are written to the state store as one text, which Attach reads back. PartDone and
 * StatusReport put the outcome and that text into one transaction. A failure to keep something
 * becomes a message in failure_, which holds one at a time until TakeFailure collects it.
 */
#include "listed_sms_reporter.h"

#include "cp1250.h"
#include "event_webhook.h"
#include "forward_outbox.h"
#include "oxgsm.h"
#include "script_request.h"

#include <optional>

namespace celloblip {

std::string_view OutcomeEventType(const ListedSmsOutcome& outcome) {
    if (outcome.status == "sent") return event_types::kSmsSent;
    if (outcome.status == "delivered") return event_types::kSmsDelivered;
    if (outcome.status == "expired") return event_types::kSmsExpired;
    return event_types::kSmsFailed; // "failed" and "undelivered"
}

// An API SMS's id is kept as "api:<id>"; the event gives the id as the
// client gave it, and where it came from.
QJsonObject OutcomeEventData(const ListedSmsOutcome& outcome) {
    const bool api = outcome.id.starts_with("api:");
    QJsonObject data{
        {QStringLiteral("id"), QString::fromStdString(api ? outcome.id.substr(4) : outcome.id)},
        {QStringLiteral("source"), api ? QStringLiteral("api") : QStringLiteral("list")},
        {QStringLiteral("status"), QString::fromStdString(outcome.status)},
        {QStringLiteral("device"), outcome.device},
        {QStringLiteral("number"), QString::fromStdString(Cp1250ToUtf8(outcome.number))},
        {QStringLiteral("parts"), outcome.parts},
    };
    // Reference and cause are left out when there is nothing to give, rather than sent as -1 or an
    // empty text.
    if (outcome.reference >= 0) data.insert(QStringLiteral("reference"), outcome.reference);
    if (!outcome.reason.empty())
        data.insert(QStringLiteral("cause"), QString::fromStdString(Cp1250ToUtf8(outcome.reason)));
    return data;
}

ListedSmsReporter::ListedSmsReporter(ForwardOutbox& outbox, StateStore* store, Setting reportScript,
                                     Flag utf8, EventWebhook* webhook)
    : outbox_(outbox), reportScript_(std::move(reportScript)), utf8_(std::move(utf8)),
      webhook_(webhook) {
    Attach(store);
}

void ListedSmsReporter::Attach(StateStore* store) {
    store_ = store;
    // A null store is accepted: SMS are then followed in memory only, and Save leaves a message
    // about it.
    if (!store_) return;
    // The kept text replaces whatever is being followed; without one, outcomes_ stays as it is.
    if (const auto text = store_->Text(kKeptTextName))
        outcomes_ = ListedSmsOutcomes::FromText(*text);
}

bool ListedSmsReporter::ToScript() const {
    // The setting is asked for at each call, so a change made while running counts from the next
    // call on.
    return IsScriptConfigured(reportScript_());
}

bool ListedSmsReporter::ToWebhook() const {
    return webhook_ &&
           (webhook_->Wants(event_types::kSmsSent) || webhook_->Wants(event_types::kSmsDelivered) ||
            webhook_->Wants(event_types::kSmsFailed));
}

bool ListedSmsReporter::Enabled() const {
    return ToScript() || ToWebhook();
}

void ListedSmsReporter::Queued(int device, const std::string& id, const std::string& number,
                               int parts, bool deliveryReports) {
    // With nobody to tell, the SMS is not followed, and its later part events find no entry.
    if (!Enabled() || id.empty()) return;
    outcomes_.Expect(device, id, number, parts, deliveryReports);
    Save();
}

void ListedSmsReporter::Moved(int from, const std::string& id, int to) {
    // No check of Enabled is needed: Move returns false for an SMS that is not followed, and then
    // nothing is saved.
    if (outcomes_.Move(from, id, to)) Save();
}

void ListedSmsReporter::Refused(int device, const std::string& id, const std::string& number,
                                const std::string& reason) {
    if (!Enabled() || id.empty()) return;
    // No Save follows, because a refused SMS never enters outcomes_.
    Report(ListedSmsOutcomes::Refused(device, id, number, reason));
}

void ListedSmsReporter::Expired(int device, const std::string& id, const std::string& number,
                                int parts) {
    // Report checks each receiver itself, so with none set up this only stops following the SMS.
    Report(outcomes_.Expired(device, id, number, parts));
    Save();
}

void ListedSmsReporter::PartDone(int device, const std::string& marker, int sendingStatus,
                                 int reference, int partNr, int total) {
    const std::optional<std::string> id = ListedSmsIdOfMarker(marker);
    if (!id) return;
    // The outcome and what is still on its way change together.
    std::optional<StateStore::Transaction> transaction;
    // Without a store there is nothing to open a transaction on, and the steps below run the same
    // without it.
    if (store_) transaction.emplace(*store_);
    if (sendingStatus == 1) {
        if (const auto outcome = outcomes_.PartSent(device, *id, reference)) Report(*outcome);
    } else {
        // As the call log has it: a part given up, or one whose fate the
        // program never learnt (it ended while the part was on the air).
        const std::string part = std::to_string(partNr) + "/" + std::to_string(total);
        const std::string reason = TOxGSM::OutcomeUnknown(sendingStatus)
                                       ? "outcome unknown, part " + part
                                       : "not sent, part " + part;
        // Only the first part that fails gives an outcome, so its reason is the one reported for
        // the whole SMS.
        if (const auto outcome = outcomes_.PartFailed(device, *id, reason)) Report(*outcome);
    }
    // Needed even when no outcome came: the entry's part counts or references may have changed,
    // and a restart must find them.
    Save();
    if (transaction) Commit(*transaction);
}

void ListedSmsReporter::StatusReport(int device, int reference, int status) {
    if (const auto outcome = outcomes_.StatusReport(device, reference, status)) {
        // It can open this late because the call above changes only memory; the writes come from
        // Report and Save below.
        std::optional<StateStore::Transaction> transaction;
        if (store_) transaction.emplace(*store_);
        Report(*outcome);
        Save();
        if (transaction) Commit(*transaction);
    }
}

void ListedSmsReporter::Commit(StateStore::Transaction& transaction) {
    // A message already waiting, such as one Report or Save has just left, is kept, as it lies
    // nearer to the cause. store_ is not null here: callers have a transaction only when there is
    // a store.
    if (transaction.Commit() || !failure_.empty()) return;
    failure_ = "cannot keep an outcome of a listed SMS: " + store_->Failure() +
               "; the report script may not learn it";
}

std::string ListedSmsReporter::TakeFailure() {
    std::string failure;
    // The swap empties failure_, so a message is handed out once; an empty result means there was
    // none.
    failure.swap(failure_);
    return failure;
}

void ListedSmsReporter::Report(const ListedSmsOutcome& outcome) {
    // The receivers are independent: a failed event does not keep the outcome from the script. If
    // both fail, the script's message replaces this one.
    if (ToWebhook() &&
        !webhook_->Emit(OutcomeEventType(outcome), outcome.device, OutcomeEventData(outcome)))
        failure_ = "cannot keep the event of listed SMS " + outcome.id + " (" + outcome.status +
                   ") for the webhook: " +
                   (store_ ? store_->Failure() : std::string("the state store is not open"));
    if (!ToScript()) return;
    // Where it came from, after the parameters scripts have always read: an
    // API SMS and a listed one of the same id are told apart.
    const std::string source = outcome.id.starts_with("api:") ? "api" : "list";
    // OutcomeQuery strips "api:" from the id, so the source has to be worked out from the outcome
    // itself: "api:7" goes out as smsid=7 with source=api.
    if (outbox_.ReportOutcome(OutcomeQuery(outcome, utf8_()) + "&source=" + source)) return;
    failure_ = "cannot keep the outcome of listed SMS " + outcome.id + " (" + outcome.status +
               ") for the report script: " +
               (store_ ? store_->Failure() : std::string("the state store is not open")) +
               "; the script will not learn it";
}

void ListedSmsReporter::Save() {
    // The whole text is written anew each time, so the store holds the full list after every
    // success.
    if (store_ && store_->PutText(kKeptTextName, outcomes_.ToText())) {
        failing_ = false;
        return;
    }
    // Only the first failure in a row gives a message: three failed saves leave one, and a success
    // in between allows the next. Otherwise every part event would repeat it while the store is
    // down.
    if (!failing_)
        failure_ = "cannot keep the listed SMS on their way: " +
                   (store_ ? store_->Failure() : std::string("the state store is not open")) +
                   "; their outcomes are lost if the program ends";
    failing_ = true;
}

} // namespace celloblip
