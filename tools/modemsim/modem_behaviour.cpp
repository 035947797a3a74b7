/*
 * Simulates a GSM modem's side of a serial line: bytes come in through receive(), replies and
 * unsolicited lines gather in output_ until takeOutput(). Complete lines are parsed and matched
 * against kHandlers, and a handler returns a Reply instead of writing it; AT+CMGS=n instead
 * switches input to PDU mode until Ctrl-Z or ESC. Injection methods play the network and the far
 * end through the same call state, message memories and settings that the handlers use. Anything
 * delayed is a timer, which runs only when the owner calls advance(), so nextDeadline() tells when
 * that is next needed.
 */
#include "modem_behaviour.h"

#include "charsets.h"
#include "cp1250.h"
#include "pdu_tools.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <utility>

namespace celloblip::modemsim {
namespace {

using Reply = ModemBehaviour::Reply;
using Command = ModemBehaviour::Command;
using Form = Command::Form;

// Longest command line and longest PDU the modem keeps; longer input is
// answered with an error once its end arrives.
constexpr std::size_t kMaxLine = 1024;
// Counted in log entries, not bytes; log() drops the oldest entry beyond this.
constexpr std::size_t kMaxTranscript = 4000;
// Counted in input bytes. The shown text can be longer, since a control byte expands to a form
// such as "<CR>" or "<1A>".
constexpr std::size_t kVisibleLimit = 400;
// Ends a PDU typed after the "> " prompt and hands it to handlePdu().
constexpr char kCtrlZ = 0x1A;
constexpr char kEscape = 0x1B;

// TS 27.005 3.2.5 error codes used by the modem itself.
constexpr int kCmsOperationNotAllowed = 302;
constexpr int kCmsInvalidPduParameter = 304;
constexpr int kCmsInvalidIndex = 321;
constexpr int kCmsMemoryFull = 322;
constexpr int kCmsNoNetworkService = 331;
// TS 27.007 9.2 error codes.
constexpr int kCmeNotAllowed = 3;
constexpr int kCmeSimPinRequired = 11;
constexpr int kCmeIncorrectPassword = 16;
constexpr int kCmeInvalidIndex = 21;
constexpr int kCmeNotFound = 22;

// A Reply is built as information lines, then the final result, then the unsolicited lines that
// emitReply() sends after it. An error carries a final result only.
Reply ErrorReply() {
    return Reply{{}, "ERROR", {}};
}
Reply CmsError(int code) {
    return Reply{{}, "+CMS ERROR: " + std::to_string(code), {}};
}
Reply CmeError(int code) {
    return Reply{{}, "+CME ERROR: " + std::to_string(code), {}};
}

// Only the kinds that are answered with an error text get here. handleLine() and handlePdu() deal
// with silence and delay themselves before calling this, so the default branch is a plain ERROR.
Reply FailureReply(const Failure& failure) {
    switch (failure.kind) {
    case Failure::Kind::CmsError:
        return CmsError(failure.code);
    case Failure::Kind::CmeError:
        return CmeError(failure.code);
    default:
        return ErrorReply();
    }
}

// The cast to unsigned char is required: std::toupper is undefined for negative values, which
// bytes above 0x7F become where char is signed.
std::string ToUpper(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// A PDU from the control side, checked and in upper case.
ModemBehaviour::CheckedPdu CheckPdu(std::string_view pduHex) {
    // Throws before the caller has changed any state, so a rejected PDU leaves the memories, the
    // log and the output as they were.
    const std::optional<int> length = TpduLength(pduHex);
    if (!length) throw std::invalid_argument("not a PDU in modem form: " + std::string(pduHex));
    return {ToUpper(pduHex), *length};
}

// Returns a view into the caller's text, which must outlive the result. Text of nothing but
// whitespace comes back empty.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// Takes the whole trimmed text or nothing: " 12 " gives 12, while "12a", an empty text and a
// number too large for int give nullopt. A minus sign is accepted, so callers check the lower
// bound themselves; a leading plus is not.
std::optional<int> ToInt(std::string_view text) {
    text = Trim(text);
    int value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Comma-separated arguments; commas inside quotes do not split.
std::vector<std::string> SplitArgs(std::string_view args) {
    // Starts with one empty field, so the result has at least one element even for empty input.
    // Callers rely on this when they read element 0 without a size check.
    std::vector<std::string> out(1);
    bool quoted = false;
    for (char c : args) {
        // The quotes stay in the field and are removed later by Unquoted() or ParseMemory(). For
        // example 1,"a,b", gives three fields: 1, "a,b" with its quotes, and an empty one. After
        // an unclosed quote the rest is a single field.
        if (c == '"') quoted = !quoted;
        if (c == ',' && !quoted)
            out.emplace_back();
        else
            out.back() += c;
    }
    for (std::string& arg : out)
        arg = std::string(Trim(arg));
    return out;
}

// The quotes are optional, but the name must already be in upper case, which command arguments are
// after ParseCommand(). An empty field gives nullopt.
std::optional<Memory> ParseMemory(std::string_view arg) {
    arg = Trim(arg);
    if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"')
        arg = arg.substr(1, arg.size() - 2);
    if (arg == "SM") return Memory::SM;
    if (arg == "ME") return Memory::ME;
    return std::nullopt;
}

// Sets up to maxima.size() integer parameters; an empty field keeps its value.
bool SetIntegers(std::string_view args, std::vector<int>& values, std::vector<int> maxima) {
    // The values vector must hold at least as many elements as maxima, because both are indexed by
    // field number. With values {0,0,0,0,0}, the arguments "2,,0,1" give {2,0,0,1,0}: the empty
    // second field and the missing fifth keep what they had.
    const std::vector<std::string> fields = SplitArgs(args);
    if (fields.size() > maxima.size()) return false;
    // Works on a copy so that a bad field late in the list leaves the caller's values untouched; a
    // command is applied whole or not at all.
    std::vector<int> updated = values;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        if (fields[i].empty()) continue;
        const std::optional<int> value = ToInt(fields[i]);
        if (!value || *value < 0 || *value > maxima[i]) return false;
        updated[i] = *value;
    }
    values = updated;
    return true;
}

// An empty vector gives an empty string, so AT+CMGD=? on an empty memory shows "()" as its index
// list.
std::string JoinIntegers(const std::vector<int>& values) {
    std::string out;
    for (int value : values)
        out += (out.empty() ? "" : ",") + std::to_string(value);
    return out;
}

// Splits configured text into reply lines. "a\nb\n" gives two lines, since a final newline adds
// none, but an empty line in the middle is kept. Empty text gives no lines at all, which leaves a
// reply with just its final result.
std::vector<std::string> Lines(std::string_view text) {
    std::vector<std::string> out;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        out.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return out;
}

// Makes bytes printable for the log; what goes out on the line is not altered by it. Bytes outside
// printable ASCII become hex, so Ctrl-Z shows as "<1A>".
std::string Visible(std::string_view bytes) {
    std::string out;
    for (std::size_t i = 0; i < bytes.size() && i < kVisibleLimit; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == '\r')
            out += "<CR>";
        else if (c == '\n')
            out += "<LF>";
        else if (c >= 0x20 && c < 0x7F)
            out += static_cast<char>(c);
        else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "<%02X>", c);
            out += hex;
        }
    }
    // The total tells a reader of the log that the text was cut and how long it really was.
    if (bytes.size() > kVisibleLimit) out += "... (" + std::to_string(bytes.size()) + " bytes)";
    return out;
}

// Writes each UTF-16 unit as four upper-case hex digits, so "A" becomes "0041".
std::string Ucs2Hex(std::string_view cp1250Text) {
    std::string out;
    for (char16_t unit : Cp1250ToUtf16(cp1250Text)) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(unit));
        out += hex;
    }
    return out;
}

// TS 24.008 type of number: 145 international, 129 otherwise.
int NumberType(std::string_view number) {
    // The test on empty() comes first because number[0] may not be read through an empty
    // string_view.
    return !number.empty() && number[0] == '+' ? 145 : 129;
}

// AT<name><form><args>: "+NAME", "+NAME?", "+NAME=?", "+NAME=args", or a
// basic command ("E0", "I3", "&F", "D123;") whose letters follow AT.
Command ParseCommand(const std::string& line, std::string_view upper) {
    // The caller must have checked that the line starts with "AT", as the first two characters are
    // skipped unseen. The name and arguments come from the upper-case text; the line as typed is
    // kept in command.line for values whose case matters, such as the codes in onCpin().
    Command command;
    command.line = line;
    std::string_view body = Trim(upper.substr(2));
    // A bare "AT" keeps an empty name, which the first entry of kHandlers answers.
    if (body.empty()) return command;
    if (body[0] == '+') {
        std::size_t end = 1;
        while (end < body.size() && std::isalnum(static_cast<unsigned char>(body[end])))
            ++end;
        command.name = std::string(body.substr(0, end));
        const std::string_view rest = body.substr(end);
        // Text after the name has to be exactly "?" or "=?", or start with "=". "+CMGF=0" gives
        // the name "+CMGF" and the arguments "0", while "+CSQ!" gets the name "?", which matches
        // no handler and so ends in ERROR.
        if (rest == "?")
            command.form = Form::Read;
        else if (rest == "=?")
            command.form = Form::Test;
        else if (!rest.empty() && rest[0] == '=') {
            command.form = Form::Set;
            command.args = std::string(rest.substr(1));
        } else if (!rest.empty())
            command.name = "?"; // no such command
        return command;
    }
    // A basic command is one character, or two after "&": "E0" splits into "E" and "0", "&F" into
    // "&F" and nothing. The std::min below keeps a lone "&" from making substr() throw.
    const std::size_t nameLength = body[0] == '&' ? 2 : 1;
    command.name = std::string(body.substr(0, nameLength));
    command.args = std::string(body.substr(std::min(nameLength, body.size())));
    return command;
}

