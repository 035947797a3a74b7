#include "listed_sms_reporter.h"

#include "forward_outbox.h"
#include "kept_file.h"
#include "oxgsm.h"
#include "script_request.h"

namespace celloblip {

ListedSmsReporter::ListedSmsReporter(ForwardOutbox& outbox, const QString& folder,
                                     Setting reportScript, Flag utf8)
    : outbox_(outbox),
      path_(folder.isEmpty() ? QString() : folder + QStringLiteral("/listed_sms_outcomes.txt")),
      reportScript_(std::move(reportScript)), utf8_(std::move(utf8)) {
    if (path_.isEmpty()) return;
    if (const auto text = ReadKeptFile(path_)) outcomes_ = ListedSmsOutcomes::FromText(*text);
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

void ListedSmsReporter::Refused(int device, const std::string& id, const std::string& number,
                                const std::string& reason) {
    if (!Enabled() || id.empty()) return;
    Report(ListedSmsOutcomes::Refused(device, id, number, reason));
}

void ListedSmsReporter::PartDone(int device, const std::string& marker, int sendingStatus,
                                 int reference, int partNr, int total) {
    const std::optional<std::string> id = ListedSmsIdOfMarker(marker);
    if (!id) return;
    if (sendingStatus == 1) {
        if (const auto outcome = outcomes_.PartSent(device, *id, reference)) Report(*outcome);
    } else {
        // As the call log has it: a part given up, or one whose fate the
        // program never learnt (it ended while the part was on the air).
        const std::string part = std::to_string(partNr) + "/" + std::to_string(total);
        const std::string reason = sendingStatus == TOxGSM::SendStatusUnknown
                                       ? "outcome unknown, part " + part
                                       : "not sent, part " + part;
        if (const auto outcome = outcomes_.PartFailed(device, *id, reason)) Report(*outcome);
    }
    Save();
}

void ListedSmsReporter::StatusReport(int device, int reference, int status) {
    if (const auto outcome = outcomes_.StatusReport(device, reference, status)) {
        Report(*outcome);
        Save();
    }
}

std::string ListedSmsReporter::TakeFailure() {
    std::string failure;
    failure.swap(failure_);
    return failure;
}

void ListedSmsReporter::Report(const ListedSmsOutcome& outcome) {
    if (!Enabled()) return;
    outbox_.ReportOutcome(OutcomeQuery(outcome, utf8_()));
}

void ListedSmsReporter::Save() {
    if (path_.isEmpty()) return;
    QString error;
    if (WriteKeptFile(path_, outcomes_.ToText(), &error)) {
        failing_ = false;
        return;
    }
    if (!failing_)
        failure_ = "cannot keep the listed SMS on their way in " + path_.toStdString() + ": " +
                   error.toStdString() + "; their outcomes are lost if the program ends";
    failing_ = true;
}

} // namespace celloblip
