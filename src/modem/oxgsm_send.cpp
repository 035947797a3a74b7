// Outgoing SMS: the component's request side and the worker's send step.
#include "oxgsm_thread.h"

#include "charsets.h"
#include "codec_errors.h"
#include "cp1250.h"
#include "ini_file.h"
#include "reply_fields.h"
#include "sms_splitter.h"
#include "text_cipher.h"
#include "text_lines.h"
#include "untried_sms.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <optional>

namespace celloblip {

namespace {

constexpr const char* kRefSection = "RefNum";
constexpr int kPromptWaitMs = 5000;
constexpr int kFirstResultWaitMs = 18500;
constexpr int kNextResultWaitMs = 4000;
// How long a stop waits for the result of a part already on the air; the
// service unit's TimeoutStopSec leaves room for it.
constexpr int kStopGraceMs = 10000;

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

// Waits are cut in slices so that a stop request ends them soon.
constexpr int kWaitSliceMs = 200;
// Far more than any result of AT+CMGS: a device that floods the line fails
// the part instead of filling memory.
constexpr std::size_t kAnswerLimit = 64 * 1024;

// An overlong line is no lost port: the reader dropped it, and the device's
// prompt or result may still follow it.
bool IsPortLost(int errorCode) {
    return errorCode != 0 && errorCode != SerialPort::kErrTimeout &&
           errorCode != SerialPort::kErrBufferExceeded;
}

std::string Field(const std::string& line, int n) {
    try {
        return Utf16ToCp1250(ReplyField(Cp1250ToUtf16(line), n));
    } catch (const AbortError&) {
        return {};
    }
}

// OnAfterSend's arguments from a send-queue line.
SentPartOutcome OutcomeOf(const std::string& line, int status, int reference, bool waitReport) {
    SentPartOutcome outcome;
    outcome.marker = Field(line, 3);
    outcome.nrTel = Field(line, 6);
    outcome.text = ReplaceAll(Field(line, 2), "%n", "\r\n");
    try {
        outcome.text16 = ParseSendQueueLine(line).text16;
    } catch (const AbortError&) {
        outcome.text16.clear();
    }
    if (outcome.text16.empty()) outcome.text16 = Cp1250ToUtf16(outcome.text);
    outcome.status = status;
    outcome.reference = reference;
    outcome.partNr = ToIntDef(Field(line, 4), 1);
    outcome.total = ToIntDef(Field(line, 5), 1);
    outcome.waitReport = waitReport;
    return outcome;
}

} // namespace

// --- Component side ---

// Parts kept when the device last stopped go to the new worker's queue; a
// part that was on the air when the program ended is reported, not resent.
void TOxGSM::TakeKeptParts(TOxGSMThread* worker) {
    KeptSendQueueContents kept = KeptQueue.Take([this](const std::string& line) {
        DoAfterSend(OutcomeOf(line, SendStatusUnknown, -1, SMSReport()));
    });
    for (QueuedPart& part : kept.waiting)
        worker->SendQueue.Append(std::move(part));
}

void TOxGSM::SettleUnknownPart(const std::string& line, SendQueueT& queue) {
    KeptQueue.SaveWith(
        queue, [&] { DoAfterSend(OutcomeOf(line, SendStatusUnknownDevice, -1, SMSReport())); });
}

// The counter file sits beside the program; an installed program's folder is
// not writable, so the user's data folder takes it then.
std::string TOxGSM::ReferenceFilePath() const {
    const std::string beside = AppDir + "ReferenceNumbers.ini";
    if (QFileInfo(QString::fromStdString(AppDir)).isWritable()) return beside;
    const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(data);
    return (data + "/ReferenceNumbers.ini").toStdString();
}

uint8_t TOxGSM::LoadReferenceNumber() const {
    const auto value = ReadIniValue(ReferenceFilePath(), kRefSection, InstanceName());
    if (!value) return RefNumber_.get();
    return static_cast<uint8_t>(ToIntDef(*value, 0) & 0xFF);
}

void TOxGSM::SaveReferenceNumber() {
    if (WriteIniValue(ReferenceFilePath(), kRefSection, InstanceName(),
                      std::to_string(RefNumber_.get()))) {
        RefFileFailureReported = false;
        return;
    }
    if (RefFileFailureReported) return;
    RefFileFailureReported = true;
    SetLastMessage("ReferenceNumbers.ini write error [" + ReferenceFilePath() +
                   "] : the SMS reference counter is kept in memory only; check that the file "
                   "can be read and the folder written");
    ReportMessage();
}

void TOxGSM::SetSMSText(std::string value) {
    if (EncodeSMS()) {
        std::string pin = Trim(EncodePIN()).empty() ? std::string(4, ' ') : EncodePIN();
        pin = pin.substr(0, 4);
        if (pin.size() == 2 || pin.size() == 3) pin.resize(4, ' ');
        SMSText_.set("66" + TextCipher(value.substr(0, 325), pin) + "BB");
    } else {
        SMSText_.set(Trim(value));
    }
    StringList preview;
    if (!Trim(value).empty()) {
        uint8_t scratch = 0;
        try {
            SplitSmsText(SMSNumber(), SMSText(), SMSMessageMarker(), SMSMergeMax(), SMSFlash(),
                         SpecialSymbols(), SMSReport(), scratch, preview);
        } catch (const std::exception& e) {
            SetLastMessage(e.what());
            ReportMessage();
        }
    }
    TxMessageParts_.set(preview);
}

int TOxGSM::SendSMS() {
    std::string refusal;
    const int queued = Connected() ? QueueSMS(&refusal) : -1;
    if (queued < 0) refusal = Utf8ToCp1250("Brak połączenia z modemem GSM!");
    if (!refusal.empty()) ShowHostMessage(refusal);
    return queued;
}

int TOxGSM::SendSMS(std::string* refusal) {
    return QueueSMS(refusal);
}

// The worker sends only while connected, so parts queued while it
// reconnects simply wait for the connection.
int TOxGSM::QueueSMS(std::string* refusal) {
    if (!CurrentWorker()) {
        *refusal = Utf8ToCp1250("Brak połączenia z modemem GSM!");
        return -1;
    }
    if (!SpecialSymbols()) SMSText_.set(FoldPolishLetters(SMSText()));
    if (CutCRLFfromText()) SMSText_.set(ReplaceAll(SMSText(), "\r\n", " "));
    return QueueSplitSMS(refusal, [this](uint8_t& ref, StringList& lines) {
        return SplitSmsText(SMSNumber(), SMSText(), SMSMessageMarker(), SMSMergeMax(), SMSFlash(),
                            SpecialSymbols(), SMSReport(), ref, lines);
    });
}

int TOxGSM::SendSMS16(std::u16string_view text, std::string* refusal) {
    if (EncodeSMS()) {
        SetSMSText(Utf16ToCp1250(text));
        return QueueSMS(refusal);
    }
    if (!CurrentWorker()) {
        *refusal = Utf8ToCp1250("Brak połączenia z modemem GSM!");
        return -1;
    }
    // No folding: a text GSM 7-bit cannot hold goes in UCS-2, which keeps
    // Polish letters at no extra cost.
    const bool cutLineBreaks = CutCRLFfromText();
    std::u16string text16;
    text16.reserve(text.size());
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (cutLineBreaks && text.substr(at, 2) == u"\r\n") {
            text16 += u' ';
            ++at;
        } else {
            text16 += text[at];
        }
    }
    return QueueSplitSMS(refusal, [this, &text16](uint8_t& ref, StringList& lines) {
        return SplitSmsText16(SMSNumber(), text16, SMSMessageMarker(), SMSMergeMax(), SMSFlash(),
                              SMSReport(), ref, lines);
    });
}