// +CIND indicator values of a call state: "call" (1) and "callsetup" (3).
int CallIndicator(CallState state) {
    // Ringing, dialling and alerting count as no call here; they are told apart by
    // CallSetupIndicator().
    return state == CallState::Active ? 1 : 0;
}
int CallSetupIndicator(CallState state) {
    // Idle and active both give 0, so answering or ending a call also clears the set-up indicator.
    switch (state) {
    case CallState::IncomingRinging:
        return 1;
    case CallState::Dialling:
        return 2;
    case CallState::Alerting:
        return 3;
    default:
        return 0;
    }
}

// +CIND "battchg" and "signal" (0..5) from the AT+CBC and AT+CSQ values.
int BatteryBars(std::string_view battery) {
    // Reads the percentage from the second field: "0,85" gives 85 / 20 = 4 bars, and 100 gives 5.
    // A missing or unreadable field counts as 0.
    const std::vector<std::string> fields = SplitArgs(battery);
    const int percent = fields.size() > 1 ? ToInt(fields[1]).value_or(0) : 0;
    return std::clamp(percent / 20, 0, 5);
}
int SignalBars(std::string_view signal) {
    // An rssi of 99 means not known and shows no bars, and an unreadable value is treated the same
    // way. Otherwise 0..31 is scaled with integer division: 20 gives 100 / 31 = 3 bars, and 31
    // gives 5.
    const int rssi = ToInt(SplitArgs(signal)[0]).value_or(99);
    return rssi == 99 ? 0 : std::clamp(rssi * 5 / 31, 0, 5);
}

// Position of "smsfull" in the AT+CIND=? list below.
constexpr int kSmsFullIndicator = 7;

// Commands that need the SIM: a locked one answers them "+CME ERROR: 11".
constexpr const char* kSimCommands[] = {"+CMGL", "+CMGR", "+CMGD", "+CMGS", "+CMGW",
                                        "+CPMS", "+CPBS", "+CPBR", "+CNUM", "+CUSD"};

// Compares whole names, so a new command that touches the SIM has to be listed above to be refused
// while the SIM is locked. handleLine() still lets the "=?" form through.
bool NeedsSim(const std::string& name) {
    return std::any_of(std::begin(kSimCommands), std::end(kSimCommands),
                       [&](const char* command) { return name == command; });
}

// A quoted argument without its quotes.
std::string Unquoted(std::string_view arg) {
    // Quotes are taken off only as a pair; a lone quote at one end stays in the text. Commas and
    // spaces inside the quotes are kept.
    arg = Trim(arg);
    if (arg.size() >= 2 && arg.front() == '"' && arg.back() == '"')
        arg = arg.substr(1, arg.size() - 2);
    return std::string(arg);
}

// The USSD answer as the selected character set writes it: UCS-2 as hex,
// "GSM" as the default alphabet's septets one per byte, anything else as it is.
std::string UssdText(std::string_view cp1250Text, std::string_view charset) {
    if (charset == "UCS2") return Ucs2Hex(cp1250Text);
    if (charset == "GSM") return GsmEncodeText(Cp1250ToUtf16(cp1250Text));
    return std::string(cp1250Text);
}

// The values a "=?" answer offers per field: "+CNMI: (0-2),(0,1),(0)" gives
// {{0,2}}, {{0,0},{1,1}}, {{0,0}} as (low, high) ranges. Nothing when the
// text is not such a list (a test may put any text there).
using OfferedValues = std::vector<std::vector<std::pair<int, int>>>;

// One bad item voids the whole answer instead of giving a partial list, because refused() would
// otherwise reject values on the strength of half-read text. "()" is such a case: its single item
// is empty and not a number.
std::optional<OfferedValues> ParseOffered(std::string_view text) {
    OfferedValues fields;
    std::size_t at = text.find('(');
    while (at != std::string_view::npos) {
        const std::size_t close = text.find(')', at);
        if (close == std::string_view::npos) return std::nullopt;
        std::vector<std::pair<int, int>> ranges;
        for (const std::string& item : SplitArgs(text.substr(at + 1, close - at - 1))) {
            const std::size_t dash = item.find('-');
            // Without a dash, substr() takes the whole item and high repeats low, so "1" becomes
            // the range 1 to 1. With one, "0-3" gives 0 and 3.
            const std::optional<int> low = ToInt(std::string_view(item).substr(0, dash));
            const std::optional<int> high =
                dash == std::string::npos ? low : ToInt(std::string_view(item).substr(dash + 1));
            if (!low || !high) return std::nullopt;
            ranges.emplace_back(*low, *high);
        }
        fields.push_back(std::move(ranges));
        // The search goes on from the closing bracket, so the text before, between and after the
        // groups, such as "+CNMI: ", is skipped.
        at = text.find('(', close);
    }
    // Text without any group says nothing about what is offered, and must not read as a list that
    // refuses everything.
    if (fields.empty()) return std::nullopt;
    return fields;
}

// Both ends of a range belong to it.
bool Offers(const std::vector<std::pair<int, int>>& ranges, int value) {
    return std::any_of(ranges.begin(), ranges.end(), [value](const auto& range) {
        return value >= range.first && value <= range.second;
    });
}

} // namespace

// dispatch() takes the first entry whose name equals the parsed name exactly, so a name needs one
// entry only. Handlers serving several names, such as onIdentityText() and onNetworkInfo(), tell
// them apart by command.name, and their last branch takes whatever is left over: a name added here
// needs a branch there.
const ModemBehaviour::HandlerEntry ModemBehaviour::kHandlers[] = {
    {"", &ModemBehaviour::onAttention},         {"E", &ModemBehaviour::onEcho},
    {"&F", &ModemBehaviour::onReset},           {"Z", &ModemBehaviour::onReset},
    {"I", &ModemBehaviour::onIdentify},         {"+CGMI", &ModemBehaviour::onIdentityText},
    {"+CGMM", &ModemBehaviour::onIdentityText}, {"+CGMR", &ModemBehaviour::onIdentityText},
    {"+CGSN", &ModemBehaviour::onIdentityText}, {"+CNUM", &ModemBehaviour::onOwnNumber},
    {"H", &ModemBehaviour::onHangUp},           {"+CHUP", &ModemBehaviour::onHangUp},
    {"A", &ModemBehaviour::onAnswer},           {"D", &ModemBehaviour::onDial},
    {"+CNMI", &ModemBehaviour::onCnmi},         {"+CMMS", &ModemBehaviour::onCmms},
    {"+CLIP", &ModemBehaviour::onClip},         {"+CIND", &ModemBehaviour::onCind},
    {"+CMER", &ModemBehaviour::onCmer},         {"+CBC", &ModemBehaviour::onCbc},
    {"+CSQ", &ModemBehaviour::onCsq},           {"+CMGF", &ModemBehaviour::onCmgf},
    {"+CPMS", &ModemBehaviour::onCpms},         {"+CPBS", &ModemBehaviour::onCpbs},
    {"+CPBR", &ModemBehaviour::onCpbr},         {"+CMGL", &ModemBehaviour::onCmgl},
    {"+CMGR", &ModemBehaviour::onCmgr},         {"+CMGD", &ModemBehaviour::onCmgd},
    {"+CMGS", &ModemBehaviour::onTestOnly},     {"+CSCS", &ModemBehaviour::onCscs},
    {"+CMEE", &ModemBehaviour::onAcceptAny},    {"+CREG", &ModemBehaviour::onNetworkInfo},
    {"+COPS", &ModemBehaviour::onNetworkInfo},  {"+CSCA", &ModemBehaviour::onNetworkInfo},
    {"+CPIN", &ModemBehaviour::onCpin},         {"+CPINR", &ModemBehaviour::onCpinr},
    {"+CUSD", &ModemBehaviour::onCusd},         {"+CFUN", &ModemBehaviour::onRadio},
    {"+CRC", &ModemBehaviour::onCrc},
};

// The other initialisers read config_, not the moved-from parameter, so config_ has to be declared
// before those members in the class. The first memory takes the SIM capacity and the second the
// phone capacity, an order applyConfig() relies on. The PIN and attempt count are also remembered
// separately, so that applyConfig() can tell whether they changed.
ModemBehaviour::ModemBehaviour(ModemConfig config, Clock::time_point now)
    : config_(std::move(config)),
      start_(now), memories_{SmsMemory(config_.simCapacity, config_.firstIndex),
                             SmsMemory(config_.phoneCapacity, config_.firstIndex)},
      sim_(config_.simPin, config_.simPuk, config_.pinAttempts), configuredPin_(config_.simPin),
      configuredAttempts_(config_.pinAttempts), nextReference_(config_.firstReference & 0xFF) {
    // Both calls read config_ and armNoise() starts a timer, so they wait until the members are
    // set up.
    resetSettings();
    armNoise(now);
}

// ---------------------------------------------------------------- the line

void ModemBehaviour::receive(std::string_view bytes, Clock::time_point now) {
    // The bytes are logged and queued even while a delayed answer is pending; processInput() then
    // leaves them in the queue until that answer is out.
    log("--> " + Visible(bytes), now);
    pendingInput_.append(bytes);
    processInput(now);
}

