/*
 * Parses the head of an HTTP/1.x request from a plain run of bytes, with no socket and no state
 * kept between calls. ReadRequestHead walks the bytes line by line: the first line with content
 * goes to ReadRequestLine, later ones are split into name and value, and an empty line ends the
 * head. A caller with too few bytes gets Incomplete and calls again with a longer run from the
 * same start.
 */
#include "http_request_head.h"

#include <algorithm>
#include <charconv>

namespace celloblip {

namespace {

constexpr std::string_view kBlanks = " \t";

std::string_view Trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(kBlanks) - first + 1);
}

// The lambda takes unsigned char because tolower is undefined for negative values, which bytes
// above 127 can be as plain char.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool IsToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return c > 32 && c < 127 &&
               std::string_view("()<>@,;:\\\"/[]?={}").find(static_cast<char>(c)) ==
                   std::string_view::npos;
    });
}

// "METHOD target HTTP/1.x"
bool ReadRequestLine(std::string_view line, HttpRequestHead& head) {
    // In "GET /a HTTP/1.1" the blanks are at 3 and 6, which leaves "/a" as the target. A second
    // blank in a row would land in the target and is refused below.
    const std::size_t first = line.find(' ');
    const std::size_t last = line.rfind(' ');
    if (first == std::string_view::npos || first == last) return false;
    head.method = line.substr(0, first);
    head.target = line.substr(first + 1, last - first - 1);
    const std::string_view version = line.substr(last + 1);
    if (!IsToken(head.method) || head.target.empty() ||
        head.target.find(' ') != std::string::npos || version.size() != 8 ||
        version.substr(0, 7) != "HTTP/1." || version[7] < '0' || version[7] > '9')
        return false;
    head.minorVersion = version[7] - '0';
    return true;
}

// A length given twice must say the same.
bool ReadLength(std::string_view value, HttpRequestHead& head, bool& seen) {
    std::uint64_t length = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
    // from_chars takes no plus sign and reports overflow, and the end check refuses leftovers, so
    // "+5", "5, 5" and "5x" all fail.
    if (value.empty() || error != std::errc() || end != value.data() + value.size()) return false;
    if (seen && length != head.contentLength) return false;
    head.contentLength = length;
    seen = true;
    return true;
}

} // namespace

std::string_view HttpRequestHead::Field(std::string_view lowerCaseName) const {
    for (const auto& [name, value] : fields)
        if (name == lowerCaseName) return value;
    return {};
}

// Without a "?" find gives npos and substr keeps the whole target. The view points into target and
// is valid no longer than it.
std::string_view HttpRequestHead::Path() const {
    const std::string_view whole = target;
    return whole.substr(0, whole.find('?'));
}

bool HttpRequestHead::WantsClose() const {
    if (minorVersion == 0) return true;
    // Searches inside the value, so a list such as "keep-alive, Close" counts too.
    for (const auto& [name, value] : fields)
        if (name == "connection" && Lower(value).find("close") != std::string::npos) return true;
    return false;
}

HeadReading ReadRequestHead(std::string_view bytes, std::size_t maxHeadBytes) {
    HeadReading reading;
    std::size_t offset = 0;
    bool requestLine = true;
    bool lengthSeen = false;
    while (true) {
        const std::size_t end = bytes.find('\n', offset);
        // end is an index, so a head of exactly maxHeadBytes still fits: with a limit of 100 its
        // last LF sits at 99.
        if (end == std::string_view::npos || end >= maxHeadBytes) {
            const bool beyond =
                (end == std::string_view::npos ? bytes.size() : end) >= maxHeadBytes;
            reading.state = beyond ? HeadReading::State::TooLarge : HeadReading::State::Incomplete;
            return reading;
        }
        std::string_view line = bytes.substr(offset, end - offset);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        offset = end + 1;
        if (requestLine) {
            // Blank lines before a request are allowed (RFC 9112 2.2).
            if (line.empty()) continue;
            if (!ReadRequestLine(line, reading.head)) break;
            requestLine = false;
            continue;
        }
        if (line.empty()) {
            reading.state = HeadReading::State::Complete;
            // Skipped blank lines are counted in, so the caller can cut this many bytes and find
            // the body next.
            reading.headBytes = offset;
            return reading;
        }
        const std::size_t colon = line.find(':');
        // A folded line or a name with blanks is refused (RFC 9112 5).
        if (colon == std::string_view::npos || !IsToken(line.substr(0, colon))) break;
        std::string name = Lower(line.substr(0, colon));
        const std::string_view value = Trim(line.substr(colon + 1));
        if (name == "content-length" && !ReadLength(value, reading.head, lengthSeen)) break;
        if (name == "transfer-encoding") reading.head.transferCoded = true;
        reading.head.fields.emplace_back(std::move(name), std::string(value));
    }
    reading.state = HeadReading::State::Malformed;
    return reading;
}

} // namespace celloblip
