/*
 * Turns the text answer of a list script into SMS handed to devices. HandleSmsList strips the
 * answer, updates the error count and runs a ListAnswerTake over the body in one go; a caller can
 * also own the ListAnswerTake and call TakeSlice until it returns false. Each line goes through
 * HandleListLine, which checks it against the caller's SeenSmsIdSet and hands a new SMS by way of
 * the host to SendListedSMS. An id is remembered before its SMS is dispatched, so the same id is
 * not dispatched again while it stays in the set.
 */
#include "sms_list_protocol.h"

#include "cp1250.h"
#include "utf8_text.h"

#include <algorithm>
#include <charconv>
#include <exception>

namespace celloblip {

namespace {

constexpr std::string_view kErrorAnswer = "error";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
// A line with this device is logged and its id remembered, but nothing is sent.
constexpr int kNoDevice = -1;
constexpr int kLastDevice = 3;
// id;device;flash;Polish letters;number;text
constexpr std::size_t kFieldCount = 6;

// Folds A to Z only, so code page 1250 letters above 0x7F compare byte for byte, whatever the
// locale.
char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Lines are logged as "SMS(" + position + ") >>> " ...
std::string LogPrefix(std::size_t position) {
    return "SMS(" + std::to_string(position) + ") >>> ";
}

// A line the gateway cannot use is named once, with what the script's author
// has to fix; its id is not remembered, so a corrected line is still sent.
void ReportUnusable(std::string_view line, std::size_t position, std::string_view reason,
                    SeenSmsIdSet& seenIds, SmsListHost& host) {
    // The key is the line's text without its position, so a bad line that moves within the list
    // stays silent.
    if (!seenIds.FirstUnusable(line)) return;
    host.AppendListLog(LogPrefix(position) + std::string(line) +
                       Utf8ToCp1250(" ---> wiersz pominięty: ") + std::string(reason) +
                       Utf8ToCp1250("; popraw skrypt listy"));
}

// One line of a list answer; `position` counts from 1 over every line. True
// when it was a new id, taken.
bool HandleListLine(std::string_view rawLine, std::size_t position, bool utf8,
                    SeenSmsIdSet& seenIds, SmsListHost& host) {
    // A blank line has already used up a position, which keeps the logged numbers equal to the
    // line numbers of the answer.
    if (TrimBlanks(rawLine).empty()) return false;
    // The fields are found in the line as it came (';' and blanks are the
    // same bytes in both encodings); the call log and the number take code
    // page 1250, the text also goes on whole in 16 bits.
    const std::string shown = utf8 ? Utf8ToCp1250(rawLine) : std::string();
    // `shown` owns the converted bytes that `line`, `id` and the other fields point into, so it
    // has to live until the function ends.
    const std::string_view line = utf8 ? std::string_view(shown) : rawLine;
    std::string_view rawRest = rawLine;
    // Drops id, device, flash, letters and number. The text keeps its own semicolons:
    // "7;1;0;1;600;a;b" leaves "a;b".
    for (int skipped = 0; skipped < 5; ++skipped)
        SplitListField(rawRest);
    std::string_view rest = line;
    const std::string_view id = SplitListField(rest);
    // The value serves only the checks; the set works with the text. An id above 2147483647 does
    // not fit and is reported as not being a number.
    const auto idValue = ListFieldInteger(id);
    if (!idValue) {
        ReportUnusable(line, position, Utf8ToCp1250("id nie jest liczbą"), seenIds, host);
        return false;
    }
    // -1: the script's own "nothing to send" line.
    if (*idValue == -1) return false;
    // SplitListField gives an empty field both for a missing and for an empty one, so the
    // separators are counted. "7;1;0;1;600" has four and is refused; more than five are fine, as
    // the extra ones belong to the text.
    if (static_cast<std::size_t>(std::count(line.begin(), line.end(), ';')) < kFieldCount - 1) {
        ReportUnusable(line, position,
                       Utf8ToCp1250("za mało pól (id;modem;flash;polskie znaki;numer;tekst)"),
                       seenIds, host);
        return false;
    }
    const std::string_view deviceField = SplitListField(rest);
    const auto device = ListFieldInteger(deviceField);
    if (!device || *device < kNoDevice || *device > kLastDevice) {
        ReportUnusable(line, position,
                       "modem " + std::string(deviceField) + Utf8ToCp1250(" poza zakresem -1..3"),
                       seenIds, host);
        return false;
    }
    // Anything but exactly "1" means no, "01" and "true" included.
    const bool flash = SplitListField(rest) == "1";
    const bool polishLetters = SplitListField(rest) == "1";
    const std::string number(SplitListField(rest));
    const std::string text(rest);
    const std::u16string text16 = utf8 ? Utf8ToUtf16(rawRest) : std::u16string();
    // The same cleaning as in SendListedSMS, which returns silently on an empty number or text.
    // Checking here, before the id is remembered, gets such a line reported.
    if (TrimControls(CleanListNumber(number)).empty() || TrimControls(text).empty()) {
        ReportUnusable(line, position, Utf8ToCp1250("pusty numer lub tekst"), seenIds, host);
        return false;
    }

    if (seenIds.Contains(id)) {
        if (seenIds.FirstRepeat(id))
            host.AppendListLog(LogPrefix(position) + "*** ID ERROR ***" + std::string(line));
        return false;
    }
    host.AppendListLog(LogPrefix(position) + std::string(line));
    // Has to precede KeepNewListedSms, which is given the set with this id already in it as the
    // newest.
    seenIds.Remember(id);
    // On disk with the device's parts: a crash loses neither, and a restart
    // never sends it twice.
    host.KeepNewListedSms(seenIds, [&] {
        // The lambda captures locals by reference, so a host has to run it before KeepNewListedSms
        // returns, not store it.
        if (*device != kNoDevice)
            SendListedSMS(host, *device, number, text, polishLetters, flash, std::string(id),
                          text16);
    });
    // A line for device -1 counts as taken too, and so uses up one of the caller's `maxNew`.
    return true;
}

} // namespace

// The views point into `answer`, which has to outlive them. Empty lines in the middle stay:
// "a\r\n\r\nb" gives "a", "" and "b".
std::vector<std::string_view> SplitListLines(std::string_view answer) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        if (answer[i] != '\r' && answer[i] != '\n') continue;
        lines.push_back(answer.substr(start, i - start));
        if (answer[i] == '\r' && i + 1 < answer.size() && answer[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < answer.size()) lines.push_back(answer.substr(start));
    return lines;
}

// From " 7 ; 1;x" it returns "7" and leaves "1;x". Once `rest` is empty, further calls keep
// returning empty fields.
std::string_view SplitListField(std::string_view& rest) {
    const std::size_t separator = rest.find(';');
    if (separator == std::string_view::npos) {
        const std::string_view field = TrimBlanks(rest);
        rest = {};
        return field;
    }
    const std::string_view field = TrimBlanks(rest.substr(0, separator));
    rest = TrimBlanks(rest.substr(separator + 1));
    return field;
}

std::optional<std::int32_t> ListFieldInteger(std::string_view field) {
    // A sign, then decimal digits only: no blanks, no hex, nothing after.
    const bool plus = !field.empty() && field.front() == '+';
    if (plus) field.remove_prefix(1);
    // from_chars reads a minus but no plus, hence the plus is removed by hand; without this test
    // "+-5" would pass as -5.
    if (field.empty() || (plus && field.front() == '-')) return std::nullopt;
    std::int32_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // Overflow sets `error`, while "12x" parses as 12 and is caught only by `end` stopping short.
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

std::string CleanListNumber(std::string_view number) {
    std::string clean;
    clean.reserve(number.size());
    for (const char c : number) {
        switch (c) {
        case ' ':
        case '\t':
        case '-':
        case '.':
        case '/':
        case '(':
        case ')':
        case '[':
        case ']':
            break;
        default:
            clean += c;
        }
    }
    // Done after the separators are gone, so "(00) 48-600" becomes "0048600" and then "+48600".
    if (clean.rfind("00", 0) == 0) clean.replace(0, 2, "+");
    return clean;
}

// The map takes two ids as equal when neither sorts before the other, so this order alone makes
// "Ab" and "aB" one id.
bool SeenSmsIdSet::CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        return LowerAscii(x) < LowerAscii(y);
    });
}