// The mode is looked at again for each character, since handling one line can change it.
// "AT+CMGS=23", a carriage return, the PDU and Ctrl-Z may arrive in one piece: the return makes
// handleLine() enter PDU mode, and the characters behind it go to the PDU branch.
void ModemBehaviour::processInput(Clock::time_point now) {
    std::size_t used = 0;
    // The loop stops once a delayed answer is pending, so later commands wait their turn and
    // answers keep the order of the commands. The timer set by answerLater() resumes here.
    while (used < pendingInput_.size() && !busy_) {
        const char c = pendingInput_[used++];
        if (pduMode_) {
            // std::exchange empties the buffer before the handler runs, so the next line or PDU
            // starts from nothing whatever the handler does.
            if (c == kCtrlZ)
                handlePdu(std::exchange(lineBuffer_, {}), now);
            else if (c == kEscape)
                cancelPdu(now);
            else if (c != '\r' && c != '\n') {
                // Characters past the limit are dropped, but the flag stays set until the end of
                // the input arrives, where handlePdu() answers with an error or cancelPdu() clears
                // it. Carriage returns and line feeds inside a PDU do not count.
                if (lineBuffer_.size() < kMaxLine)
                    lineBuffer_ += c;
                else
                    lineOverflow_ = true;
            }
            continue;
        }
        if (c == '\r')
            handleLine(std::exchange(lineBuffer_, {}), now);
        else if (c == '\b' || c == 0x7F) {
            // Backspace and DEL edit the line as a terminal user expects; on an empty line they do
            // nothing.
            if (!lineBuffer_.empty()) lineBuffer_.pop_back();
        } else if (c != '\n' && c != '\0' && c != kEscape) { // ESC cancels only a send
            if (lineBuffer_.size() < kMaxLine)
                lineBuffer_ += c;
            else
                lineOverflow_ = true;
        }
    }
    // Only what was consumed is removed; the rest is still needed when a delayed answer ended the
    // loop early.
    pendingInput_.erase(0, used);
}

void ModemBehaviour::handleLine(const std::string& typed, Clock::time_point now) {
    // The echo repeats the line as it was typed, before trimming, and goes out ahead of any reply.
    if (echo_ && !silent_ && !booting_) emit(typed + "\r", now);
    const std::string line(Trim(typed));
    // std::exchange clears the flag together with the line it belongs to, so one line that is too
    // long does not spoil the next.
    if (std::exchange(lineOverflow_, false)) {
        record(ReceivedEntry::Kind::Command, line, now);
        emitReply(ErrorReply(), now);
        return;
    }
    if (line.empty()) return;
    record(ReceivedEntry::Kind::Command, line, now);
    // A stalled or restarting device takes the line and says nothing.
    if (silent_ || booting_) return;
    // Commands, failure prefixes and extra-line prefixes are all compared in upper case, so
    // "at+csq" works like "AT+CSQ".
    const std::string upper = ToUpper(line);
    if (upper.rfind("AT", 0) != 0) return; // V.250: text without the prefix is ignored
    // Taken before the SIM check and before parsing, so a matching line uses up one count of the
    // rule even if the lock or an unknown command decides the answer.
    const std::optional<Failure> failure = takeFailure(upper);
    const Command command = ParseCommand(line, upper);
    if (sim_.locked() && NeedsSim(command.name) && command.form != Form::Test) {
        emitReply(CmeError(kCmeSimPinRequired), now);
        return;
    }
    // A send has its own path because its answer comes only after the PDU. The failure goes with
    // it, since most kinds take effect at that later point.
    if (command.name == "+CMGS" && command.form == Form::Set) {
        startSend(command, failure, now);
        return;
    }
    if (!failure) {
        emitReply(withExtraLines(dispatch(command, now), upper), now);
        return;
    }
    switch (failure->kind) {
    case Failure::Kind::Silence:
    case Failure::Kind::NoPrompt:
        return;
    case Failure::Kind::Slow:
        // The handler runs now and only its answer waits: settings and call state change at once,
        // while the lines in the reply and its follow-ups come after the delay.
        answerLater(withExtraLines(dispatch(command, now), upper), failure->delay, now);
        return;
    default:
        emitReply(FailureReply(*failure), now);
        return;
    }
}

std::optional<Failure> ModemBehaviour::takeFailure(std::string_view upperLine) {
    // The rules are tried in the order they were added and the first match wins, so a rule for
    // "AT+CM" placed before one for "AT+CMGS" takes the sends too. An empty prefix matches any
    // command line.
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        if (upperLine.rfind(it->prefix, 0) != 0) continue;
        const Failure failure = it->failure;
        // The failure was copied above because the erase invalidates the iterator. A rule with
        // times 2 hits two lines and goes with the second; one with kAlways is not counted down
        // and stays.
        if (it->failure.times != Failure::kAlways && --it->failure.times <= 0) failures_.erase(it);
        return failure;
    }
    return std::nullopt;
}

ModemBehaviour::Reply ModemBehaviour::dispatch(const Command& command, Clock::time_point now) {
    // A name that is not in the table, including the "?" that ParseCommand() sets for malformed
    // text, falls through to ERROR.
    for (const HandlerEntry& entry : kHandlers)
        if (command.name == entry.name) return (this->*entry.handler)(command, now);
    return ErrorReply();
}

ModemBehaviour::Reply ModemBehaviour::withExtraLines(Reply reply,
                                                     std::string_view upperLine) const {
    // Extra lines join successful answers only; an error or NO CARRIER passes unchanged. They
    // follow the handler's own lines and precede the final OK, in the order they were added.
    if (reply.final != "OK") return reply;
    for (const ExtraLine& extra : extraLines_)
        if (upperLine.rfind(extra.prefix, 0) == 0) reply.lines.push_back(extra.line);
    return reply;
}

void ModemBehaviour::addExtraLine(std::string prefix, std::string line) {
    // The prefix is stored in upper case to match the upper-case command line; the line itself is
    // sent as given.
    extraLines_.push_back(ExtraLine{ToUpper(prefix), std::move(line)});
}

// Runs the due timers one by one, earliest first. std::min_element returns the first of equal
// elements, so timers with the same deadline run in the order they were scheduled. The search
// starts afresh each time because an action may add or cancel timers, and one it adds that is
// already due runs in this same call.
void ModemBehaviour::advance(Clock::time_point now) {
    for (;;) {
        auto due = std::min_element(timers_.begin(), timers_.end(),
                                    [](const Timer& a, const Timer& b) { return a.at < b.at; });
        if (due == timers_.end() || due->at > now) return;
        // The action is moved out and its timer erased before it runs: an action that schedules or
        // cancels changes timers_, which would leave the iterator dangling and could destroy the
        // function during its own call.
        auto action = std::move(due->action);
        timers_.erase(due);
        // Actions get the current time, not their deadline. A late call therefore causes one ring
        // or noise line, with the next interval counted from now, and not a burst to catch up.
        action(now);
    }
}

std::optional<Clock::time_point> ModemBehaviour::nextDeadline() const {
    // Gives nullopt when no timer is pending. A deadline that has already passed is returned as it
    // is and means that advance() has work at once.
    std::optional<Clock::time_point> next;
    for (const Timer& timer : timers_)
        if (!next || timer.at < *next) next = timer.at;
    return next;
}

std::string ModemBehaviour::takeOutput() {
    // Hands over the collected bytes and leaves the buffer empty, so each byte is given out once.
    return std::exchange(output_, {});
}

void ModemBehaviour::powerUp(Clock::time_point now) {
    // Drops everything in progress: rings, delayed answers, status reports, boot lines and noise.
    // Since the timers vanish here without cancelTimer(), the remembered ids and busy_ have to be
    // reset by hand; a busy_ left set would block input, as the timer that clears it is gone.
    timers_.clear();
    ringTimer_ = alertTimer_ = 0;
    busy_ = false;
    pendingInput_.clear();
    lineBuffer_.clear();
    lineOverflow_ = false;
    pduMode_ = false;
    deferredUrcs_.clear();
    output_.clear();
    call_ = CallState::Idle;
    // Stored messages, their faults, the failure rules and the log are not touched, so they
    // outlast a restart.
    sim_.powerUp();
    radioMode_ = 1;
    radioWasOff_ = false;
    lostRegistration_.reset();
    silent_ = false;
    rebootRequested_ = false;
    booting_ = false;
    noiseTimer_ = 0;
    resetSettings();
    // Comes after the timers were cleared, which removed the earlier noise timer as well.
    armNoise(now);
}

void ModemBehaviour::startBoot(Clock::time_point now) {
    // The time adds up, so with an interval of 500 ms the first line comes after 500 ms, the
    // second after 1000 ms and so on.
    Clock::time_point at = now;
    for (const std::string& line : config_.bootLines) {
        at += config_.bootLineInterval;
        // The line is captured by value because the loop variable is gone when the timer fires.
        // The SIM state, in contrast, is read at that moment, so a PIN entered in the meantime
        // shows.
        schedule(at, [this, line](Clock::time_point when) {
            // The SIM's own state, not always READY: a PIN may be wanted.
            emitUrc(line.rfind("+CPIN: ", 0) == 0 ? "+CPIN: " + std::string(sim_.lockText()) : line,
                    when);
        });
    }
}

void ModemBehaviour::restartOnLine(Clock::time_point now) {
    note("restarts on its line", now);
    // Has to come first: powerUp() clears both booting_ and the timers, and would undo the two
    // steps below.
    powerUp(now);
    booting_ = true;
    schedule(now + config_.rebootDelay, [this](Clock::time_point at) {
        // Cleared before the boot lines start, so commands are answered again while those lines
        // are still coming out.
        booting_ = false;
        note("back after the restart", at);
        startBoot(at);
    });
}

void ModemBehaviour::armNoise(Clock::time_point now) {
    // Cancelling first keeps at most one noise timer, however often powerUp() or applyConfig()
    // calls this. It also means that an interval of zero or an empty list switches the noise off.
    cancelTimer(noiseTimer_);
    if (config_.noiseInterval.count() <= 0 || config_.noise.empty()) return;
    noiseTimer_ = schedule(now + config_.noiseInterval, [this](Clock::time_point at) {
        noiseTimer_ = 0;
        // Goes through the list in turn and starts over at its end. The modulo needs a list that
        // is not empty, so applyConfig() has to follow when the list is emptied, because that
        // cancels this timer.
        emitUrc(config_.noise[nextNoise_++ % config_.noise.size()], at);
        armNoise(at);
    });
}

void ModemBehaviour::sayNoise(int rounds, Clock::time_point now) {
    // Sends the whole list at once, rounds times over, without moving the position or the timer of
    // the periodic noise. Zero or fewer rounds send nothing.
    for (int round = 0; round < rounds; ++round)
        for (const std::string& line : config_.noise)
            emitUrc(line, now);
}

