#include "listed_sms_reporter.h"

#include "forward_outbox.h"
#include "oxgsm.h"
#include "script_request.h"

#include <optional>

namespace celloblip {

ListedSmsReporter::ListedSmsReporter(ForwardOutbox& outbox, StateStore* store, Setting reportScript,
                                     Flag utf8)
    : outbox_(outbox), reportScript_(std::move(reportScript)), utf8_(std::move(utf8)) {
    Attach(store);
}

void ListedSmsReporter::Attach(StateStore* store) {
    store_ = store;
    if (!store_) return;
    if (const auto text = store_->Text(kKeptTextName))
        outcomes_ = ListedSmsOutcomes::FromText(*text);
}

bool ListedSmsReporter::Enabled() const {
    return IsScriptConfigured(reportScript_());
}

void ListedSmsReporter::Queued(int device, const std::string& id, const std::string& number,
                               int parts, bool deliveryReports) {
    if (!Enabled() || id.empty()) return;
    outcomes_.Expect(device, id, number, parts, deliveryReports);
    Save();
}

void ListedSmsReporter::Moved(int from, const std::string& id, int to) {
    if (outcomes_.Move(from, id, to)) Save();
}

void ListedSmsReporter::Refused(int device, const std::string& id, const std::string& number,
                                const std::string& reason) {
    if (!Enabled() || id.empty()) return;
    Report(ListedSmsOutcomes::Refused(device, id, number, reason));
}

void ListedSmsReporter::PartDone(int device, const std::string& marker, int sendingStatus,
                                 int reference, int partNr, int total) {
    const std::optional<std::string> id = ListedSmsIdOfMarker(marker);
    if (!id) return;
    // The outcome and what is still on its way change together.
    std::optional<StateStore::Transaction> transaction;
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
        if (const auto outcome = outcomes_.PartFailed(device, *id, reason)) Report(*outcome);
    }
    Save();
    if (transaction) Commit(*transaction);
}

void ListedSmsReporter::StatusReport(int device, int reference, int status) {
    if (const auto outcome = outcomes_.StatusReport(device, reference, status)) {
        std::optional<StateStore::Transaction> transaction;
        if (store_) transaction.emplace(*store_);
        Report(*outcome);
        Save();
        if (transaction) Commit(*transaction);
    }
}

void ListedSmsReporter::Commit(StateStore::Transaction& transaction) {
    if (transaction.Commit() || !failure_.empty()) return;
    failure_ = "cannot keep an outcome of a listed SMS: " + store_->Failure() +
               "; the report script may not learn it";
}

std::string ListedSmsReporter::TakeFailure() {
    std::string failure;
    failure.swap(failure_);
    return failure;
}

void ListedSmsReporter::Report(const ListedSmsOutcome& outcome) {
    if (!Enabled()) return;
    if (outbox_.ReportOutcome(OutcomeQuery(outcome, utf8_()))) return;
    failure_ = "cannot keep the outcome of listed SMS " + outcome.id + " (" + outcome.status +
               ") for the report script: " +
               (store_ ? store_->Failure() : std::string("the state store is not open")) +
               "; the script will not learn it";
}

void ListedSmsReporter::Save() {
    if (store_ && store_->PutText(kKeptTextName, outcomes_.ToText())) {
        failing_ = false;
        return;
    }
    if (!failing_)
        failure_ = "cannot keep the listed SMS on their way: " +
                   (store_ ? store_->Failure() : std::string("the state store is not open")) +
                   "; their outcomes are lost if the program ends";
    failing_ = true;
}

} // namespace celloblip