bool SeenSmsIdSet::Contains(std::string_view id) const {
    return ids_.find(id) != ids_.end();
}

// Keeps `ids_` and `order_` holding the same ids. A known id keeps its old place in the order; it
// does not become the newest.
void SeenSmsIdSet::Remember(std::string_view id) {
    if (id.empty() || Contains(id)) return;
    while (ids_.size() >= kMaxIds) {
        // The map entry goes first because its key is read from the front of `order_`.
        ids_.erase(order_.front());
        order_.pop_front();
    }
    ids_.emplace(std::string(id), false);
    order_.emplace_back(id);
}

// False for an unknown id as well. The flag is not part of ToText, so after a reload a repeat is
// reported once more.
bool SeenSmsIdSet::FirstRepeat(std::string_view id) {
    const auto it = ids_.find(id);
    if (it == ids_.end() || it->second) return false;
    it->second = true;
    return true;
}

// Compares whole lines, letter case included. When the memory is full the oldest line is
// forgotten, and would be reported again.
bool SeenSmsIdSet::FirstUnusable(std::string_view line) {
    if (reportedLines_.find(line) != reportedLines_.end()) return false;
    if (reportedLines_.size() >= kMaxReportedLines) {
        reportedLines_.erase(reportedOrder_.front());
        reportedOrder_.pop_front();
    }
    reportedLines_.emplace(line);
    reportedOrder_.emplace_back(line);
    return true;
}

// Written from `order_`, not from the sorted map, so that FromText restores which ids are dropped
// first.
std::string SeenSmsIdSet::ToText() const {
    std::string text;
    for (const std::string& id : order_)
        text += id + '\n';
    return text;
}

SeenSmsIdSet SeenSmsIdSet::FromText(std::string_view text) {
    SeenSmsIdSet set;
    for (const std::string_view line : SplitListLines(text))
        set.Remember(TrimBlanks(line));
    return set;
}

