// Calls, run by the worker: the caller's number, a ring that comes without
// one, and the call indicators.
#include "oxgsm_thread.h"

#include "text_lines.h"

namespace celloblip {

namespace {

// A ring without its "+CLIP" waits this long at most (about one ring
// interval) before it is taken as a withheld number; the next ring without
// one ends the wait sooner.
constexpr auto kCallerIdWait = std::chrono::milliseconds(4000);
// Rings this close together belong to one call (devices ring every 3 to 6 s).
constexpr auto kSameCall = std::chrono::milliseconds(8000);

std::string NumberOf(const std::string& line) {
    const std::size_t q1 = line.find('"');
    if (q1 == std::string::npos) return {};
    const std::size_t q2 = line.find('"', q1 + 1);
    return line.substr(q1 + 1, q2 == std::string::npos ? std::string::npos : q2 - q1 - 1);
}

} // namespace

void TOxGSMThread::RaiseRing(std::string number) {
    Ringing.pending = false;
    Ringing.reported = true;
    Ringing.reportedWithheld = Trim(number).empty();
    Ringing.lastRing = std::chrono::steady_clock::now();
    if (Trim(number).empty())
        number = "unknown";
    else if (number.size() == 9)
        number = Settings.prefixForCountry + number;
    Synchronize([this, number] { Owner->DoRing(number); });
    QueueHangUp();
}

void TOxGSMThread::QueueHangUp() {
    if (!Owner->HangUpVoiceConnection()) return;
    // Tolerant: a device that refuses "ATH" takes "AT+CHUP", and neither
    // refusal is a reason to drop the device.
    for (const char* hangUp : {"ATH", "AT+CHUP", "AT"})
        CommandQueue.Append(MakeCommand(hangUp, CommandPriority::HangUp, true));
}

void TOxGSMThread::HandleCallerId(const AtEvents& events, const QueuedCommand*) {
    FTComRxLines = LinesOf(events);
    const auto now = std::chrono::steady_clock::now();
    // A caller ID later than our wait: its call was reported as withheld
    // already, once is enough; it is only hung up again.
    if (Ringing.reportedWithheld && now - Ringing.lastRing < kSameCall) {
        Ringing.lastRing = now;
        if (!Contains(QueueText(CommandQueue), "ATH")) QueueHangUp();
        return;
    }
    RaiseRing(NumberOf(Trim(events.front().line)));
}

// "RING" or "+CRING: VOICE" alone: caller ID is off, late or missing. The
// call is still a missed call to report and hang up, once.
void TOxGSMThread::HandleRing(const AtEvents&, const QueuedCommand*) {
    const auto now = std::chrono::steady_clock::now();
    const bool sameCall = now - Ringing.lastRing < kSameCall;
    Ringing.lastRing = now;
    if (!sameCall) Ringing.reported = Ringing.reportedWithheld = false; // a new call
    if (Ringing.clipInRead) return;                                     // its "+CLIP" came with it
    if (Ringing.reported && sameCall && !Ringing.pending) {
        // Reported already, and still ringing: the hang-up did not take.
        if (!Contains(QueueText(CommandQueue), "ATH")) QueueHangUp();
        return;
    }
    // No caller ID to wait for, or a second ring without one: withheld.
    if (!Caps.CapCLIP.Usable || Restart.pending || Ringing.pending) {
        RaiseRing({});
        return;
    }
    Ringing.pending = true;
    Ringing.deadline = now + kCallerIdWait;
}

void TOxGSMThread::CheckBareRing(bool callEnded) {
    if (!Ringing.pending) return;
    if (callEnded || std::chrono::steady_clock::now() >= Ringing.deadline) RaiseRing({});
}

namespace {

struct IndicatorRow {
    const char* texts[2];
    TCallStatus status;
    bool busy;
};

// First match wins; "+CIEV: 3,3" (the far end rings) is handled apart.
constexpr IndicatorRow kIndicatorTable[] = {
    {{"+CIEV: 1,1", nullptr}, TCallStatus::inCall, true},
    {{"+CIEV: 1,0", "+CIEV: 3,0"}, TCallStatus::noCall, false},
    {{"+CIEV: 3,1", nullptr}, TCallStatus::inCall, true},
    {{"+CIEV: 3,2", nullptr}, TCallStatus::outCall, true},
};

bool AnyLineIs(const AtEvents& events, const std::string& text) {
    for (const AtEvent& event : events)
        if (Trim(event.line) == text) return true;
    return false;
}

} // namespace

void TOxGSMThread::HandleCallIndicators(const AtEvents& events, const QueuedCommand*) {
    FTComRxLines = LinesOf(events);
    if (SmsFullIndicator > 0 &&
        AnyLineIs(events, "+CIEV: " + std::to_string(SmsFullIndicator) + ",1"))
        QueueMemoryListing();
    for (const auto& row : kIndicatorTable) {
        const bool hit =
            AnyLineIs(events, row.texts[0]) || (row.texts[1] && AnyLineIs(events, row.texts[1]));
        if (!hit) continue;
        // The call ended before its caller ID came: a missed call all the same.
        if (!row.busy) CheckBareRing(true);
        Synchronize([this, row] { Owner->DoCallBusy(row.busy, row.status); });
        return;
    }
    if (!AnyLineIs(events, "+CIEV: 3,3") || !Owner->SendOneSignal()) return;
    // The signal call has rung: let it ring a moment longer (the device's
    // answers to harmless questions take that long), then hang up.
    std::vector<std::string> sequence;
    for (int round = 0; round < 3; ++round)
        for (const char* c : {"ATI4", "ATI3", "ATI2", "ATI1", "ATI0"})
            sequence.push_back(c);
    for (const char* c : {"ATH", "AT+CHUP", "AT"})
        sequence.push_back(c);
    for (const std::string& command : sequence)
        CommandQueue.Append(MakeCommand(command, CommandPriority::HangUp, true));
    Owner->SetSendOneSignal(false);
}

} // namespace celloblip