void ModemBehaviour::resetSettings() {
    // Shared by ATZ, AT&F and powerUp(), so only what a user sets by command belongs here. The
    // call, the SIM lock, the radio and the stored messages are left alone, since a reset command
    // does not end a call or lock the card.
    echo_ = true;
    cnmi_ = {0, 0, 0, 0, 0};
    cmer_ = {0, 0, 0, 0, 0};
    clip_ = 0;
    crc_ = config_.extendedRingAtPowerUp ? 1 : 0;
    cmms_ = 0;
    smsMemories_ = {Memory::SM, Memory::SM, Memory::SM};
    selectedBook_ = Memory::SM;
    charset_ = config_.charset;
}

// ---------------------------------------------------------------- output

void ModemBehaviour::emit(std::string bytes, Clock::time_point now) {
    // Empty text is skipped so that it leaves no blank entry in the log, as when a reply has
    // neither lines nor a final result.
    if (bytes.empty()) return;
    log("<-- " + Visible(bytes), now);
    output_ += bytes;
}

// The line "+CSQ: 20,99" with the final "OK" goes out as "\r\n+CSQ: 20,99\r\n\r\nOK\r\n". Several
// lines are separated by a single "\r\n". Both parts are sent in one piece, so the log shows one
// entry for the answer.
void ModemBehaviour::emitReply(const Reply& reply, Clock::time_point now) {
    std::string text;
    if (!reply.lines.empty()) {
        text = "\r\n";
        for (std::size_t i = 0; i < reply.lines.size(); ++i)
            text += (i ? "\r\n" : "") + reply.lines[i];
        text += "\r\n";
    }
    if (!reply.final.empty()) text += "\r\n" + reply.final + "\r\n";
    emit(std::move(text), now);
    // Follow-ups wait until the final result is out, so the indicator change caused by a command
    // does not land inside its own answer.
    for (const std::string& urc : reply.followUps)
        emitUrc(urc, now);
}

void ModemBehaviour::emitUrc(std::string_view text, Clock::time_point now) {
    // TS 27.005 <bfr>-style buffering: nothing interrupts the PDU being typed.
    if (pduMode_)
        deferredUrcs_.emplace_back(text);
    else
        emit("\r\n" + std::string(text) + "\r\n", now);
}

void ModemBehaviour::answerLater(Reply reply, Milliseconds delay, Clock::time_point now) {
    // While this is set processInput() takes no more characters; they wait in pendingInput_.
    busy_ = true;
    schedule(now + delay, [this, reply = std::move(reply)](Clock::time_point at) {
        // Must be cleared before processInput(), whose loop would otherwise stop at once. The
        // answer goes first, so that replies to the queued commands come after it.
        busy_ = false;
        emitReply(reply, at);
        processInput(at);
    });
}

std::uint64_t ModemBehaviour::schedule(Clock::time_point at,
                                       std::function<void(Clock::time_point)> action) {
    // The id is what a caller keeps to cancel the timer later. Those that let it run in any case,
    // such as a status report, ignore it.
    const std::uint64_t id = nextTimerId_++;
    timers_.push_back(Timer{at, id, std::move(action)});
    return id;
}

void ModemBehaviour::cancelTimer(std::uint64_t& id) {
    // The lambda holds a copy of the id, while the caller's variable is set to 0, the mark for no
    // timer. Cancelling an id whose timer has already run removes nothing.
    std::erase_if(timers_, [id](const Timer& timer) { return timer.id == id; });
    id = 0;
}

void ModemBehaviour::record(ReceivedEntry::Kind kind, std::string text, Clock::time_point now) {
    // Keeps what the modem received, as opposed to the transcript, which also holds output and
    // notes.
    received_.push_back(ReceivedEntry{now, kind, std::move(text)});
}

void ModemBehaviour::log(std::string entry, Clock::time_point now) {
    char stamp[32];
    // The stamp is in seconds since construction with three decimals; powerUp() does not restart
    // it.
    std::snprintf(stamp, sizeof stamp, "[%9.3f] ",
                  std::chrono::duration<double>(now - start_).count());
    std::string line = stamp + entry;
    // Each entry goes to two places: the transcript keeps a bounded history, and events_ holds
    // what is new since the last takeEvents() and grows until that is called.
    transcript_.push_back(line);
    if (transcript_.size() > kMaxTranscript) transcript_.pop_front();
    events_.push_back(std::move(line));
}

void ModemBehaviour::note(std::string_view text, Clock::time_point now) {
    // The "**" sets apart what happened in the simulation from bytes received ("-->") and sent
    // ("<--").
    log("** " + std::string(text), now);
}

std::vector<std::string> ModemBehaviour::takeEvents() {
    return std::exchange(events_, {});
}

// ---------------------------------------------------------------- injection

bool ModemBehaviour::incomingCall(std::string number, Clock::time_point now,
                                  std::optional<ClipTiming> clip) {
    // There is one call at a time, so a second caller is turned away without any output, whether
    // the first call is ringing, being dialled or active.
    if (call_ != CallState::Idle) return false;
    note("incoming call from " + (number.empty() ? std::string("(withheld)") : number), now);
    // The number, the CLIP timing and the ring count are set before ring(), which uses them for
    // the first ring. A timing given here holds for this call only.
    callerNumber_ = std::move(number);
    callClip_ = clip.value_or(config_.clipTiming);
    rings_ = 0;
    // The indicator change goes out ahead of the first RING.
    for (const std::string& urc : changeCall(CallState::IncomingRinging))
        emitUrc(urc, now);
    ring(now);
    return true;
}

void ModemBehaviour::ring(Clock::time_point now) {
    ++rings_;
    emitUrc(crc_ != 0 ? "+CRING: VOICE" : "RING", now); // TS 27.007 7.9
    // With FromSecondRing the first ring has no caller line and each later one has. The count
    // starts at zero for every call and was already raised above, so it is 1 on the first ring.
    const bool clipNow = callClip_ == ClipTiming::EveryRing ||
                         (callClip_ == ClipTiming::FromSecondRing && rings_ >= 2);
    if (clip_ != 0 && clipNow) emitUrc(clipLine(), now);
    // Rings again until changeCall() leaves the ringing state and cancels this timer, whether the
    // call is answered, hung up or given up by the far end.
    ringTimer_ = schedule(now + config_.ringInterval, [this](Clock::time_point at) { ring(at); });
}

std::string ModemBehaviour::clipLine() const {
    // The number's type follows from its form: one with a leading "+" gives 145, others 129. The
    // configured tail is appended as it stands, so it has to bring its own leading comma.
    if (!callerNumber_.empty())
        return "+CLIP: \"" + callerNumber_ + "\"," + std::to_string(NumberType(callerNumber_)) +
               config_.clipTail;
    // TS 27.007 7.6: a withheld number comes empty, type 128, CLI validity 1.
    std::string tail = config_.clipTail;
    if (!tail.empty() && tail.back() == '0') tail.back() = '1';
    return "+CLIP: \"\",128" + tail;
}

bool ModemBehaviour::remoteAnswer(Clock::time_point now) {
    // Only an outgoing call can be answered by the far end. It may happen before the alerting
    // timer fires, and changeCall() then cancels that timer.
    if (call_ != CallState::Dialling && call_ != CallState::Alerting) return false;
    note("far end answers", now);
    for (const std::string& urc : changeCall(CallState::Active))
        emitUrc(urc, now);
    return true;
}

bool ModemBehaviour::remoteHangUp(Clock::time_point now) {
    if (call_ == CallState::Idle) return false;
    note("far end hangs up", now);
    // Noted before changeCall(), which sets the state to idle. A caller who gives up while ringing
    // and the end of a call under way are reported with different lines.
    const bool ringing = call_ == CallState::IncomingRinging;
    for (const std::string& urc : changeCall(CallState::Idle))
        emitUrc(urc, now);
    for (const std::string& line : ringing ? config_.ringEndLines : config_.callEndLines)
        emitUrc(line, now);
    return true;
}

// Returns the indicator lines instead of sending them, because handlers have to place them after
// their OK while injections send them at once. Answering a ringing call takes "call" from 0 to 1
// and "callsetup" from 1 to 0, which gives "+CIEV: 1,1" and "+CIEV: 3,0".
std::vector<std::string> ModemBehaviour::changeCall(CallState to) {
    std::vector<std::string> urcs;
    // The comparisons need the old state and so must stay above the assignment to call_. An
    // indicator that keeps its value yields no line.
    if (indicatorEvents()) {
        if (CallIndicator(call_) != CallIndicator(to))
            urcs.push_back("+CIEV: 1," + std::to_string(CallIndicator(to)));
        if (CallSetupIndicator(call_) != CallSetupIndicator(to))
            urcs.push_back("+CIEV: 3," + std::to_string(CallSetupIndicator(to)));
    }
    call_ = to;
    // Leaving a state stops the timer that belongs to it, so a ring or an alert cannot fire into a
    // later state. The timers are started by ring() and onDial(), not here.
    if (to != CallState::IncomingRinging) cancelTimer(ringTimer_);
    if (to != CallState::Dialling) cancelTimer(alertTimer_);
    return urcs;
}

Delivery ModemBehaviour::injectSms(std::string_view pduHex, std::optional<Memory> memoryChoice,
                                   Clock::time_point now) {
    // Checked before anything else, so malformed text throws without leaving a trace in the
    // memories or the output.
    const CheckedPdu pdu = CheckPdu(pduHex);
    // A chosen memory stores it there (as a class 2 SMS goes to the SIM),
    // announced unless indications are off.
    if (memoryChoice)
        return storeIncoming(pdu, *memoryChoice, cnmi_[1] != 0 ? "+CMTI" : nullptr, now);
    // Direct delivery stores nothing: the message exists only in the line that is sent. The comma
    // in the header stands behind an empty name field, giving for example "+CMT: ,23" and the PDU
    // on the next line.
    if (cnmi_[1] == 2) return deliverDirectly("+CMT: ,", pdu, now);
    // <mt> 1 and 3 announce a stored message; 0 stores it silently.
    return storeIncoming(pdu, smsMemories_[2], cnmi_[1] == 1 || cnmi_[1] == 3 ? "+CMTI" : nullptr,
                         now);
}

