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

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace celloblip {

namespace {

constexpr const char* kRefSection = "RefNum";
constexpr int kPromptWaitMs = 5000;
constexpr int kFirstResultWaitMs = 18500;
constexpr int kNextResultWaitMs = 4000;

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
        text.replace(pos, from.size(), to);
    return text;
}

bool HasFinalResult(const std::string& buffer) {
    return Contains(buffer, "OK\r") || Contains(buffer, "ERROR\r");
}

// A "+CMS ERROR: n" line that has its line end is as final as "ERROR".
bool HasCompleteCmsError(const std::string& buffer) {
    const std::size_t at = buffer.find("+CMS ERROR");
    return at != std::string::npos && buffer.find('\r', at) != std::string::npos;
}

std::string Field(const std::string& line, int n) {
    try {
        return Utf16ToCp1250(ReplyField(Cp1250ToUtf16(line), n));
    } catch (const AbortError&) {
        return {};
    }
}

} // namespace

// --- Component side ---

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
                   "] : the SMS reference counter is kept in memory only; check the folder's "
                   "write permission");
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
    TOxGSMThread* worker = CurrentWorker();
    if (!Connected() || !worker) {
        ShowHostMessage(Utf8ToCp1250("Brak połączenia z modemem GSM!"));
        return -1;
    }
    TxMessageParts_.set({});
    if (!SpecialSymbols()) SMSText_.set(FoldPolishLetters(SMSText()));
    if (CutCRLFfromText()) SMSText_.set(ReplaceAll(SMSText(), "\r\n", " "));
    StringList lines;
    uint8_t ref = RefNumber_.get();
    try {
        SplitSmsText(SMSNumber(), SMSText(), SMSMessageMarker(), SMSMergeMax(), SMSFlash(),
                     SpecialSymbols(), SMSReport(), ref, lines);
    } catch (const std::exception& e) {
        // A part that cannot be built (a number the encoder refuses): nothing
        // of this message is queued, and the operator learns why.
        SetLastMessage(e.what());
        ReportMessage();
        ShowHostMessage(e.what());
        return 0;
    }
    RefNumber_.set(ref);
    TxMessageParts_.set(lines);
    SaveReferenceNumber();
    if (lines.empty()) {
        ShowHostMessage(Utf8ToCp1250("Brak wiadomości do wysłania!"));
        return 0;
    }
    for (const auto& line : lines)
        worker->SendQueue.Append({line, 0});
    QueueCount = static_cast<int>(worker->SendQueue.Count());
    DoSendProgress();
    return static_cast<int>(lines.size());
}

// --- Worker side ---

void TOxGSMThread::FillAfterSendSlots(const std::string& line) {
    Owner->TxMarker = Field(line, 3);
    Owner->TxNrTel = Field(line, 6);
    Owner->TxSMSText = ReplaceAll(Field(line, 2), "%n", "\r\n");
    Owner->TxSMSPartNr = ToIntDef(Field(line, 4), 1);
    Owner->TxSMSTotal = ToIntDef(Field(line, 5), 1);
    Owner->TxWaitReport = Owner->SMSReport();
}

void TOxGSMThread::ReportQueueLength() {
    Owner->QueueCount = static_cast<int>(SendQueue.Count());
    Synchronize([this] { Owner->DoSendProgress(); });
}

