/*
 * Cuts the byte stream of a device into lines and turns them into events. Feed gathers bytes in
 * partial_ up to a line end, TakeLine joins a PDU header with the line after it, Classify picks
 * the kind of event and Emit hands it out. Begin has to come before the reply is fed, because the
 * command state decides how a line is read; a final result closes that state, otherwise the caller
 * uses End. Half-read state lives in the object, so the bytes may be split between calls at any
 * point.
 */
#include "at_reader.h"

#include <utility>

namespace celloblip {

namespace {

std::string_view Trimmed(std::string_view line) {
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line;
}

struct FinalRow {
    const char* text;
    AtFinal kind;
    // How much of a line the text must cover: the entire line, a start followed by a number, or a
    // start followed by nothing or a blank.
    enum Match { Whole, WithCode, WithRate } match;
};

// V.250 and TS 27.007/27.005 final result codes, verbose form.
constexpr FinalRow kFinalResults[] = {
    {"OK", AtFinal::Ok, FinalRow::Whole},
    {"ERROR", AtFinal::Error, FinalRow::Whole},
    {"+CMS ERROR:", AtFinal::CmsError, FinalRow::WithCode},
    {"+CME ERROR:", AtFinal::CmeError, FinalRow::WithCode},
    {"NO CARRIER", AtFinal::NoCarrier, FinalRow::Whole},
    {"BUSY", AtFinal::Busy, FinalRow::Whole},
    {"NO ANSWER", AtFinal::NoAnswer, FinalRow::Whole},
    {"NO DIALTONE", AtFinal::NoDialtone, FinalRow::Whole},
    {"CONNECT", AtFinal::Connect, FinalRow::WithRate}, // "CONNECT 9600"
};

// Rows are tried from the top and the first fitting prefix wins; flags left out are false. A
// command whose own reply starts with one of these, such as "+CPIN:", must name that prefix in
// Begin's expected list to get the line as information.
constexpr UnsolicitedResult kUnsolicited[] = {
    // prefix, withPdu, call, boot, smsReady
    {"+CMTI:", false, false},
    {"+CMT:", true, false},
    {"+CDSI:", false, false},
    {"+CDS:", true, false},
    {"+CLIP:", false, true},
    {"+CRING:", false, true},
    {"RING", false, true},
    {"+CIEV:", false, true},
    {"+CUSD:", false, false},
    // Start-up lines (SIMCom, Quectel and Cinterion AT manuals; ModemManager's
    // plugins wait for the same): a device that says them unasked restarted.
    {"RDY", false, false, true},
    {"+CFUN: 1", false, false, true},
    {"+CPIN:", false, false, true},
    {"Call Ready", false, false, true},
    {"SMS Ready", false, false, true, true},
    {"SMS DONE", false, false, true, true},
    {"+QIND: SMS DONE", false, false, true, true},
    {"^SYSSTART", false, false, true, true},
};

// Headers whose next line is a PDU (TS 27.005 3.4.1, 3.4.3, 3.4.4 in PDU mode).
constexpr const char* kPduHeaders[] = {"+CMT:", "+CDS:", "+CMGR:", "+CMGL:"};

// The colon is part of each header, so "+CMTI:" is not mistaken for "+CMT:".
bool IsPduHeader(std::string_view line) {
    for (const char* header : kPduHeaders)
        if (line.starts_with(header)) return true;
    return false;
}

// The number after the colon; -1 for a text ("+CME ERROR: SIM busy").
int CodeOf(std::string_view rest) {
    rest = Trimmed(rest);
    // Nine digits at most keep the sum inside a 32-bit int. The " 500" left over from "+CMS ERROR:
    // 500" is trimmed and gives 500.
    if (rest.empty() || rest.size() > 9) return -1;
    int code = 0;
    for (const char c : rest) {
        if (c < '0' || c > '9') return -1;
        code = code * 10 + (c - '0');
    }
    return code;
}

} // namespace

FinalResult ReadFinalResult(std::string_view line) {
    line = Trimmed(line);
    for (const FinalRow& row : kFinalResults) {
        const std::string_view text = row.text;
        switch (row.match) {
        case FinalRow::Whole:
            if (line == text) return {row.kind, -1};
            break;
        case FinalRow::WithCode:
            if (line.starts_with(text)) return {row.kind, CodeOf(line.substr(text.size()))};
            break;
        case FinalRow::WithRate:
            // The size test guards the index behind it. The blank keeps "CONNECTED" from counting
            // as "CONNECT"; the rate itself is not kept.
            if (line.starts_with(text) && (line.size() == text.size() || line[text.size()] == ' '))
                return {row.kind, -1};
            break;
        }
    }
    return {};
}

std::string FinalResultText(const FinalResult& result) {
    for (const FinalRow& row : kFinalResults) {
        if (row.kind != result.kind) continue;
        if (row.match != FinalRow::WithCode) return row.text;
        // An error that came with words instead of a number has code -1 and prints as "+CME ERROR:
        // ?".
        return std::string(row.text) + " " +
               (result.code >= 0 ? std::to_string(result.code) : std::string("?"));
    }
    // AtFinal::None has no row in the table, so it ends up here.
    return "no final result";
}

std::span<const UnsolicitedResult> UnsolicitedResults() {
    return kUnsolicited;
}

// The pointer refers to a table with static storage, so an event can keep it for as long as the
// program runs.
const UnsolicitedResult* UnsolicitedResultOf(std::string_view line) {
    line = Trimmed(line);
    for (const UnsolicitedResult& row : kUnsolicited)
        if (line.starts_with(row.prefix)) return &row;
    return nullptr;
}

std::string AtEvent::Text() const {
    std::string text = line + "\r\n";
    if (withPdu && !pdu.empty()) text += pdu + "\r\n";
    return text;
}

// Only the command state is replaced. A half-read line or a waiting header stays and is finished
// under the new command.
void AtReader::Begin(std::string echo, std::vector<std::string> expected, bool prompt) {
    inCommand_ = true;
    prompt_ = prompt;
    echo_ = std::move(echo);
    expected_ = std::move(expected);
}

// echo_ and expected_ keep their old values; Classify looks at them only while inCommand_ is set,
// and Begin replaces them.
void AtReader::End() {
    inCommand_ = false;
    prompt_ = false;
}

bool AtReader::AwaitsPdu() const {
    if (header_) return true;
    std::string_view line = partial_;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    // A half-read line counts once its header is complete up to the colon: "+CMT: ,2" does, "+CM"
    // does not yet.
    return IsPduHeader(line);
}

void AtReader::Reset() {
    *this = AtReader();
}

std::size_t AtReader::Feed(std::string_view bytes, std::vector<AtEvent>& events) {
    std::size_t at = 0;
    while (at < bytes.size()) {
        // The flag lasts for one byte and outlives the call, so a CR at the end of one chunk and
        // an LF at the start of the next make one line end. Otherwise the LF would add an empty
        // line to a command's reply.
        if (std::exchange(skipLf_, false) && bytes[at] == '\n') {
            ++at;
            continue;
        }
        if (std::exchange(skipBlank_, false) && bytes[at] == ' ') {
            ++at;
            continue;
        }
        // The prompt comes without a line end, so it has to be caught before the search for one.
        // It counts only at the start of a line and once per Begin.
        if (prompt_ && partial_.empty() && !overflow_ && bytes[at] == '>') {
            prompt_ = false;
            skipBlank_ = true;
            ++at;
            AtEvent prompt;
            prompt.kind = AtEvent::Kind::Prompt;
            prompt.line = ">";
            events.push_back(std::move(prompt));
            continue;
        }
        const std::size_t end = bytes.find_first_of("\r\n", at);
        const std::size_t stop = end == std::string_view::npos ? bytes.size() : end;
        if (!overflow_) {
            // Checked before appending, so partial_ never grows past kMaxLine. A line of exactly
            // that length is still kept.
            if (partial_.size() + (stop - at) > kMaxLine) {
                // Garbage without line ends must not take our memory: the
                // line is dropped up to its end, whenever that comes.
                overflow_ = true;
                partial_.clear();
                AtEvent overflow;
                overflow.kind = AtEvent::Kind::Overflow;
                events.push_back(std::move(overflow));
            } else {
                partial_.append(bytes.substr(at, stop - at));
            }
        }
        if (end == std::string_view::npos) return bytes.size();
        skipLf_ = bytes[end] == '\r';
        at = end + 1;
        // The end of a dropped line only clears the flag; its event went out when the limit was
        // passed.
        if (std::exchange(overflow_, false)) continue;
        // Emit ends the command from inside TakeLine, so the state before and after tells whether
        // this line was the final result.
        const bool wasInCommand = inCommand_;
        TakeLine(std::exchange(partial_, {}), events);
        if (wasInCommand && !inCommand_) {
            // The final result: what follows belongs to the next reader of the line.
            if (skipLf_ && at < bytes.size() && bytes[at] == '\n') {
                // If the LF has not arrived yet, skipLf_ stays set and the next Feed swallows it.
                skipLf_ = false;
                ++at;
            }
            return at;
        }
    }
    return at;
}

void AtReader::Flush(std::vector<AtEvent>& events) {
    // The part line goes first: it may be the PDU that header_ waits for, or a header itself,
    // which the next step then sends alone.
    if (!partial_.empty()) TakeLine(std::exchange(partial_, {}), events);
    if (header_) {
        AtEvent header = std::move(*header_);
        header_.reset();
        Emit(std::move(header), events);
    }
}

void AtReader::TakeLine(std::string line, std::vector<AtEvent>& events) {
    if (header_) {
        const std::string_view text = Trimmed(line);
        // Blank lines between a header and its PDU are skipped, even during a command, and the
        // header goes on waiting.
        if (text.empty()) return;
        AtEvent header = std::move(*header_);
        header_.reset();
        // A result line (a final one, a ring) means the header came without
        // its PDU; anything else is the PDU, whose reader judges it.
        if (!text.starts_with('+') && ReadFinalResult(text).kind == AtFinal::None &&
            !UnsolicitedResultOf(text)) {
            header.pdu = std::string(text);
            Emit(std::move(header), events);
            return;
        }
        // The line at hand is still to be classified: "+CMGR: ..." followed by "OK" gives the bare
        // header and then the final result.
        Emit(std::move(header), events);
    }
    // Between results a device frames its lines with empty ones; only a
    // reply keeps them, as its lines are read by position.
    if (!inCommand_ && Trimmed(line).empty()) return;
    AtEvent event = Classify(std::move(line));
    if (event.withPdu) {
        header_ = std::move(event);
        return;
    }
    Emit(std::move(event), events);
}

void AtReader::Emit(AtEvent event, std::vector<AtEvent>& events) {
    // Only Kind::Final closes the command. An "OK" read with no command in flight is Unsolicited
    // and changes nothing here.
    if (event.kind == AtEvent::Kind::Final) End();
    events.push_back(std::move(event));
}

bool AtReader::Expected(std::string_view line) const {
    for (const std::string& prefix : expected_)
        if (line.starts_with(prefix)) return true;
    return false;
}

// The order of the tests matters: the echo first, then final results, which no expected prefix can
// override, then unsolicited results unless the command expects them. What remains is information.
AtEvent AtReader::Classify(std::string line) const {
    AtEvent event;
    const std::string_view text = Trimmed(line);
    event.withPdu = IsPduHeader(text);
    if (!inCommand_) {
        event.kind = AtEvent::Kind::Unsolicited;
        event.result = UnsolicitedResultOf(text);
        event.final = ReadFinalResult(text);
    } else if (!echo_.empty() && line == echo_) {
        event.kind = AtEvent::Kind::Echo;
        event.withPdu = false;
    } else if (const FinalResult final = ReadFinalResult(text); final.kind != AtFinal::None) {
        event.kind = AtEvent::Kind::Final;
        event.final = final;
    } else if (const UnsolicitedResult* result = UnsolicitedResultOf(text);
               result && !Expected(text)) {
        event.kind = AtEvent::Kind::Unsolicited;
        event.result = result;
    } else {
        event.kind = AtEvent::Kind::Information;
    }
    // Moved last, because text is a view into this string.
    event.line = std::move(line);
    return event;
}

} // namespace celloblip