Delivery ModemBehaviour::injectStatusReport(std::string_view pduHex, Clock::time_point now) {
    const CheckedPdu pdu = CheckPdu(pduHex);
    // Reports follow the fourth AT+CNMI value, independent of the second one, which governs
    // messages. When stored, they share the memory for incoming messages.
    if (cnmi_[3] == 1) return deliverDirectly("+CDS: ", pdu, now);
    // <ds> 2 announces where the report went; 0 keeps it silently.
    return storeIncoming(pdu, smsMemories_[2], cnmi_[3] == 2 ? "+CDSI" : nullptr, now);
}

Delivery ModemBehaviour::deliverDirectly(const char* header, const CheckedPdu& pdu,
                                         Clock::time_point now) {
    note(std::string(header) + " delivered directly", now);
    // Header, length and PDU are passed as one unsolicited text, so that nothing can come between
    // the two lines, even when they are held back during PDU entry.
    emitUrc(header + std::to_string(pdu.length) + "\r\n" + pdu.hex, now);
    Delivery delivery;
    delivery.direct = true;
    return delivery;
}

Delivery ModemBehaviour::storeIncoming(const CheckedPdu& pdu, Memory where,
                                       const char* announcement, Clock::time_point now) {
    Delivery delivery;
    delivery.memory = where;
    // Read before storing, because smsFullChange() reports only a change. With capacity 10 and 9
    // used, this store makes the memory full and "+CIEV: 7,1" follows.
    const bool wasFull = memory(where).used() >= memory(where).capacity();
    const std::optional<int> index = memory(where).store(pdu.hex, SmsStatus::ReceivedUnread);
    // The returned Delivery names the memory but has stored unset, so the caller can tell that the
    // message was lost. No announcement is made.
    if (!index) {
        note(std::string("lost: ") + MemoryName(where) + " is full", now);
        if (config_.memoryFullError) emitUrc("+CMS ERROR: " + std::to_string(kCmsMemoryFull), now);
        return delivery;
    }
    delivery.stored = true;
    delivery.index = *index;
    note(std::string("stored in ") + MemoryName(where) + " at " + std::to_string(*index), now);
    if (announcement != nullptr)
        emitUrc(std::string(announcement) + ": \"" + MemoryName(where) + "\"," +
                    std::to_string(*index),
                now);
    for (const std::string& urc : smsFullChange(wasFull, where))
        emitUrc(urc, now);
    return delivery;
}

std::optional<int> ModemBehaviour::storeSms(Memory which, std::string_view pduHex,
                                            SmsStatus status) {
    // Puts a message in place with no announcement, note or indicator change, for setting up a
    // memory beforehand. Throws for text that is not a PDU and gives nullopt when the memory does
    // not take it.
    return memory(which).store(CheckPdu(pduHex).hex, status);
}

void ModemBehaviour::writeRaw(std::string bytes, Clock::time_point now) {
    // The bytes go out without framing and, unlike emitUrc(), are not held back while a PDU is
    // being typed.
    emit(std::move(bytes), now);
}

void ModemBehaviour::addFailure(std::string prefix, Failure failure) {
    // The prefix is compared with the whole upper-case line, so it has to include the "AT".
    failures_.push_back(FailureRule{ToUpper(prefix), failure});
}

std::vector<StoredSms> ModemBehaviour::storedMessages(Memory which) const {
    return memory(which).all();
}

void ModemBehaviour::applyConfig(Clock::time_point now) {
    for (SmsMemory& memory : memories_) {
        if (memory.first() == config_.firstIndex) continue;
        memory.renumber(config_.firstIndex);
        // Faults are kept by memory and index. After renumbering the old indexes would point at
        // other slots, so the faults of both memories are dropped.
        faults_.clear();
    }
    memories_[0].resize(config_.simCapacity);
    memories_[1].resize(config_.phoneCapacity);
    armNoise(now);
    // Another PIN or attempt count is another card put in.
    if (config_.simPin != configuredPin_ || config_.pinAttempts != configuredAttempts_) {
        sim_ = SimCard(config_.simPin, config_.simPuk, config_.pinAttempts);
        configuredPin_ = config_.simPin;
        configuredAttempts_ = config_.pinAttempts;
    }
}

std::vector<std::string> ModemBehaviour::smsFullChange(bool wasFull, Memory which) const {
    // wasFull must have been read before the caller stored or erased. Equal states give nothing,
    // so deleting from a memory that was not full stays quiet.
    const bool full = memory(which).used() >= memory(which).capacity();
    if (full == wasFull || !indicatorEvents()) return {};
    return {"+CIEV: " + std::to_string(kSmsFullIndicator) + "," + (full ? "1" : "0")};
}

// ---------------------------------------------------------------- sending

void ModemBehaviour::startSend(const Command& command, std::optional<Failure> failure,
                               Clock::time_point now) {
    if (!config_.probe(Feature::Cmgf).supported) {
        emitReply(ErrorReply(), now);
        return;
    }
    const std::optional<int> length = ToInt(command.args);
    // The announced length is checked before the network state, so a bad length is reported as
    // such even without service.
    if (!length || *length < 1 || *length > 255) {
        emitReply(CmsError(kCmsInvalidPduParameter), now);
        return;
    }
    if (registration() != Registration::Registered) {
        emitReply(CmsError(kCmsNoNetworkService), now);
        return;
    }
    // Leaves PDU mode off, so whatever the sender types next is read as a command line. Other
    // failures are stored with the send and decide its outcome in handlePdu().
    if (failure && failure->kind == Failure::Kind::NoPrompt) return;
    // Kept until the PDU is complete: the length has to match what arrives, and the failure was
    // already counted by takeFailure().
    pendingSend_ = PendingSend{*length, failure};
    pduMode_ = true;
    lineBuffer_.clear();
    emit("\r\n> ", now);
}

void ModemBehaviour::cancelPdu(Clock::time_point now) {
    // Has to be cleared before the held-back lines are sent, as emitUrc() would otherwise put them
    // straight back into the queue.
    pduMode_ = false;
    lineOverflow_ = false;
    // The part typed so far is recorded as cancelled and does not appear among the sent PDUs.
    record(ReceivedEntry::Kind::CancelledPdu, std::exchange(lineBuffer_, {}), now);
    for (const std::string& urc : std::exchange(deferredUrcs_, {}))
        emitUrc(urc, now);
    emitReply(Reply{}, now);
}

void ModemBehaviour::handlePdu(const std::string& pdu, Clock::time_point now) {
    pduMode_ = false;
    if (echo_) emit(pdu, now);
    record(ReceivedEntry::Kind::Pdu, pdu, now);
    // PDU mode is already off at this point, so the lines really go out: after the echo and before
    // the result of the send.
    for (const std::string& urc : std::exchange(deferredUrcs_, {}))
        emitUrc(urc, now);

    // Starts without a reference. Each way out below stores the entry, and only an accepted send
    // fills the reference in, so sent_ also shows PDUs that were refused or left unanswered.
    SentPdu sent{now, pendingSend_.length, pdu, std::nullopt};
    const std::optional<int> length = TpduLength(pdu);
    const std::optional<SubmitFields> submit = ReadSubmit(pdu);
    // The overflow flag must be tested first. The || stops at the first true condition, and a flag
    // skipped that way would stay set and turn the next command into an ERROR.
    if (std::exchange(lineOverflow_, false) || !length || *length != pendingSend_.length ||
        !submit) {
        sent_.push_back(std::move(sent));
        emitReply(CmsError(kCmsInvalidPduParameter), now);
        return;
    }
    const std::optional<Failure> failure = pendingSend_.failure;
    Milliseconds delay = config_.sendDelay;
    if (failure) {
        switch (failure->kind) {
        case Failure::Kind::Silence:
            // The PDU counts as sent but gets no answer and no reference, and the modem takes
            // commands again at once, as answerLater() is not called.
            sent_.push_back(std::move(sent));
            return;
        case Failure::Kind::Slow:
            // A slow send still succeeds; only the usual delay is replaced. The status report
            // below is pushed back along with it.
            delay = failure->delay;
            break;
        default:
            // The error arrives after the normal send delay, as a refusal by the network would.
            // The reference counter does not move.
            sent_.push_back(std::move(sent));
            answerLater(FailureReply(*failure), delay, now);
            return;
        }
    }
    const int reference = nextReference_;
    // The reference is one byte on the wire: 255 is followed by 0.
    nextReference_ = (nextReference_ + 1) & 0xFF;
    sent.reference = reference;
    sent_.push_back(std::move(sent));
    answerLater(Reply{{"+CMGS: " + std::to_string(reference)}, "OK", {}}, delay, now);
    // The delay of the report is added to that of the answer, so with a non-negative report delay
    // the "+CMGS" line is due no later than the report that refers to it.
    if (submit->statusReportRequested)
        scheduleStatusReport(submit->destinationField, reference, delay + config_.statusReportDelay,
                             now);
}

void ModemBehaviour::scheduleStatusReport(std::string recipientField, int reference,
                                          Milliseconds delay, Clock::time_point now) {
    // The timestamps inside the report are wall-clock time, while the moment of delivery follows
    // the Clock values passed in. A caller that moves its clock by hand does not shift the
    // timestamps.
    const std::time_t submitted = std::time(nullptr);
    schedule(now + delay, [this, recipientField = std::move(recipientField), reference,
                           submitted](Clock::time_point at) {
        // Goes through injectStatusReport() when the timer fires, so the AT+CNMI settings, the
        // service centre and the report status in force then decide the outcome, not those at the
        // time of sending.
        injectStatusReport(BuildStatusReport(config_.serviceCentre, reference, recipientField,
                                             submitted, std::time(nullptr), config_.reportStatus),
                           at);
    });
}