int TOxGSM::QueueSplitSMS(std::string* refusal,
                          const std::function<int(uint8_t& reference, StringList& lines)>& split) {
    TOxGSMThread* worker = CurrentWorker();
    if (!worker) {
        *refusal = Utf8ToCp1250("Brak połączenia z modemem GSM!");
        return -1;
    }
    TxMessageParts_.set({});
    StringList lines;
    uint8_t ref = RefNumber_.get();
    try {
        split(ref, lines);
    } catch (const std::exception& e) {
        // A part that cannot be built (a number the encoder refuses): nothing
        // of this message is queued, and the operator learns why.
        SetLastMessage(e.what());
        ReportMessage();
        *refusal = e.what();
        return 0;
    }
    // Every part is paid for: a runaway text is refused before anything
    // goes on the air, and the reference counter stays where it was.
    if (const int most = SMSMaxParts(); most > 0 && lines.size() > static_cast<std::size_t>(most)) {
        *refusal = Utf8ToCp1250("tekst za długi: " + std::to_string(lines.size()) +
                                " części SMS, najwięcej " + std::to_string(most) +
                                " (max_parts); skróć tekst");
        return 0;
    }
    RefNumber_.set(ref);
    TxMessageParts_.set(lines);
    SaveReferenceNumber();
    if (lines.empty()) {
        *refusal = Utf8ToCp1250("Brak wiadomości do wysłania!");
        return 0;
    }
    for (const auto& line : lines)
        worker->SendQueue.Append({line, 0});
    KeptQueue.Save(worker->SendQueue);
    DoSendProgress(static_cast<int>(worker->SendQueue.Count()));
    return static_cast<int>(lines.size());
}

