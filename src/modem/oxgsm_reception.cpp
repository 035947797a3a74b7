// Reception of SMS and status reports, run by the worker.
#include "oxgsm_thread.h"

#include "cp1250.h"
#include "datetime_text.h"
#include "recipients.h"
#include "sms_pdu.h"
#include "text_cipher.h"
#include "text_lines.h"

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

std::string FirstLineWith(const StringList& lines, const char* marker,
                          std::size_t* index = nullptr) {
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (StartsWith(Trim(lines[i]), marker)) {
            if (index) *index = i;
            return lines[i];
        }
    }
    return {};
}

// The <stat> field of a "+CMGL:" (second) or "+CMGR:" (first) header.
std::string StatusField(const std::string& fields, std::size_t position) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < position; ++i) {
        start = fields.find(',', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    const std::size_t end = fields.find(',', start);
    return Trim(fields.substr(start, end == std::string::npos ? end : end - start));
}

// Received unread (0) or received read (1); 2 and 3 are stored outgoing ones.
bool IsReceivedStatus(const std::string& status) {
    return status == "0" || status == "1";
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

} // namespace

void TOxGSMThread::HandleNewMessageNotice(const std::string& text, const QueuedCommand*) {
    if (Settings.disableIncomingSms) return;
    FTComRxLines = SplitLines(text);
    Step = "new message notice";
    const int index = NoticeIndex(FirstLineWith(FTComRxLines, "+CMTI:"));
    if (PhoneCapacity - 10 < index)
        Synchronize([this] { Owner->DoNotify(Owner->OnSMSMemoryFull); });
    // A burst of notices needs one listing of each memory, not one per
    // message: a listing of both that has not started yet finds this one.
    if (FullListingPending(CommandQueue.Snapshot())) return;
    for (const SmsStore memory : {SmsStore::ME, SmsStore::SM}) {
        CommandQueue.Append(
            MakeCommand(memory == SmsStore::SM ? "AT+CPMS=\"SM\"" : "AT+CPMS=\"ME\"",
                        CommandPriority::Command));
        CommandQueue.Append(MakeCommand("AT+CMGL=0", CommandPriority::Command, false, memory));
    }
}

void TOxGSMThread::HandleListing(const std::string& reply, const QueuedCommand* command) {
    const SmsStore memory = command ? command->memory : SmsStore::Any;
    const StringList tempList = SplitLines(reply);
    StringList deletions;
    std::size_t at = 0;
    while (tempList.size() - at >= 2) {
        const std::string& header = tempList[at];
        if (!StartsWith(header, "+CMGL:")) {
            ++at;
            continue;
        }
        const std::string pdu = tempList[at + 1];
        // The entry's lines go first, so that a failing entry cannot stop the
        // listing from advancing.
        at += 2;
        // Stored outgoing messages (drafts, sent items) are the user's, not
        // received ones: never reported, never deleted.
        if (!IsReceivedStatus(StatusField(header.substr(6), 1))) continue;
        try {
            const std::size_t comma = header.find(',');
            const std::string index =
                Trim(header.substr(6, comma == std::string::npos ? comma : comma - 6));
            const ReceivedPdu record = DecodeReceivedPdu(pdu);
            bool kept = false;
            if (record.kind == ReceivedPduKind::Deliver)
                kept = DeliverMessage(pdu, record);
            else if (record.kind == ReceivedPduKind::StatusReport)
                kept = DeliverStatusReport(pdu, record);
            // Anything else is no received message: left where it is.
            if (kept && Settings.deleteAfterRead) deletions.push_back("AT+CMGD=" + index);
        } catch (const std::exception& e) {
            Report(std::string("Thread (+CMGL:) ERROR: ") + e.what());
        }
    }
    // Last first: a device that renumbers its memory after a deletion keeps
    // the lower indexes of the listing.
    for (auto it = deletions.rbegin(); it != deletions.rend(); ++it)
        CommandQueue.Append(MakeCommand(*it, CommandPriority::Completion, false, memory));
}

void TOxGSMThread::HandleReadReply(const std::string& reply, const QueuedCommand* command) {
    if (!command) return;
    const std::size_t eq = command->command.find('=');
    const std::string index =
        eq == std::string::npos ? std::string() : command->command.substr(eq + 1);
    const StringList tempList = SplitLines(reply);
    std::size_t at = 0;
    while (at < tempList.size() && !StartsWith(tempList[at], "+CMGR:"))
        ++at;
    if (at + 1 >= tempList.size()) return;
    bool kept = false;
    if (IsReceivedStatus(StatusField(tempList[at].substr(6), 0))) {
        try {
            const std::string& pdu = tempList[at + 1];
            const ReceivedPdu record = DecodeReceivedPdu(pdu);
            if (record.kind == ReceivedPduKind::Deliver)
                kept = DeliverMessage(pdu, record);
            else if (record.kind == ReceivedPduKind::StatusReport)
                kept = DeliverStatusReport(pdu, record);
        } catch (const std::exception& e) {
            // One unreadable message from the network must not stop the device.
            Report(std::string("Thread (+CMGR:) ERROR: ") + e.what() +
                   " [PDU: " + tempList[at + 1] + "]");
        }
    }
    CommandQueue.Append(MakeCommand(kept && Settings.deleteAfterRead ? "AT+CMGD=" + index : "AT",
                                    CommandPriority::Completion, false, command->memory));
}

void TOxGSMThread::HandleDirectDelivery(const std::string& text, const QueuedCommand*) {
    if (Settings.disableIncomingSms) return;
    FTComRxLines = SplitLines(Trim(text));
    Step = "direct delivery";
    // Messages delivered one right after the other arrive in one read: each
    // "+CMT:" line is followed by its own PDU.
    bool delivered = false;
    const StringList lines = FTComRxLines;
    for (std::size_t index = 0; index + 1 < lines.size(); ++index) {
        if (!StartsWith(Trim(lines[index]), "+CMT:")) continue;
        const std::string pdu = lines[++index];
        delivered = true;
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
    if (delivered) CommandQueue.Append(MakeCommand("AT", CommandPriority::Completion));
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
bool TOxGSMThread::RaiseNewSMS(const ReceivedSms& sms) {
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