// True only on the step from 2 to 3 errors; the fourth finds the polling slowed already and
// returns false.
bool ListPollErrorCount::Add() {
    const bool wasSlowed = Slowed();
    if (count_ < kCap) ++count_;
    return !wasSlowed && Slowed();
}

bool ListPollErrorCount::Reset() {
    const bool wasSlowed = Slowed();
    count_ = 0;
    return wasSlowed;
}

void SendListedSMS(SmsListHost& host, int device, const std::string& number,
                   const std::string& text, bool polishLetters, bool flash, const std::string& id,
                   const std::u16string& text16) {
    if (device < 0 || device > kLastDevice) return;
    // Controls around the number go after the cleaning too: "\x01-\x01" is
    // no number.
    const std::string clean(TrimControls(CleanListNumber(number)));
    // The trimmed text is only tested; the SMS carries it untrimmed.
    if (clean.empty() || TrimControls(text).empty()) return;
    // Device 0 is replaced by a real one here, so the checks that follow treat it like a device
    // named in the list.
    if (device == 0) {
        device = host.DeviceForAny();
        if (device < 1 || device > kLastDevice) {
            host.WaitForDevice(ListedSms{clean, text, polishLetters, flash, id, text16});
            return;
        }
    }
    const ListedSms sms{clean, text, polishLetters, flash, id, text16};
    // Its id is remembered already: it would never be sent, and never heard of.
    if (!host.DeviceActive(device)) {
        host.RefuseListedSms(device, sms,
                             Utf8ToCp1250("modem wyłączony; włącz go i dodaj SMS do listy z "
                                          "nowym id"));
        return;
    }
    host.SendThroughDevice(device, sms);
}

bool ListPollDue(bool anyDeviceConnected) {
    return anyDeviceConnected;
}

std::string_view ListAnswerBody(std::string_view answer) {
    // The mark has to go before the trimming, which would stop at its first byte, 0xEF, and leave
    // blanks after it in place.
    if (answer.substr(0, kByteOrderMark.size()) == kByteOrderMark)
        answer.remove_prefix(kByteOrderMark.size());
    return TrimControls(answer);
}

// The match is exact: "Error" or an empty body counts as a good answer and resets the errors.
ListPollChange CountListAnswer(std::string_view body, ListPollErrorCount& errors) {
    if (body == kErrorAnswer) return errors.Add() ? ListPollChange::Slowed : ListPollChange::None;
    return errors.Reset() ? ListPollChange::Back : ListPollChange::None;
}

ListAnswerTake::ListAnswerTake(std::string body, bool utf8, std::size_t maxNew)
    : body_(std::move(body)), utf8_(utf8), maxNew_(maxNew) {
    done_ = body_.empty();
}

// The offset, position and count live in members, so a later call resumes at the next line. Since
// the clock is read after a batch, a call with a passed deadline still handles up to 32 lines.
bool ListAnswerTake::TakeSlice(SeenSmsIdSet& seenIds, SmsListHost& host,
                               Clock::time_point deadline) {
    // The clock is read once per this many lines: a line costs microseconds.
    constexpr std::size_t kLinesPerLook = 32;
    const std::string_view body = body_;
    try {
        while (!done_) {
            for (std::size_t i = 0; i < kLinesPerLook && !done_; ++i) {
                // Tested before a line is read, so an answer that ends with its `maxNew`-th new id
                // is not marked as stopped at the limit.
                if (newTaken_ >= maxNew_) {
                    stoppedAtLimit_ = true;
                    done_ = true;
                    break;
                }
                // The same line ends as SplitListLines: CR, LF or CR LF.
                const std::size_t end = body.find_first_of("\r\n", offset_);
                const std::string_view line =
                    body.substr(offset_, end == std::string_view::npos ? end : end - offset_);
                // Moved past the line before it is handled, so an exception leaves the offset
                // behind the failing line.
                offset_ = end == std::string_view::npos ? body.size() : end + 1;
                if (end != std::string_view::npos && body[end] == '\r' && offset_ < body.size() &&
                    body[offset_] == '\n')
                    ++offset_;
                if (HandleListLine(line, ++position_, utf8_, seenIds, host)) ++newTaken_;
                done_ = offset_ >= body.size();
            }
            if (Clock::now() >= deadline) break;
        }
    } catch (const std::exception&) {
        // A failing device call ends this answer; the next poll goes on.
        done_ = true;
    }
    return !done_;
}

ListPollChange HandleSmsList(std::string_view answer, SeenSmsIdSet& seenIds,
                             ListPollErrorCount& errors, SmsListHost& host, bool utf8) {
    const std::string_view body = ListAnswerBody(answer);
    const ListPollChange change = CountListAnswer(body, errors);
    if (body == kErrorAnswer) return change;
    ListAnswerTake take{std::string(body), utf8};
    // This deadline is never reached, so a single call works through the whole body.
    take.TakeSlice(seenIds, host, ListAnswerTake::Clock::time_point::max());
    return change;
}

} // namespace celloblip