void TOxGSMThread::SendStep() {
    const TCapabilityTable caps = Owner->Capabilities();
    if (caps.CapCMMS.Usable && !LinkHeld) {
        const std::string reply = SendSerialAT(caps.CapCMMS.Command, true);
        FTComRxLines = SplitLines(caps.CapCMMS.Command + "\r\n" + reply);
        RaiseAfterComRx();
        LinkHeld = true;
        ErrorStep = 16;
    }
    const auto head = SendQueue.Head();
    if (!head || !Serial->IsOpen()) return;
    std::string buffer = head->line;
    const std::string length = Field(head->line, 0);
    const std::string pdu = Field(head->line, 1);

    Serial->SendText("AT+CMGS=" + length + "\r");
    if (Serial->WaitReadable(kPromptWaitMs) &&
        !Serial->ReadToTerminator(kPromptWaitMs, ">").empty()) {
        if (Serial->ErrorCode == 0)
            buffer += Serial->AtExchange(pdu + '\x1A');
        else
            Report("SendPDU error: " + Serial->ErrorText());
    }

    ErrorStep = 17;
    bool answered = false;
    // A final result already in hand ends the wait at once.
    int limit = kFirstResultWaitMs;
    while (!HasFinalResult(buffer) && !HasCompleteCmsError(buffer) && Serial->WaitReadable(limit)) {
        answered = true;
        buffer += Serial->ReadAvailable(5000);
        limit = kNextResultWaitMs;
    }
    // What the device announced meanwhile is handled in the receive step,
    // whatever becomes of the part (a failure may restart the connection).
    KeepUnsolicited(buffer);
    const bool final =
        HasFinalResult(buffer) || HasCompleteCmsError(buffer) || Contains(buffer, "+CMGS:");
    answered = answered || final;
    // A device lost during the part (a read of end of file, an I/O error) is
    // no answer: the part stays at the head and is tried again once the
    // connection is back.
    const int portError = Serial->ErrorCode;
    if (!final && portError != 0 && portError != SerialPort::kErrTimeout) {
        Report("SendPDU error: " + SerialPort::GetErrorDesc(portError));
        answered = false;
    }

    if (!answered) {
        ErrorStep = 19;
        buffer = "---- Buffer START ----\r\n" + buffer + "\r\nTimeOUT - ERROR / errorstep = 19\r\n";
        LinkHeld = false;
        FTComRxLines = SplitLines(buffer);
        RaiseAfterComRx();
        CountSendFailure();
        Report("SendSMS error: TimeOUT");
    } else if (!Contains(buffer, "+CMS ERROR") && !Contains(buffer, "ERROR\r")) {
        SendSucceeded(buffer);
    } else {
        buffer += "\r\nERROR SENDING SMS  TRY ONCE MORE\r\n";
        FTComRxLines = SplitLines(buffer);
        RaiseAfterComRx();
        Report("SendSMS error(timeout): ERROR SENDING SMS");
        CountSendFailure();
    }
    const auto after = SendQueue.Head();
    if (after && after->RetryCount > 2) AbandonHead(buffer);
    ErrorStep = 25;
}

void TOxGSMThread::SendSucceeded(std::string buffer) {
    ErrorStep = 21;
    const std::string line = SendQueue.Head()->line;
    buffer = "****** [ v.3.x Sending SMS ] ******\r\n" + buffer + "---END OF BUFFER---\r\n";
    FTComRxLines = SplitLines(buffer);
    RaiseAfterComRx();
    ErrorStep = 22;
    FillAfterSendSlots(line);
    ErrorStep = 23;
    int reference = -1;
    if (const std::size_t at = buffer.find("+CMGS"); at != std::string::npos) {
        const std::size_t cr = buffer.find('\r', at);
        const std::string rest = buffer.substr(at, cr == std::string::npos ? cr : cr - at);
        const std::size_t blank = rest.find(' ');
        reference = blank == std::string::npos ? -1 : ToIntDef(Trim(rest.substr(blank + 1)), -1);
    }
    Owner->TxSMSRef = reference;
    Owner->TxSendingStatus = reference >= 0 ? 1 : 0;
    ErrorStep = 24;
    SendQueue.RemoveHead();
    Synchronize([this] { Owner->DoAfterSend(); });
    ReportQueueLength();
}

void TOxGSMThread::CountSendFailure() {
    auto head = SendQueue.Head();
    if (!head) return;
    ++head->RetryCount;
    SendQueue.SetHead(*head);
    if (head->RetryCount != 2) return;
    LinkHeld = false;
    if (!Owner->AutoModemINIT()) return;
    ErrorFlag = true;
    DisconnectModem();
    LinkOpen = false;
    ConnectRequest = Connect;
    Report("TimeOUT --> Quiet Modem RESTART");
}

void TOxGSMThread::AbandonHead(std::string buffer) {
    const std::string line = SendQueue.Head()->line;
    FillAfterSendSlots(line);
    Owner->TxSendingStatus = 0;
    Owner->TxSMSRef = -1;
    ErrorStep = 20;
    if (Contains(buffer, "ERROR")) buffer += "\r\nERROR SENDING SMS\r\n";
    FTComRxLines = SplitLines(buffer);
    RaiseAfterComRx();
    SendQueue.RemoveHead();
    Synchronize([this] { Owner->DoAfterSend(); });
    Report("SendSMS error: SMS REJECTED");
    ReportQueueLength();
    ErrorFlag = true;
    DisconnectModem();
}

} // namespace celloblip