// ---------------------------------------------------------------- handlers

std::optional<ModemBehaviour::Reply> ModemBehaviour::gate(Feature feature,
                                                          const Command& command) const {
    // Common first step of the handlers for optional features: a Reply is final, and nullopt tells
    // the handler to go on. An unsupported feature answers ERROR in every form.
    const ProbeReply& probe = config_.probe(feature);
    if (!probe.supported) return ErrorReply();
    // AT+CIND is probed with its read form; an empty reply means the live values.
    const bool isProbe =
        feature == Feature::Cind ? command.form == Form::Read : command.form == Form::Test;
    if (isProbe && !(feature == Feature::Cind && probe.text.empty()))
        return Reply{Lines(probe.text), "OK", {}};
    return std::nullopt;
}

ModemBehaviour::Reply ModemBehaviour::onAttention(const Command&, Clock::time_point) {
    return Reply{};
}

ModemBehaviour::Reply ModemBehaviour::onEcho(const Command& command, Clock::time_point) {
    // "ATE" without a digit means the same as "ATE0". The echo of this very line is already out,
    // so the change shows from the next line on.
    if (command.args.empty() || command.args == "0")
        echo_ = false;
    else if (command.args == "1")
        echo_ = true;
    else
        return ErrorReply();
    return Reply{};
}

ModemBehaviour::Reply ModemBehaviour::onReset(const Command& command, Clock::time_point) {
    // Takes no number or 0; other arguments are refused before anything is reset.
    if (!command.args.empty() && command.args != "0") return ErrorReply();
    resetSettings();
    return Reply{};
}

ModemBehaviour::Reply ModemBehaviour::onIdentify(const Command& command, Clock::time_point) {
    // Plain "ATI" is looked up under -1, which keeps it apart from "ATI0". A key without
    // configured text falls back to the model name.
    int key = -1;
    if (!command.args.empty()) {
        const std::optional<int> number = ToInt(command.args);
        if (!number || *number < 0 || *number > 4) return ErrorReply();
        key = *number;
    }
    const auto found = config_.identification.find(key);
    return Reply{
        Lines(found != config_.identification.end() ? found->second : config_.model), "OK", {}};
}

ModemBehaviour::Reply ModemBehaviour::onIdentityText(const Command& command, Clock::time_point) {
    if (command.form == Form::Test) return Reply{};
    if (command.form != Form::Exec) return ErrorReply();
    // The last branch stands for "+CGSN", the one name left of the four that kHandlers sends here.
    const std::string& text = command.name == "+CGMI"   ? config_.manufacturer
                              : command.name == "+CGMM" ? config_.model
                              : command.name == "+CGMR" ? config_.revision
                                                        : config_.imei;
    return Reply{Lines(text), "OK", {}};
}

ModemBehaviour::Reply ModemBehaviour::onOwnNumber(const Command& command, Clock::time_point) {
    // Without a configured number the command still succeeds, just with no "+CNUM" line.
    if (command.form != Form::Exec || config_.ownNumber.empty()) return Reply{};
    return Reply{
        {"+CNUM: ,\"" + config_.ownNumber + "\"," + std::to_string(NumberType(config_.ownNumber))},
        "OK",
        {}};
}

ModemBehaviour::Reply ModemBehaviour::onHangUp(const Command&, Clock::time_point) {
    // Read before changeCall() sets the state to idle. Hanging up with no call is still answered
    // OK, but without the configured closing lines.
    const bool hadCall = call_ != CallState::Idle;
    Reply reply{{}, "OK", changeCall(CallState::Idle)};
    if (hadCall)
        reply.followUps.insert(reply.followUps.end(), config_.hangUpLines.begin(),
                               config_.hangUpLines.end());
    return reply;
}

ModemBehaviour::Reply ModemBehaviour::onAnswer(const Command&, Clock::time_point) {
    // Only a ringing call can be answered, so ATA during an active call gives NO CARRIER and
    // leaves that call as it is.
    if (call_ != CallState::IncomingRinging) return Reply{{}, "NO CARRIER", {}};
    return Reply{{}, "OK", changeCall(CallState::Active)};
}

ModemBehaviour::Reply ModemBehaviour::onDial(const Command& command, Clock::time_point now) {
    std::string_view number = Trim(command.args);
    const bool voice = !number.empty() && number.back() == ';';
    if (voice) number.remove_suffix(1);
    // Checked without the semicolon, so one left in the middle makes the number invalid. "ATD;"
    // has an empty number and gets ERROR.
    if (number.empty() || number.find_first_not_of("0123456789+*#ABCPW,") != std::string_view::npos)
        return ErrorReply();
    if (!voice) return Reply{{}, "NO CARRIER", {}}; // no data calls
    if (call_ != CallState::Idle) return ErrorReply();
    note("dialling " + std::string(number), now);
    // Enters the dialling state before the timer is set. The OK comes at once and does not wait
    // for the far end; remoteAnswer() makes the call active later.
    Reply reply{{}, "OK", changeCall(CallState::Dialling)};
    alertTimer_ = schedule(now + config_.alertDelay, [this](Clock::time_point at) {
        // This timer is already gone from the list when its action runs, so the id is cleared
        // before changeCall() would cancel it.
        alertTimer_ = 0;
        for (const std::string& urc : changeCall(CallState::Alerting))
            emitUrc(urc, at);
    });
    return reply;
}

ModemBehaviour::Reply ModemBehaviour::onCnmi(const Command& command, Clock::time_point) {
    if (auto reply = gate(Feature::Cnmi, command)) return *reply;
    if (command.form == Form::Read) return Reply{{"+CNMI: " + JoinIntegers(cnmi_)}, "OK", {}};
    if (command.form != Form::Set) return Reply{};
    // Checked on a copy: first the syntax and the maxima, then what this modem is configured to
    // refuse. cnmi_ changes only when both pass. The second check answers with the configured
    // error text, which can differ from ERROR.
    std::vector<int> values = cnmi_;
    if (!SetIntegers(command.args, values, {3, 3, 3, 2, 1})) return ErrorReply();
    if (refused(Feature::Cnmi, command.args, values, config_.cnmiRefused))
        return Reply{{}, config_.cnmiError, {}};
    cnmi_ = values;
    return Reply{};
}

bool ModemBehaviour::refused(Feature feature, std::string_view args, const std::vector<int>& values,
                             const std::vector<std::pair<int, int>>& refusedValues) const {
    // With the offer "(0-2),(0,1),(0)", AT+CNMI=2,2 is refused, because 2 is not among the values
    // of the second field. Fields beyond the offered list are not checked, and if the text is not
    // a list only refusedValues counts.
    const std::optional<OfferedValues> offered = ParseOffered(config_.probe(feature).text);
    const std::vector<std::string> fields = SplitArgs(args);
    for (std::size_t field = 0; field < fields.size(); ++field) {
        if (fields[field].empty()) continue; // kept as it was
        // The values are those SetIntegers() has already updated from the same arguments, so each
        // field is a valid number and has an element here.
        const int value = values[field];
        if (offered && field < offered->size() && !Offers((*offered)[field], value)) return true;
        const std::pair<int, int> setting{static_cast<int>(field), value};
        // A single value of a single field can be refused even though the modem's own list offers
        // it.
        if (std::find(refusedValues.begin(), refusedValues.end(), setting) != refusedValues.end())
            return true;
    }
    return false;
}

ModemBehaviour::Reply ModemBehaviour::onCmms(const Command& command, Clock::time_point) {
    if (auto reply = gate(Feature::Cmms, command)) return *reply;
    if (command.form == Form::Read) return Reply{{"+CMMS: " + std::to_string(cmms_)}, "OK", {}};
    if (command.form == Form::Set) {
        std::vector<int> value{cmms_};
        // The limit list has one entry, so a second argument is an error, and an empty argument
        // keeps the old value.
        if (!SetIntegers(command.args, value, {2})) return ErrorReply();
        cmms_ = value[0];
    }
    return Reply{};
}

ModemBehaviour::Reply ModemBehaviour::onClip(const Command& command, Clock::time_point) {
    if (auto reply = gate(Feature::Clip, command)) return *reply;
    // The second figure is fixed at 1, whichever setting is active.
    if (command.form == Form::Read)
        return Reply{{"+CLIP: " + std::to_string(clip_) + ",1"}, "OK", {}};
    if (command.form == Form::Set) {
        std::vector<int> value{clip_};
        if (!SetIntegers(command.args, value, {1})) return ErrorReply();
        clip_ = value[0];
    }
    return Reply{};
}

ModemBehaviour::Reply ModemBehaviour::onCind(const Command& command, Clock::time_point) {
    if (auto reply = gate(Feature::Cind, command)) return *reply;
    if (command.form == Form::Test)
        return Reply{{"+CIND: (\"call\",(0,1)),(\"service\",(0,1)),(\"callsetup\",(0-3)),"
                      "(\"battchg\",(0-5)),(\"signal\",(0-5)),(\"roam\",(0,1)),"
                      "(\"smsfull\",(0,1))"},
                     "OK",
                     {}};
    if (command.form != Form::Read) return ErrorReply();
    // Looks at the memory that takes incoming messages, the third of AT+CPMS, as that is where a
    // full memory loses them.
    const bool full = memory(smsMemories_[2]).used() >= memory(smsMemories_[2]).capacity();
    // The order has to match the AT+CIND=? list above, since the sender identifies an indicator by
    // position. The numbers in the "+CIEV" lines count along the same list.
    return Reply{{"+CIND: " + JoinIntegers({CallIndicator(call_), 1, CallSetupIndicator(call_),
                                            BatteryBars(config_.battery),
                                            SignalBars(config_.signal), 0, full ? 1 : 0})},
                 "OK",
                 {}};
}