std::vector<std::vector<QueuedPart>> TOxGSM::TakeUntriedSms() {
    std::vector<std::vector<QueuedPart>> taken;
    auto* worker = CurrentWorker();
    if (!worker) return taken;
    worker->SendQueue.TakeOut([&](std::deque<QueuedPart>& parts, bool headStarted) {
        const std::vector<SmsSpan> spans = UntriedSms(parts, headStarted);
        for (auto span = spans.rbegin(); span != spans.rend(); ++span) {
            const auto first = parts.begin() + static_cast<std::ptrdiff_t>(span->first);
            const auto last = first + static_cast<std::ptrdiff_t>(span->count);
            taken.emplace(taken.begin(), first, last);
            parts.erase(first, last);
        }
    });
    KeptQueue.Save(worker->SendQueue);
    DoSendProgress(static_cast<int>(worker->SendQueue.Count()));
    return taken;
}

bool TOxGSM::AddParts(const std::vector<QueuedPart>& parts) {
    auto* worker = CurrentWorker();
    if (!worker) return false;
    for (QueuedPart part : parts) {
        part.keptId = 0; // a row of this device's own
        part.RetryCount = 0;
        worker->SendQueue.Append(std::move(part));
    }
    KeptQueue.Save(worker->SendQueue);
    DoSendProgress(static_cast<int>(worker->SendQueue.Count()));
    return true;
}

// --- Worker side ---

void TOxGSMThread::ReportQueueLength() {
    if (!Owner->HandlesSendProgress()) return;
    Synchronize(
        [this, queued = static_cast<int>(SendQueue.Count())] { Owner->DoSendProgress(queued); });
}

// Reads what the device says to AT+CMGS for at most ms: its own lines and
// final result go to `answer`, what came unasked is kept for the receive
// step. Only the device's words are read: the part's own text may well
// contain "+CMS ERROR" or "+CMGS:".
bool TOxGSMThread::ReadSendAnswer(int ms, std::string& answer, bool& prompted, FinalResult& final) {
    AtEvents events;
    // What came with a dropped line is read all the same (a final result).
    const bool read = Serial->ReadEvents(ms, events);
    for (AtEvent& event : events) {
        switch (event.kind) {
        case AtEvent::Kind::Prompt:
            prompted = true;
            break;
        case AtEvent::Kind::Echo:
            if (EchoOff) RestartSeen(!Restart.pending);
            break;
        case AtEvent::Kind::Unsolicited:
            // A device starting up has forgotten the part under way.
            if (event.result && event.result->boot) StartUpDuringSend = true;
            KeepUnsolicited(std::move(event));
            break;
        case AtEvent::Kind::Final:
            final = event.final;
            answer += event.Text();
            break;
        case AtEvent::Kind::Information:
            answer += event.Text();
            break;
        default:
            break;
        }
    }
    return read;
}

// Waits for the ">" prompt of AT+CMGS within the prompt wait; a device that
// refuses the command says so with a final result instead.
bool TOxGSMThread::WaitForPrompt(std::string& answer, FinalResult& final) {
    const QDeadlineTimer deadline(kPromptWaitMs);
    bool prompted = false;
    while (!prompted && final.kind == AtFinal::None && !StopRequest && !Abandoned &&
           !StartUpDuringSend && !deadline.hasExpired() && answer.size() <= kAnswerLimit) {
        const int slice =
            static_cast<int>(std::min<qint64>(kWaitSliceMs, deadline.remainingTime()));
        if (!ReadSendAnswer(slice, answer, prompted, final) && IsPortLost(Serial->ErrorCode))
            return false;
    }
    return prompted;
}

