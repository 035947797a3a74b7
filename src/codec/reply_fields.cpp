/*
 * Splits modem replies into fields and turns two of them into a signal percentage and a battery
 * text. NextReplyField consumes its input one field at a time; ReplyField repeats that on a
 * private copy until it reaches the wanted index. The interpreters first cut the prefix with
 * ValueText and then ask for fields by number.
 */
#include "reply_fields.h"

#include "codec_errors.h"
#include "cp1250.h"

#include <charconv>
#include <cmath>

namespace celloblip {

namespace {

constexpr char16_t kQuote = u'"';
constexpr char16_t kSpace = u' ';

std::u16string_view TrimSpaces(std::u16string_view text) {
    const size_t first = text.find_first_not_of(kSpace);
    if (first == std::u16string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

bool IsOnlySpaces(std::u16string_view text) {
    return text.find_first_not_of(kSpace) == std::u16string_view::npos;
}

// Erases everything up to and including the separator at or after `from`.
void DropThroughSeparator(std::u16string& s, size_t from, char16_t separator) {
    const size_t sep = s.find(separator, from);
    s.erase(0, sep == std::u16string::npos ? s.size() : sep + 1);
}

// The reply text after its prefix and one separator: from the seventh
// character on, when the prefix occurs anywhere in it.
std::u16string ValueText(std::string_view reply, std::string_view prefix) {
    // The prefixes used here have four characters, so with colon and space the value starts at
    // index 6: "+CSQ: 17,0" gives "17,0".
    if (reply.find(prefix) == std::string_view::npos || reply.size() < 7) return {};
    return Cp1250ToUtf16(reply.substr(6));
}

int ToIntOrZero(std::u16string_view field) {
    const std::string text = Utf16ToCp1250(field);
    const char* first = text.data();
    const char* last = first + text.size();
    // from_chars does not accept a leading plus sign.
    if (first != last && *first == '+') ++first;
    int value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    // The whole field must be a number in range; "17x" or an overflow gives 0.
    return ec == std::errc() && end == last ? value : 0;
}

} // namespace

std::u16string NextReplyField(std::u16string& s, char16_t separator) {
    if (s.empty()) return {};
    size_t i = s.find_first_not_of(kSpace);
    // Text of spaces alone is handled as a plain field that trims to nothing.
    if (i == std::u16string::npos) i = s.size() - 1;

    if (s[i] != kQuote) {
        const size_t sep = s.find(separator, i);
        const size_t end = sep == std::u16string::npos ? s.size() : sep;
        std::u16string field(TrimSpaces(std::u16string_view(s).substr(i, end - i)));
        s.erase(0, sep == std::u16string::npos ? s.size() : sep + 1);
        return field;
    }

    // Quoted: a quote is kept until the next character shows whether it was
    // doubled (one quote in the field) or closing.
    std::u16string field;
    // Trace of "a""b",1: the first inner quote is stored and pending, the second clears pending,
    // and the quote after b is stored and proved closing by the comma. The field is then a"b plus
    // that closing quote.
    bool pendingQuote = false;
    size_t closing = std::u16string::npos;
    for (size_t j = i + 1; j < s.size(); ++j) {
        const char16_t c = s[j];
        if (c == kQuote) {
            if (pendingQuote) {
                pendingQuote = false;
            } else {
                field.push_back(c);
                pendingQuote = true;
            }
        } else if (pendingQuote) {
            closing = j - 1;
            break;
        } else {
            field.push_back(c);
        }
    }
    // A quote that ends the text has no following character to confirm it, so it is accepted here.
    if (closing == std::u16string::npos && pendingQuote) closing = s.size() - 1;
    if (closing == std::u16string::npos) throw AbortError();
    // Removes the closing quote, which was stored before it was known to close the field.
    field.pop_back();
    // Searching after the closing quote skips separators inside the quotes and discards stray text
    // before the next one.
    DropThroughSeparator(s, closing + 1, separator);
    return field;
}

std::u16string ReplyField(std::u16string_view text, int n) {
    std::u16string rest(text);
    // Each pass shortens rest, so a large n ends at the blank check.
    for (int k = 0;; ++k) {
        if (IsOnlySpaces(rest)) return {};
        std::u16string field = NextReplyField(rest, u',');
        if (k >= n) return field;
    }
}

int SignalPercent(std::string_view reply) {
    int r = ToIntOrZero(ReplyField(ValueText(reply, "+CSQ"), 0));
    if (r == 99) return 0; // not known or not detectable
    if (r > 90) r = 1;
    double x = r;
    // The factor depends on the range: 17 gives 85, 21 gives 105 and is capped at 100, and 11
    // gives 60.5, which rounds to 60.
    if (r < 9)
        x *= 3;
    else if (r <= 10)
        x *= 4;
    else if (r <= 12)
        x *= 5.5;
    else if (r <= 14)
        x *= 6;
    else
        x *= 5;
    if (x > 100) x = 100;
    if (x < 1) x = 0;
    return static_cast<int>(std::nearbyint(x)); // halves to even
}

std::string BatteryReply(std::string_view reply) {
    // Without this test a missing prefix would produce a lone comma.
    if (reply.find("+CBC") == std::string_view::npos) return "0,0";
    const std::u16string value = ValueText(reply, "+CBC");
    return Utf16ToCp1250(ReplyField(value, 0)) + "," + Utf16ToCp1250(ReplyField(value, 1));
}

} // namespace celloblip
