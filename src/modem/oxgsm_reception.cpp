// Reception of SMS and status reports, run by the worker.
#include "oxgsm_thread.h"

#include "cp1250.h"
#include "datetime_text.h"
#include "recipients.h"
#include "sms_pdu.h"
#include "stored_sms.h"
#include "text_cipher.h"
#include "text_lines.h"

#include <algorithm>
#include <exception>

namespace celloblip {

namespace {

// Storage index of a notice line: after the first comma, up to the next.
int NoticeIndex(const std::string& line) {
    const std::size_t comma = line.find(',');
    if (comma == std::string::npos) return 1;
    const std::size_t next = line.find(',', comma + 1);
    return ToIntDef(
        Trim(line.substr(comma + 1, next == std::string::npos ? next : next - comma - 1)), 1);
}

// Both memories' listings of unread messages wait, whole, in the queue.
bool FullListingPending(const std::deque<QueuedCommand>& queue) {
    static const char* const kOrders[2][4] = {
        {"AT+CPMS=\"ME\"", "AT+CMGL=0", "AT+CPMS=\"SM\"", "AT+CMGL=0"},
        {"AT+CPMS=\"SM\"", "AT+CMGL=0", "AT+CPMS=\"ME\"", "AT+CMGL=0"}};
    for (std::size_t i = 0; i + 4 <= queue.size(); ++i)
        for (const auto& order : kOrders)
            if (queue[i].command == order[0] && queue[i + 1].command == order[1] &&
                queue[i + 2].command == order[2] && queue[i + 3].command == order[3])
                return true;
    return false;
}

const char* MemoryName(SmsStore memory) {
    return memory == SmsStore::SM ? "SM" : memory == SmsStore::ME ? "ME" : "";
}

} // namespace

void TOxGSMThread::HandleNewMessageNotice(const AtEvents& events, const QueuedCommand*) {
    if (Settings.disableIncomingSms) return;
    FTComRxLines = LinesOf(events);
    Step = "new message notice";
    for (const AtEvent& event : events)
        if (PhoneCapacity - 10 < NoticeIndex(event.line)) {
            Synchronize([this] { Owner->DoNotify(Owner->OnSMSMemoryFull); });
            break;
        }
    // A burst of notices needs one listing of each memory, not one per
    // message: a listing of both that has not started yet finds this one.
    if (FullListingPending(CommandQueue.Snapshot())) return;
    QueueListing("AT+CMGL=0", CommandPriority::Command, {SmsStore::ME, SmsStore::SM});
}

void TOxGSMThread::EntryLeftOnDevice(SmsStore memory, const std::string& index,
                                     const std::string& why) {
    Report("Thread (+CMGL:) ERROR: message " + index + " in " + MemoryName(memory) + ": " + why +
           "; left on the device");
    if (!EntriesNamed.insert({memory, index}).second) return;
    const std::string where =
        *MemoryName(memory) ? Utf8ToCp1250(" w pamięci ") + MemoryName(memory) : std::string();
    Synchronize([this, line = Utf8ToCp1250("wiadomość nr ") + index + where +
                              Utf8ToCp1250(" nie ma czytelnej treści (") + why +
                              Utf8ToCp1250("): zostaje w modemie; odczytaj ją w telefonie "
                                           "lub usuń")] { Owner->DoSupervision(line); });
}

// Each header brings its own PDU line: an entry without a readable one is
// left where it is, and the entries after it go on at once.
void TOxGSMThread::HandleListing(const AtEvents& events, const QueuedCommand* command) {
    const SmsStore memory = command ? command->memory : SmsStore::Any;
    const int memoryOrder = static_cast<int>(memory);
    for (const AtEvent& event : events) {
        const auto header = ReadListingHeader(event.line);
        if (!header) continue;
        // Stored outgoing messages (drafts, sent items) are the user's, not
        // received ones: never reported, never deleted.
        if (!IsReceivedStatus(header->status)) continue;
        if (const std::string fault = PduLineFault(event.pdu, header->length); !fault.empty()) {
            EntryLeftOnDevice(memory, header->index, fault);
            continue;
        }
        try {
            ListedSms listed;
            listed.memory = memory;
            listed.index = header->index;
            listed.pdu = Trim(event.pdu);
            listed.record = DecodeReceivedPdu(listed.pdu);
            listed.arrival = {memoryOrder, ToIntDef(header->index, 0), listed.record.timeStamp};
            Listed.push_back(std::move(listed));
        } catch (const std::exception& e) {
            Report(std::string("Thread (+CMGL:) ERROR: ") + e.what());
        }
    }
}

// The messages of the listings just read, in the order they reached the
// device: a memory that filled up, or indexes reused after deletions, leave
// the storage order unlike the arrival order.
void TOxGSMThread::DeliverListed() {
    if (Listed.empty()) return;
    std::vector<ListedSms> listed;
    listed.swap(Listed);
    std::stable_sort(listed.begin(), listed.end(), [](const ListedSms& a, const ListedSms& b) {
        return ArrivedBefore(a.arrival, b.arrival);
    });
    std::vector<const ListedSms*> deletions;
    DeliveringStored = true;
    for (const ListedSms& sms : listed) {
        try {
            bool kept = false;
            if (sms.record.kind == ReceivedPduKind::Deliver)
                kept = DeliverMessage(sms.pdu, sms.record);
            else if (sms.record.kind == ReceivedPduKind::StatusReport)
                kept = DeliverStatusReport(sms.pdu, sms.record);
            // Anything else is no received message: left where it is.
            if (kept && Settings.deleteAfterRead) deletions.push_back(&sms);
        } catch (const std::exception& e) {
            Report(std::string("Thread (+CMGL:) ERROR: ") + e.what());
        }
    }
    DeliveringStored = false;
    // Highest first: a device that renumbers its memory after a deletion
    // keeps the lower indexes of the listing.
    std::stable_sort(deletions.begin(), deletions.end(), [](const auto* a, const auto* b) {
        return a->memory != b->memory ? a->memory < b->memory
                                      : ToIntDef(a->index, 0) > ToIntDef(b->index, 0);
    });
    for (const ListedSms* sms : deletions)
        CommandQueue.Append(Deletion(sms->index, sms->memory, sms->pdu));
}

QueuedCommand TOxGSMThread::Deletion(const std::string& index, SmsStore memory,
                                     const std::string& pdu) const {
    QueuedCommand deletion =
        MakeCommand("AT+CMGD=" + index, CommandPriority::Completion, false, memory);
    deletion.deletes = pdu;
    return deletion;
}

void TOxGSMThread::HandleReadReply(const AtEvents& events, const QueuedCommand* command) {
    if (!command) return;
    const std::size_t eq = command->command.find('=');
    const std::string index =
        eq == std::string::npos ? std::string() : command->command.substr(eq + 1);
    const AtEvent& event = events.front();
    const auto header = ReadReadHeader(event.line);
    if (!header) return;
    bool kept = false;
    std::string pdu;
    if (IsReceivedStatus(header->status)) {
        const std::string fault = PduLineFault(event.pdu, header->length);
        if (!fault.empty()) {
            EntryLeftOnDevice(command->memory, index, fault);
        } else {
            pdu = Trim(event.pdu);
            DeliveringStored = true;
            try {
                const ReceivedPdu record = DecodeReceivedPdu(pdu);
                if (record.kind == ReceivedPduKind::Deliver)
                    kept = DeliverMessage(pdu, record);
                else if (record.kind == ReceivedPduKind::StatusReport)
                    kept = DeliverStatusReport(pdu, record);
            } catch (const std::exception& e) {
                // One unreadable message from the network must not stop the device.
                Report(std::string("Thread (+CMGR:) ERROR: ") + e.what() + " [PDU: " + pdu + "]");
            }
            DeliveringStored = false;
        }
    }
    CommandQueue.Append(
        kept && Settings.deleteAfterRead
            ? Deletion(index, command->memory, pdu)
            : MakeCommand("AT", CommandPriority::Completion, false, command->memory));
}

void TOxGSMThread::HandleDirectDelivery(const AtEvents& events, const QueuedCommand*) {
    if (Settings.disableIncomingSms) return;
    FTComRxLines = LinesOf(events);
    Step = "direct delivery";
    // Messages delivered one right after the other arrive in one read: each
    // "+CMT:" header with its own PDU.
    for (const AtEvent& event : events) {
        const std::string pdu = Trim(event.pdu);
        if (!PduLineFault(pdu, -1).empty()) {
            // Not stored anywhere: the operator gets what came.
            PduMessages.push_back("PDU ERROR (no PDU line after +CMT:): " + pdu);
            continue;
        }
        try {
            const ReceivedPdu record = DecodeReceivedPdu(pdu);
            if (record.kind == ReceivedPduKind::Deliver)
                DeliverMessage(pdu, record);
            else if (record.kind == ReceivedPduKind::StatusReport)
                DeliverStatusReport(pdu, record);
        } catch (const std::exception& e) {
            Report(std::string("Thread (+CMT:) ERROR: ") + e.what() + " [PDU: " + pdu + "]");
        }
    }
    CommandQueue.Append(MakeCommand("AT", CommandPriority::Completion));
}

bool TOxGSMThread::DeliverMessage(const std::string& pdu, const ReceivedPdu& record) {
    Step = "delivering a message";
    ReceivedSms sms;
    sms.pdu = pdu;
    sms.telNr = record.address;
    std::string text = record.text;
    // Forwarded with the marker text; the PDU itself must reach the operator.
    // (An unreadable header field was reported with the PDU by the reader.)
    if (record.damaged && text == "(Decoding Error)")
        PduMessages.push_back("PDU ERROR (text): " + pdu);
    sms.isUdh = record.hasHeader;
    TUDHinfo& info = sms.udh;
    int part = 0, count = 0;
    if (sms.isUdh) {
        info.aRef = record.concat.reference;
        info.aTot = record.concat.total;
        info.aNum = record.concat.sequence;
    } else {
        if (ReadBracketMarker(text, part, count)) {
            sms.isUdh = true;
            info.aNum = part;
            info.aTot = count;
            info.aRef = MarkerReference(sms.telNr, count);
            text.erase(0, 7);
        } else {
            info.aRef = record.concat.reference;
            info.aTot = record.concat.total;
            info.aNum = record.concat.sequence;
        }
    }
    const RecipientRules rules{Settings.recipientSepStart, Settings.recipientSepStop,
                               Settings.recipientsTable, Settings.recipientsGroups};
    sms.recipient = ExtractRecipient(rules, text);
    Owner->SetRecipient(sms.recipient);
    sms.text = text;
    // The whole text only where it is the same message as the 8-bit one
    // (no marker or recipient tag was cut from it).
    sms.text16 = text == record.text ? record.text16 : Cp1250ToUtf16(text);
    // An unreadable time stamp leaves the time empty; the message still goes.
    sms.timeStamp = record.timeStamp ? DateTimeToText(*record.timeStamp) : std::string();

    const std::string& sender = sms.telNr;
    for (const std::string& line :
         {std::string(), std::string("[ NOWY SMS ]"), std::string(), "[OD: " + sender + "]",
          std::string(), "[TEXT: " + text + "]", std::string(), "[Time: " + sms.timeStamp + "]",
          std::string(),
          "[ aRef: " + std::to_string(info.aRef) + ",     aTot: " + std::to_string(info.aTot) +
              ",    aNum: " + std::to_string(info.aNum) + " ]"})
        FTComRxLines.push_back(line);

    // Without a handler a "55"..."AA" text is an ordinary SMS: taking the
    // secret path would delete it from the device with nobody to read it.
    // The handler is looked at on the main thread, where the host sets it.
    if (text.size() >= 4 && StartsWith(text, "55") && text.compare(text.size() - 2, 2, "AA") == 0) {
        const auto plain = TextDecipher(text.substr(2, text.size() - 4));
        bool handled = false;
        Synchronize(
            [this, &handled, secret = plain ? *plain : std::string("Decoding ERROR"), sender] {
                handled = static_cast<bool>(Owner->OnSecretSMS);
                if (handled) Owner->DoSecretSMS(secret, sender);
            });
        if (handled) return true;
    }
    RaiseAfterComRx();
    if (const auto question = Owner->PromoQuestionOf(text)) {
        Synchronize([this, question = *question, text, sender] {
            Owner->DoNewQuestion(question, text, sender);
        });
        return true;
    }
    return RaiseNewSMS(sms);
}

// The handler runs while the worker waits, so its answer (LeaveOnDevice) is
// known before any deletion is queued.
bool TOxGSMThread::RaiseNewSMS(ReceivedSms sms) {
    sms.stored = DeliveringStored && Settings.deleteAfterRead;
    bool leave = false;
    Synchronize([this, &leave, sms] { leave = Owner->DoNewSMS(sms); });
    return !leave;
}

bool TOxGSMThread::DeliverStatusReport(const std::string& pdu, const ReceivedPdu& record) {
    if (record.damaged) {
        // No status to report: the operator gets the PDU, the device keeps it.
        Report("Thread (status report) ERROR: unreadable status [PDU: " + pdu + "]");
        return false;
    }
    ReceivedSms report;
    report.pdu = pdu;
    report.text = "Status REPORT ";
    report.text16 = Cp1250ToUtf16(report.text);
    report.telNr = record.address;
    report.recipient = Owner->Recipient();
    report.udh.aRef = record.messageReference;
    report.udh.Delivered = record.status < 3 ? 1 : 0;
    report.udh.Status = record.status;
    report.timeStamp = record.timeStamp ? DateTimeToText(*record.timeStamp) : std::string();
    report.statusReport = true;
    RaiseAfterComRx();
    return RaiseNewSMS(report);
}

void TOxGSMThread::DeliverCdsReport(const std::string& pdu) {
    Step = "delivering a status report";
    try {
        const ReceivedPdu record = DecodeReceivedPdu(pdu);
        if (record.kind == ReceivedPduKind::StatusReport)
            DeliverStatusReport(pdu, record);
        else
            Report("Thread (+CDS:) ERROR: no status report [PDU: " + pdu + "]");
    } catch (const std::exception& e) {
        Report(std::string("Thread (+CDS:) ERROR: ") + e.what() + " [PDU: " + pdu + "]");
    }
}

} // namespace celloblip