// Collects the device's result of a part: until a final result, a silence
// (long for the first word, short after it), the overall limit, the size
// limit or a stop request. A part whose text went out (`onAir`) is waited
// for after a stop request too, at most kStopGraceMs more: its result is
// known then, so the outcome is neither unknown nor wrongly "failed".
void TOxGSMThread::WaitForSendResult(std::string& answer, bool& answered, FinalResult& final,
                                     bool onAir) {
    const QDeadlineTimer overall(std::max(1, Owner->SendResultLimitMs.load()));
    QDeadlineTimer quiet(kFirstResultWaitMs);
    std::optional<QDeadlineTimer> grace;
    bool prompted = false;
    std::size_t heard = 0; // every word counts against the limit, unasked ones too
    while (final.kind == AtFinal::None && !Abandoned && !StartUpDuringSend &&
           answer.size() + heard <= kAnswerLimit) {
        if (StopRequest && !onAir) break;
        if (StopRequest && !grace) grace.emplace(kStopGraceMs);
        qint64 left = std::min(overall.remainingTime(), quiet.remainingTime());
        if (grace) left = std::min(left, grace->remainingTime());
        if (left <= 0) break;
        const int slice = static_cast<int>(std::min<qint64>(kWaitSliceMs, left));
        const std::size_t kept = KeptUnsolicited.size();
        const std::size_t said = answer.size();
        if (!ReadSendAnswer(slice, answer, prompted, final)) {
            if (IsPortLost(Serial->ErrorCode)) break;
            continue;
        }
        for (std::size_t i = std::min(kept, KeptUnsolicited.size()); i < KeptUnsolicited.size();
             ++i)
            heard += KeptUnsolicited[i].line.size() + KeptUnsolicited[i].pdu.size() + 2;
        if (answer.size() == said && KeptUnsolicited.size() == kept) continue;
        answered = true;
        quiet.setRemainingTime(kNextResultWaitMs);
    }
}

void TOxGSMThread::SendStep() {
    Step = "send step";
    const TCapabilityTable& caps = Caps;
    if (caps.CapCMMS.Usable && !LinkHeld) {
        const AtReply reply = SendSerialAT(caps.CapCMMS.Command);
        FTComRxLines =
            SplitLines(caps.CapCMMS.Command + "\r\n" + LoggedText(reply, caps.CapCMMS.Command));
        RaiseAfterComRx();
        LinkHeld = true;
    }
    // Started, so that no other device takes the part while it is on its way.
    const auto head = SendQueue.StartHead();
    struct HeadEnd {
        SendQueueT& queue;
        ~HeadEnd() { queue.EndHead(); }
    } headEnd{SendQueue};
    if (!head || !Serial->IsOpen()) return;
    const std::string length = Field(head->line, 0);
    const std::string pdu = Field(head->line, 1);

    // From here the part may reach the network: if the program dies before
    // its result, the next start reports it instead of sending it again.
    Owner->KeptQueue.Save(SendQueue, true);
    const std::string command = "AT+CMGS=" + length;
    TakeWhatCameBefore();
    StartUpDuringSend = false;
    Serial->Reader().Begin(command, {"+CMGS:"}, true);
    Serial->SendText(command + "\r");
    std::string answer;
    FinalResult final;
    bool textSent = false;
    if (WaitForPrompt(answer, final)) {
        textSent = Serial->SendText(pdu + '\x1A' + "\r");
        if (!textSent) Report("SendPDU error: " + Serial->ErrorText());
    }

    Step = "waiting for the result of a part";
    bool answered = !Trim(answer).empty();
    WaitForSendResult(answer, answered, final, textSent);
    Serial->Reader().End();
    const bool hasReference = Contains(answer, "+CMGS:");
    if ((StopRequest || Abandoned) && final.kind == AtFinal::None) {
        // Stopped before the result: a part whose text went out may be on
        // its way, so it stays marked and the next start reports it; one
        // whose text never went out simply waits.
        if (!textSent) Owner->KeptQueue.Save(SendQueue, false);
        Report("SendSMS: stopped before the result of the part");
        return;
    }
    // "+CMS ERROR" and "+CME ERROR" alike: the device refused the part.
    const bool failed = final.kind != AtFinal::None && !final.Succeeded();
    const bool finished = final.kind != AtFinal::None || hasReference;
    // A device lost during the part (a read of end of file, an I/O error) is
    // no answer. Neither is talk without a result (rings, noise).
    const int portError = Serial->ErrorCode;
    if (!finished && IsPortLost(portError))
        Report("SendPDU error: " + SerialPort::GetErrorDesc(portError));
    std::string buffer = head->line + "\r\n" + answer;

    if (!finished && textSent) {
        // The device dropped off, restarted or fell silent with the text in
        // its hands: the part may be on the air. As after a stop, it is
        // reported as such and not sent again.
        SettleUnknownOutcome(buffer, answered);
        if (IsPortLost(portError)) FailConnection();
        return;
    }
    if (!finished && StartUpDuringSend) {
        // Nothing of it went out: it waits for the device's new set-up.
        Report("SendSMS: the device restarted before the part went out; it waits");
        return;
    }
    if (!finished) {
        buffer = "---- Buffer START ----\r\n" + buffer +
                 "\r\nTimeOUT - ERROR / no result of the part\r\n";
        LinkHeld = false;
        FTComRxLines = SplitLines(buffer);
        RaiseAfterComRx();
        CountSendFailure();
        Report(answered ? "SendSMS error: no result (the device kept talking)"
                        : "SendSMS error: TimeOUT");
    } else if (!failed) {
        SendSucceeded(buffer, answer);
    } else {
        buffer += "\r\nERROR SENDING SMS  TRY ONCE MORE\r\n";
        FTComRxLines = SplitLines(buffer);
        RaiseAfterComRx();
        Report("SendSMS error(timeout): ERROR SENDING SMS [" + FinalResultText(final) + "]");
        SendRefused(final);
        CountSendFailure();
    }
    const auto after = SendQueue.Head();
    if (after && after->RetryCount > 2) AbandonHead(buffer);
    Owner->KeptQueue.Save(SendQueue, false);
}