ModemBehaviour::Reply ModemBehaviour::onCmer(const Command& command, Clock::time_point) {
    if (auto reply = gate(Feature::Cmer, command)) return *reply;
    if (command.form == Form::Read) return Reply{{"+CMER: " + JoinIntegers(cmer_)}, "OK", {}};
    std::vector<int> values = cmer_;
    // The third maximum is 0, so that field can only be 0 or empty. A refused value gives the same
    // ERROR as bad syntax.
    if (command.form != Form::Set || !SetIntegers(command.args, values, {3, 2, 0, 2, 1}) ||
        refused(Feature::Cmer, command.args, values, {}))
        return ErrorReply();
    cmer_ = values;
    return Reply{};
}

ModemBehaviour::Reply ModemBehaviour::onCbc(const Command& command, Clock::time_point) {
    if (auto reply = gate(Feature::Cbc, command)) return *reply;
    if (command.form != Form::Exec) return ErrorReply();
    return Reply{{"+CBC: " + config_.battery}, "OK", {}};
}

ModemBehaviour::Reply ModemBehaviour::onCsq(const Command& command, Clock::time_point) {
    if (auto reply = gate(Feature::Csq, command)) return *reply;
    if (command.form != Form::Exec) return ErrorReply();
    // With the radio in any mode but 1 the strength is reported as not known, whatever is
    // configured.
    return Reply{{"+CSQ: " + (radioMode_ == 1 ? config_.signal : std::string("99,99"))}, "OK", {}};
}

ModemBehaviour::Reply ModemBehaviour::onCmgf(const Command& command, Clock::time_point) {
    if (auto reply = gate(Feature::Cmgf, command)) return *reply;
    if (command.form == Form::Read) return Reply{{"+CMGF: 0"}, "OK", {}};
    // Only PDU mode is simulated.
    if (command.form != Form::Set || Trim(command.args) != "0") return ErrorReply();
    return Reply{};
}

ModemBehaviour::Reply ModemBehaviour::onCpms(const Command& command, Clock::time_point) {
    if (command.form == Form::Test) {
        // The same list of names is given three times, once for each of the three memories that
        // the set form selects.
        std::string names;
        for (Memory offered : config_.memories)
            names += (names.empty() ? "\"" : ",\"") + std::string(MemoryName(offered)) + "\"";
        return Reply{{"+CPMS: (" + names + "),(" + names + "),(" + names + ")"}, "OK", {}};
    }
    if (command.form == Form::Read) {
        std::string line = "+CPMS: ";
        for (std::size_t i = 0; i < smsMemories_.size(); ++i) {
            const SmsMemory& selected = memory(smsMemories_[i]);
            line += (i ? ",\"" : "\"") + std::string(MemoryName(smsMemories_[i])) + "\"," +
                    std::to_string(selected.used()) + "," + std::to_string(selected.capacity());
        }
        return Reply{{line}, "OK", {}};
    }
    if (command.form != Form::Set) return ErrorReply();
    // TS 27.005 3.2.2: <mem1>[,<mem2>[,<mem3>]]; the ones not given stay.
    const std::vector<std::string> args = SplitArgs(command.args);
    // More than three names is an error. "AT+CPMS=" counts as one empty name and fails in the loop
    // below.
    if (args.size() > smsMemories_.size()) return CmsError(kCmsOperationNotAllowed);
    // Filled in completely before it is assigned, so an unknown second name does not leave the
    // first one changed.
    std::array<Memory, 3> chosen = smsMemories_;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::optional<Memory> parsed = ParseMemory(args[i]);
        if (!parsed || std::find(config_.memories.begin(), config_.memories.end(), *parsed) ==
                           config_.memories.end())
            return CmsError(kCmsOperationNotAllowed);
        chosen[i] = *parsed;
    }
    smsMemories_ = chosen;
    // The set form answers with figures only, without names: three memories that each hold 2 of 10
    // give "+CPMS: 2,10,2,10,2,10".
    std::vector<int> figures;
    for (Memory selected : smsMemories_) {
        figures.push_back(memory(selected).used());
        figures.push_back(memory(selected).capacity());
    }
    return Reply{{"+CPMS: " + JoinIntegers(figures)}, "OK", {}};
}

ModemBehaviour::Reply ModemBehaviour::onCpbs(const Command& command, Clock::time_point) {
    if (command.form == Form::Test) return Reply{{"+CPBS: (\"SM\",\"ME\")"}, "OK", {}};
    if (command.form == Form::Read) {
        const PhoneBook& selected = book();
        return Reply{{std::string("+CPBS: \"") + MemoryName(selectedBook_) + "\"," +
                      std::to_string(selected.entries.size()) + "," +
                      std::to_string(selected.total)},
                     "OK",
                     {}};
    }
    // A form other than set yields nullopt here and so shares the ERROR with an unknown name.
    const std::optional<Memory> parsed =
        command.form == Form::Set ? ParseMemory(command.args) : std::nullopt;
    if (!parsed) return ErrorReply();
    selectedBook_ = *parsed;
    return Reply{};
}

ModemBehaviour::Reply ModemBehaviour::onCpbr(const Command& command, Clock::time_point) {
    const PhoneBook& selected = book();
    if (command.form == Form::Test)
        return Reply{{"+CPBR: (1-" + std::to_string(selected.total) + ")," +
                      std::to_string(selected.numberLength) + "," +
                      std::to_string(selected.textLength)},
                     "OK",
                     {}};
    if (command.form != Form::Set) return ErrorReply();
    const std::vector<std::string> args = SplitArgs(command.args);
    const std::optional<int> first = ToInt(args[0]);
    // A single position is treated as a range of one: AT+CPBR=5 means 5 to 5.
    const std::optional<int> last = args.size() > 1 ? ToInt(args[1]) : first;
    if (args.size() > 2 || !first || !last || *first < 1 || *last < *first ||
        *last > selected.total)
        return CmeError(kCmeInvalidIndex);
    Reply reply;
    // lower_bound() goes to the first entry at or after the start, so gaps in the phone book cost
    // nothing and the lines come in rising order.
    for (auto it = selected.entries.lower_bound(*first);
         it != selected.entries.end() && it->first <= *last; ++it) {
        const Contact& contact = it->second;
        reply.lines.push_back("+CPBR: " + std::to_string(it->first) + ",\"" + contact.number +
                              "\"," + std::to_string(NumberType(contact.number)) + ",\"" +
                              Ucs2Hex(contact.name) + "\"");
    }
    // Asking for one empty position is an error, but a range without entries succeeds with no
    // lines.
    if (reply.lines.empty() && *first == *last) return CmeError(kCmeNotFound);
    return reply;
}

ModemBehaviour::Reply ModemBehaviour::onCmgl(const Command& command, Clock::time_point) {
    if (command.form == Form::Test) return Reply{{"+CMGL: (0-4)"}, "OK", {}};
    if (command.form == Form::Read) return ErrorReply();
    // Without a value the list is of received unread messages (TS 27.005 3.4.2).
    const std::optional<int> wanted = command.form == Form::Exec ? 0 : ToInt(command.args);
    if (!wanted || *wanted < 0 || *wanted > 4) return CmsError(kCmsOperationNotAllowed);
    SmsMemory& listed = memory(smsMemories_[0]);
    Reply reply;
    for (const StoredSms& sms : listed.all()) {
        // The value 4 lists everything; lower values are compared with the number of the message's
        // status.
        if (*wanted != 4 && static_cast<int>(sms.status) != *wanted) continue;
        // The lines are made before the status changes below, so the list shows a message as
        // unread the one time it reports it. A second AT+CMGL=0 no longer includes it.
        for (std::string& line : entryLines(smsMemories_[0], sms, true))
            reply.lines.push_back(std::move(line));
        if (sms.status == SmsStatus::ReceivedUnread)
            listed.find(sms.index)->status = SmsStatus::ReceivedRead;
    }
    return reply;
}

ModemBehaviour::Reply ModemBehaviour::onCmgr(const Command& command, Clock::time_point) {
    if (command.form == Form::Test) return Reply{};
    if (command.form != Form::Set) return ErrorReply();
    const std::optional<int> index = ToInt(command.args);
    // An argument that is not a number and an index without a message both end as a null pointer
    // and get the same error.
    StoredSms* sms = index ? memory(smsMemories_[0]).find(*index) : nullptr;
    if (!sms) return CmsError(kCmsInvalidIndex);
    // Built before the message is marked as read, so the reply carries the old status.
    Reply reply{entryLines(smsMemories_[0], *sms, false), "OK", {}};
    if (sms->status == SmsStatus::ReceivedUnread) sms->status = SmsStatus::ReceivedRead;
    return reply;
}

std::vector<std::string> ModemBehaviour::entryLines(Memory where, const StoredSms& sms,
                                                    bool listing) {
    // The field between status and length, written with its trailing comma. For a message of
    // status 1 and length 23 the header reads "1,,23" when empty, "1,23" when absent and "1,"",23"
    // otherwise.
    const char* alpha = config_.alphaField == AlphaField::Empty    ? ","
                        : config_.alphaField == AlphaField::Absent ? ""
                                                                   : "\"\",";
    const std::string header = (listing ? "+CMGL: " + std::to_string(sms.index) + "," : "+CMGR: ") +
                               std::to_string(static_cast<int>(sms.status)) + "," + alpha;
    const std::string length = std::to_string(TpduLength(sms.pdu).value_or(0));
    EntryFault fault = EntryFault::None;
    if (auto it = faults_.find({where, sms.index}); it != faults_.end()) {
        fault = it->second.fault;
        // A fault set for one use ends with the first listing or reading that meets it; the next
        // one shows the entry intact.
        if (it->second.once) faults_.erase(it);
    }
    switch (fault) {
    case EntryFault::LostPdu:
        return {header + length};
    case EntryFault::EmptySlot:
        return {header + "0"};
    case EntryFault::NotHex:
        // Bytes garbled on the wire: the line's length is right, its text is not hex.
        return {header + length,
                sms.pdu.substr(0, sms.pdu.size() / 2) + "~?" +
                    sms.pdu.substr(std::min(sms.pdu.size(), sms.pdu.size() / 2 + 2))};
    case EntryFault::None:
        break;
    }
    return {header + length, sms.pdu};
}

