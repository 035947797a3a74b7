/*
 * Text helpers that share no state: splitting, joining, trimming, searching and number parsing.
 * SplitFields returns views that live only as long as the caller's text, while SplitLines and the
 * trimming functions return copies.
 */
#include "text_lines.h"

#include <charconv>

namespace celloblip {

std::vector<std::string> SplitLines(std::string_view text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c != '\r' && c != '\n') continue;
        lines.emplace_back(text.substr(start, i - start));
        // Skips the LF of a CR LF, which would otherwise add an empty line: "a\r\n\r\nb" gives
        // "a", "" and "b".
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.emplace_back(text.substr(start));
    return lines;
}

std::vector<std::string_view> SplitFields(std::string_view text, char separator) {
    std::vector<std::string_view> fields;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string_view::npos;
         at = text.find(separator, start)) {
        fields.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    // Runs even when no separator was found, so an empty text gives one empty field and "a," gives
    // two fields.
    fields.push_back(text.substr(start));
    return fields;
}

std::string JoinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines) {
        out += line;
        out += "\r\n";
    }
    return out;
}

namespace {
bool IsBlank(char c) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and count as
    // blank.
    return static_cast<unsigned char>(c) <= ' ';
}
} // namespace

std::string Trim(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && IsBlank(text[b]))
        ++b;
    while (e > b && IsBlank(text[e - 1]))
        --e;
    return std::string(text.substr(b, e - b));
}

std::string TrimRight(std::string_view text) {
    std::size_t e = text.size();
    while (e > 0 && IsBlank(text[e - 1]))
        --e;
    return std::string(text.substr(0, e));
}

bool Contains(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

bool StartsWith(std::string_view text, std::string_view prefix) {
    // substr stops at the end of the text, so a text shorter than the prefix compares unequal.
    return text.substr(0, prefix.size()) == prefix;
}

int ToIntDef(std::string_view text, int fallback) {
    // from_chars accepts a minus sign but no plus.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return fallback;
    int value = 0;
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Overflow sets err and trailing characters leave `end` short, so "99999999999" and "12 " both
    // give the fallback.
    if (err != std::errc() || end != text.data() + text.size()) return fallback;
    return value;
}

} // namespace celloblip
