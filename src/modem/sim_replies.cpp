/*
 * Turns the text replies of a SIM and its modem into plain values, and checks PINs and USSD codes
 * before they go into a command. The parsers start with LineAfter, which finds the line carrying
 * the reply's prefix; where needed, Fields splits that line and Unquoted and Number read single
 * fields. These helpers return views into the caller's text, so that text must outlive them, while
 * the public parsers copy the strings they return. No state is kept between calls.
 */
#include "sim_replies.h"

#include "charsets.h"
#include "cp1250.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <vector>

namespace celloblip {
namespace {

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back())))
        text.remove_suffix(1);
    return text;
}

// The rest of the first line that starts with `prefix`, blanks trimmed.
std::optional<std::string_view> LineAfter(std::string_view reply, std::string_view prefix) {
    while (!reply.empty()) {
        const std::size_t end = reply.find_first_of("\r\n");
        const std::string_view line = Trimmed(reply.substr(0, end));
        if (line.starts_with(prefix)) return Trimmed(line.substr(prefix.size()));
        if (end == std::string_view::npos) break;
        // Only one character of a CR LF pair is dropped here; the other leaves an empty line,
        // which matches no prefix and is passed over.
        reply.remove_prefix(end + 1);
    }
    return std::nullopt;
}

// Comma-separated fields; commas inside quotes do not split; quotes kept.
std::vector<std::string_view> Fields(std::string_view text) {
    std::vector<std::string_view> fields;
    bool quoted = false;
    std::size_t start = 0;
    // The index runs one past the last character so that the final field is stored too. Empty text
    // therefore still gives one empty field, and ParseUssdResult relies on that when it reads
    // fields[0].
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i < text.size() && text[i] == '"') quoted = !quoted;
        if (i == text.size() || (text[i] == ',' && !quoted)) {
            fields.push_back(Trimmed(text.substr(start, i - start)));
            start = i + 1;
        }
    }
    return fields;
}

std::string_view Unquoted(std::string_view field) {
    if (field.size() >= 2 && field.front() == '"' && field.back() == '"')
        return field.substr(1, field.size() - 2);
    return field;
}

// The whole field must be a number: an empty field, "15x" or a value too large for int gives
// nothing.
std::optional<int> Number(std::string_view field) {
    field = Trimmed(field);
    int value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (field.empty() || error != std::errc() || end != field.data() + field.size())
        return std::nullopt;
    return value;
}

// True for empty text as well, so callers check the length themselves.
bool OnlyOf(std::string_view text, std::string_view allowed) {
    return text.find_first_not_of(allowed) == std::string_view::npos;
}

} // namespace

SimLock ParseSimLock(std::string_view reply) {
    const auto state = LineAfter(reply, "+CPIN:");
    if (!state) return SimLock::Other;
    const std::string_view code = Unquoted(*state);
    if (code == "READY") return SimLock::Ready;
    if (code == "SIM PIN") return SimLock::Pin;
    if (code == "SIM PUK") return SimLock::Puk;
    return SimLock::Other;
}

std::optional<int> ParsePinAttempts(std::string_view reply) {
    for (std::string_view rest = reply; const auto line = LineAfter(rest, "+CPINR:");) {
        const std::vector<std::string_view> fields = Fields(*line);
        // The comparison is exact, so a "SIM PIN2" line is passed over. Once the name matches, an
        // unreadable count returns nothing without trying "+QPINC:".
        if (fields.size() >= 2 && Unquoted(fields[0]) == "SIM PIN") return Number(fields[1]);
        // Later lines: look past this one.
        rest.remove_prefix(static_cast<std::size_t>(line->data() + line->size() - rest.data()));
    }
    if (const auto line = LineAfter(reply, "+QPINC:")) {
        const std::vector<std::string_view> fields = Fields(*line);
        if (fields.size() >= 2 && Unquoted(fields[0]) == "SC") return Number(fields[1]);
    }
    return std::nullopt;
}

std::optional<int> ParseIndicatorIndex(std::string_view reply, std::string_view name) {
    const auto list = LineAfter(reply, "+CIND:");
    if (!list) return std::nullopt;
    // Each indicator is ("<name>",(<range>)): count the top-level groups.
    int index = 0, depth = 0;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const char c = (*list)[i];
        // The depth rises at each opening parenthesis but only one at depth 0 starts an indicator.
        // In ("call",(0,1)),("service",(0,1)) the ranges are at depth 1, so "service" gives 2.
        if (c == '(' && depth++ == 0) {
            ++index;
            const std::string_view rest = Trimmed(list->substr(i + 1));
            const std::string quotedName = "\"" + std::string(name) + "\"";
            // The closing quote is part of the match, so "call" does not match "callheld".
            if (rest.starts_with(quotedName)) return index;
        } else if (c == ')' && depth > 0) {
            --depth;
        }
    }
    return std::nullopt;
}

bool IsValidPin(std::string_view pin) {
    return pin.size() >= 4 && pin.size() <= 8 && OnlyOf(pin, "0123456789");
}

bool IsValidUssdCode(std::string_view code) {
    return code.size() >= 2 && code.size() <= 40 && OnlyOf(code, "0123456789*#");
}

std::optional<UssdResult> ParseUssdResult(std::string_view line) {
    const auto rest = LineAfter(line, "+CUSD:");
    if (!rest) return std::nullopt;
    const std::vector<std::string_view> fields = Fields(*rest);
    UssdResult result;
    // A status that is no number rejects the whole line, while a missing or unreadable dcs only
    // leaves -1.
    const auto status = Number(fields[0]);
    if (!status) return std::nullopt;
    result.status = *status;
    if (fields.size() > 1) result.text = std::string(Unquoted(fields[1]));
    if (fields.size() > 2) result.dcs = Number(fields[2]).value_or(-1);
    return result;
}

std::u16string DecodeUssdText(std::string_view text, std::string_view charset) {
    // The names are compared exactly, in the upper case that ParseCharset returns.
    if (charset == "UCS2") return Ucs2HexDecode(text);
    if (charset == "GSM") return GsmDecodeText(text);
    return Cp1250ToUtf16(text);
}

std::string ParseCharset(std::string_view reply) {
    const auto rest = LineAfter(reply, "+CSCS:");
    if (!rest) return {};
    std::string charset(Unquoted(*rest));
    std::transform(charset.begin(), charset.end(), charset.begin(), [](char c) {
        return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    });
    return charset;
}

} // namespace celloblip
