#pragma once

#include "listed_sms_outcomes.h"

#include "state_store.h"

#include <QJsonObject>

#include <functional>
#include <string>
#include <string_view>

// Turns the devices' events about listed SMS into outcomes for the report
// script, through the outbox (kept on disk, retried, each sent once). What
// is still on its way is kept in the state store too, so a restart in the middle of a
// multi-part SMS or before its delivery reports forgets nothing.
namespace celloblip {

class EventWebhook;
class ForwardOutbox;

/// The webhook event of an outcome: its type and its data.
std::string_view OutcomeEventType(const ListedSmsOutcome& outcome);
QJsonObject OutcomeEventData(const ListedSmsOutcome& outcome);

class ListedSmsReporter {
public:
    /// The report script's URL now (empty or "127.0.0.1": reports are off).
    using Setting = std::function<std::string()>;
    /// Whether numbers and reasons go as UTF-8 (setting "forward_charset").
    using Flag = std::function<bool()>;

    /// What is on its way is kept in `store` (none: nothing is kept). With a
    /// `webhook` the outcomes are events too (sms.sent, sms.delivered,
    /// sms.failed).
    ListedSmsReporter(ForwardOutbox& outbox, StateStore* store, Setting reportScript, Flag utf8,
                      EventWebhook* webhook = nullptr);
    /// Takes the store (opened late) and what it keeps.
    void Attach(StateStore* store);
    /// The store's text of what is on its way (the file of earlier versions:
    /// "listed_sms_outcomes.txt").
    static constexpr std::string_view kKeptTextName = "listed_sms_outcomes";

    /// Whether listed SMS are followed at all (a report script is set, or
    /// the webhook takes their outcomes).
    bool Enabled() const;
    /// `parts` lines of listed SMS `id` were queued on `device`.
    void Queued(int device, const std::string& id, const std::string& number, int parts,
                bool deliveryReports);
    /// Listed SMS `id` went from `from`'s queue to `to`'s (kept in the
    /// caller's transaction).
    void Moved(int from, const std::string& id, int to);
    /// Listed SMS `id` could not be queued: `reason` (code page 1250).
    void Refused(int device, const std::string& id, const std::string& number,
                 const std::string& reason);
    /// Listed SMS `id` was never sent: its time ran out first (reported
    /// also when it was not followed, once: its caller sees to that).
    void Expired(int device, const std::string& id, const std::string& number, int parts);
    /// A part's outcome as the device's OnAfterSend gives it.
    void PartDone(int device, const std::string& marker, int sendingStatus, int reference,
                  int partNr, int total);
    /// A status report of `device`.
    void StatusReport(int device, int reference, int status);

    /// The reason of the last failed write, once; "" otherwise.
    std::string TakeFailure();

private:
    void Report(const ListedSmsOutcome& outcome);
    bool ToScript() const;
    bool ToWebhook() const;
    void Save();
    void Commit(StateStore::Transaction& transaction);

    ForwardOutbox& outbox_;
    StateStore* store_ = nullptr;
    Setting reportScript_;
    Flag utf8_;
    EventWebhook* webhook_;
    ListedSmsOutcomes outcomes_;
    bool failing_ = false;
    std::string failure_;
};

} // namespace celloblip