void TOxGSMThread::SendSucceeded(std::string buffer, const std::string& answer) {
    const std::string line = SendQueue.Head()->line;
    buffer = "****** [ v.3.x Sending SMS ] ******\r\n" + buffer + "---END OF BUFFER---\r\n";
    FTComRxLines = SplitLines(buffer);
    RaiseAfterComRx();
    int reference = -1;
    if (const std::size_t at = answer.find("+CMGS"); at != std::string::npos) {
        const std::size_t cr = answer.find('\r', at);
        const std::string rest = answer.substr(at, cr == std::string::npos ? cr : cr - at);
        const std::size_t blank = rest.find(' ');
        reference = blank == std::string::npos ? -1 : ToIntDef(Trim(rest.substr(blank + 1)), -1);
    }
    SendQueue.RemoveHead();
    Synchronize([this, outcome = OutcomeOf(line, reference >= 0 ? 1 : 0, reference,
                                           Settings.smsReport)] { Owner->DoAfterSend(outcome); });
    ReportQueueLength();
}

void TOxGSMThread::SettleUnknownOutcome(const std::string& buffer, bool talked) {
    const std::string line = SendQueue.Head()->line;
    FTComRxLines = SplitLines("---- Buffer START ----\r\n" + buffer +
                              "\r\nNo result of the part: outcome unknown, not sent again\r\n");
    RaiseAfterComRx();
    LinkHeld = false;
    SendQueue.RemoveHead();
    const char* why = StartUpDuringSend ? "SendSMS error: the device restarted before the result"
                      : talked          ? "SendSMS error: no result (the device kept talking)"
                                        : "SendSMS error: TimeOUT";
    Report(std::string(why) + "; the part's outcome is unknown, it is not sent again");
    Synchronize([this, line] { Owner->SettleUnknownPart(line, SendQueue); });
    ReportQueueLength();
}

void TOxGSMThread::CountSendFailure() {
    auto head = SendQueue.Head();
    if (!head) return;
    ++head->RetryCount;
    SendQueue.SetHead(*head);
    if (head->RetryCount != 2) return;
    LinkHeld = false;
    if (!Settings.autoModemInit) return;
    FailConnection();
    LinkOpen = false;
    ConnectRequest = Connect;
    Report("TimeOUT --> Quiet Modem RESTART");
}

void TOxGSMThread::AbandonHead(std::string buffer) {
    const std::string line = SendQueue.Head()->line;
    if (Contains(buffer, "ERROR")) buffer += "\r\nERROR SENDING SMS\r\n";
    FTComRxLines = SplitLines(buffer);
    RaiseAfterComRx();
    SendQueue.RemoveHead();
    Synchronize([this, outcome = OutcomeOf(line, 0, -1, Settings.smsReport)] {
        Owner->DoAfterSend(outcome);
    });
    Report("SendSMS error: SMS REJECTED");
    ReportQueueLength();
    FailConnection();
}

} // namespace celloblip