bool ModemBehaviour::setEntryFault(Memory which, int index, EntryFault fault, bool once) {
    // A fault can be set only on an occupied slot. Setting None removes one, and setting another
    // replaces the earlier one.
    if (memory(which).find(index) == nullptr) return false;
    if (fault == EntryFault::None)
        faults_.erase({which, index});
    else
        faults_[{which, index}] = FaultRule{fault, once};
    return true;
}

ModemBehaviour::Reply ModemBehaviour::onCmgd(const Command& command, Clock::time_point) {
    SmsMemory& selected = memory(smsMemories_[0]);
    if (command.form == Form::Test) {
        std::vector<int> indexes;
        for (const StoredSms& sms : selected.all())
            indexes.push_back(sms.index);
        return Reply{{"+CMGD: (" + JoinIntegers(indexes) + "),(0-4)"}, "OK", {}};
    }
    if (command.form != Form::Set) return ErrorReply();
    const std::vector<std::string> args = SplitArgs(command.args);
    const std::optional<int> index = ToInt(args[0]);
    // A missing flag means 0, delete one message. An empty one, as in "AT+CMGD=1,", is an error.
    const std::optional<int> flag = args.size() > 1 ? ToInt(args[1]) : 0;
    if (args.size() > 2 || !flag || *flag < 0 || *flag > 4)
        return CmsError(kCmsOperationNotAllowed);
    // Has to be read before anything is erased, so that smsFullChange() can notice that a full
    // memory has room again.
    const bool wasFull = selected.used() >= selected.capacity();
    // A deleted slot takes its fault with it.
    const auto forgetFaults = [&] {
        // Must run after the erasing, since it finds deleted slots by their no longer being there.
        // Without it, a later message stored under the same index would inherit the fault.
        std::erase_if(faults_, [&](const auto& entry) {
            return entry.first.first == smsMemories_[0] &&
                   selected.find(entry.first.second) == nullptr;
        });
    };
    if (*flag != 0) {
        // With a flag other than 0 the index is ignored, even an invalid one, so it is not checked
        // before this point.
        selected.eraseByFlag(*flag);
        forgetFaults();
        return Reply{{}, "OK", smsFullChange(wasFull, smsMemories_[0])};
    }
    // An index outside the memory is an error, while the result does not depend on whether a valid
    // slot held a message.
    if (!index || !selected.validIndex(*index)) return CmsError(kCmsInvalidIndex);
    selected.erase(*index);
    forgetFaults();
    return Reply{{}, "OK", smsFullChange(wasFull, smsMemories_[0])};
}

// Commands whose set form is handled elsewhere (AT+CMGS=n starts a send).
ModemBehaviour::Reply ModemBehaviour::onTestOnly(const Command& command, Clock::time_point) {
    return command.form == Form::Test ? Reply{} : ErrorReply();
}

ModemBehaviour::Reply ModemBehaviour::onAcceptAny(const Command&, Clock::time_point) {
    return Reply{};
}

ModemBehaviour::Reply ModemBehaviour::onNetworkInfo(const Command& command, Clock::time_point) {
    // The other forms are accepted without any effect: a service centre or operator that is set
    // this way is not stored.
    if (command.form != Form::Read) return Reply{};
    if (command.name == "+CREG")
        return Reply{{"+CREG: 0," + std::to_string(static_cast<int>(registration()))}, "OK", {}};
    if (command.name == "+COPS") return Reply{{"+COPS: 0,0,\"CelloNet\""}, "OK", {}};
    return Reply{{"+CSCA: \"" + config_.serviceCentre + "\"," +
                  std::to_string(NumberType(config_.serviceCentre))},
                 "OK",
                 {}};
}

// TS 27.007 8.3: the lock, or a PIN (or PUK and a new PIN) to open it.
ModemBehaviour::Reply ModemBehaviour::onCpin(const Command& command, Clock::time_point now) {
    if (command.form == Form::Test) return Reply{};
    if (command.form == Form::Read)
        return Reply{{std::string("+CPIN: ") + sim_.lockText()}, "OK", {}};
    if (command.form != Form::Set) return ErrorReply();
    // An open SIM needs no code, so entering one is refused before any attempt is counted.
    if (!sim_.locked()) return CmeError(kCmeNotAllowed);
    // The code as typed (a PUK or PIN may hold letters in its own case).
    const std::vector<std::string> typed =
        SplitArgs(std::string_view(command.line).substr(command.line.find('=') + 1));
    if (typed.size() > 2) return ErrorReply();
    const std::string code = Unquoted(typed[0]);
    const std::string newPin = typed.size() > 1 ? Unquoted(typed[1]) : std::string();
    // The attempts left and the lock are kept by sim_, so the note and the answer below are made
    // after this call and show the new state.
    if (sim_.enter(code, newPin)) {
        note("SIM unlocked", now);
        return Reply{};
    }
    note(std::string("wrong code, now ") + sim_.lockText() + ", PIN attempts " +
             std::to_string(sim_.pinAttemptsLeft()) + ", PUK attempts " +
             std::to_string(sim_.pukAttemptsLeft()),
         now);
    return CmeError(kCmeIncorrectPassword);
}

// TS 27.007 8.65: attempts left, all codes or those the pattern names.
ModemBehaviour::Reply ModemBehaviour::onCpinr(const Command& command, Clock::time_point) {
    if (command.form == Form::Test) return Reply{};
    if (command.form == Form::Read) return ErrorReply();
    // An empty pattern, which the form without arguments also gives, selects all rows.
    const std::string wanted = command.form == Form::Set ? Unquoted(command.args) : std::string();
    Reply reply;
    const std::pair<const char*, std::string> rows[] = {
        {"SIM PIN",
         std::to_string(sim_.pinAttemptsLeft()) + "," + std::to_string(SimCard::kPinAttempts)},
        {"SIM PUK",
         std::to_string(sim_.pukAttemptsLeft()) + "," + std::to_string(SimCard::kPukAttempts)}};
    for (const auto& [name, figures] : rows) {
        // The text before "*" has to be the start of the name: "SIM*" selects both rows. Without a
        // star the whole name must match, so "SIM PIN" selects one row and "SIM" none. Anything
        // after the star is ignored.
        const std::string_view prefix = std::string_view(wanted).substr(0, wanted.find('*'));
        if (!wanted.empty() && std::string_view(name).substr(0, prefix.size()) != prefix) continue;
        if (!wanted.empty() && wanted.find('*') == std::string::npos && wanted != name) continue;
        reply.lines.push_back(std::string("+CPINR: ") + name + "," + figures);
    }
    return reply;
}

ModemBehaviour::Reply ModemBehaviour::onCscs(const Command& command, Clock::time_point) {
    if (command.form == Form::Test) return Reply{{"+CSCS: (\"GSM\",\"IRA\",\"UCS2\")"}, "OK", {}};
    if (command.form == Form::Read) return Reply{{"+CSCS: \"" + charset_ + "\""}, "OK", {}};
    if (command.form != Form::Set) return ErrorReply();
    const std::string chosen = Unquoted(command.args);
    // Checked against the same three names as in the test form, so charset_ holds one of them
    // after any change made here. UssdText() depends on the exact spelling.
    if (chosen != "GSM" && chosen != "IRA" && chosen != "UCS2") return CmeError(kCmeNotAllowed);
    charset_ = chosen;
    return Reply{};
}

// TS 27.007 7.15: AT+CUSD=1,"<code>"[,<dcs>] is answered OK at once; the
// network's answer comes later as "+CUSD: 0,"<text>",15" in the character
// set selected by AT+CSCS (the code itself is read in it too, but codes are
// digits, "*" and "#", the same in all).
// TS 27.007 7.9: AT+CRC=1 rings as "+CRING: <type>".
ModemBehaviour::Reply ModemBehaviour::onCrc(const Command& command, Clock::time_point) {
    if (command.form == Form::Test) return Reply{{"+CRC: (0,1)"}, "OK", {}};
    if (command.form == Form::Read) return Reply{{"+CRC: " + std::to_string(crc_)}, "OK", {}};
    std::vector<int> value{crc_};
    // Forms other than set end here with ERROR, as the test and read forms were answered above.
    if (command.form != Form::Set || !SetIntegers(command.args, value, {1})) return ErrorReply();
    crc_ = value[0];
    return Reply{};
}

ModemBehaviour::Reply ModemBehaviour::onCusd(const Command& command, Clock::time_point now) {
    if (command.form == Form::Test) return Reply{{"+CUSD: (0-2)"}, "OK", {}};
    if (command.form == Form::Read) return Reply{{"+CUSD: 1"}, "OK", {}};
    if (command.form != Form::Set) return ErrorReply();
    const std::vector<std::string> args = SplitArgs(command.args);
    // The first argument only has to be a number; its value makes no difference here. The optional
    // third one is accepted unread.
    if (args.size() < 2 || args.size() > 3 || !ToInt(args[0])) return ErrorReply();
    const std::string code = Unquoted(args[1]);
    if (code.empty() || code.find_first_not_of("0123456789*#") != std::string::npos)
        return ErrorReply();
    note("USSD " + code, now);
    // The text is encoded now, so changing the character set before the answer arrives has no
    // effect on it. Without a configured answer the network reports "+CUSD: 4".
    const std::string answer =
        config_.ussdAnswer.empty()
            ? std::string("+CUSD: 4")
            : "+CUSD: 0,\"" + UssdText(config_.ussdAnswer, charset_) + "\",15";
    // Several requests may be pending at once, each with its own timer, and the modem keeps taking
    // commands meanwhile.
    schedule(now + config_.ussdDelay,
             [this, answer](Clock::time_point at) { emitUrc(answer, at); });
    return Reply{};
}

} // namespace celloblip::modemsim
