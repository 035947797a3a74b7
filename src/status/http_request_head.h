#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The head of one HTTP/1.x request (request line and header fields), read
// from the bytes a client sent so far. Pure: the endpoint decides from it
// what to do before a single byte of the body is read.
namespace celloblip {

struct HttpRequestHead {
    std::string method;
    std::string target; // as sent: path and query
    int minorVersion = 1;
    std::vector<std::pair<std::string, std::string>> fields; // names in lower case
    std::uint64_t contentLength = 0;
    /// The body comes in chunks or another coding (Transfer-Encoding).
    bool transferCoded = false;

    /// The first field of that (lower-case) name; empty when missing.
    std::string_view Field(std::string_view lowerCaseName) const;
    /// The path of the target, without its query.
    std::string_view Path() const;
    /// HTTP/1.0 or "Connection: close": the connection ends after the answer.
    bool WantsClose() const;
};

struct HeadReading {
    enum class State { Incomplete, Complete, Malformed, TooLarge };
    State state = State::Incomplete;
    HttpRequestHead head;
    std::size_t headBytes = 0; // with its blank line, when Complete
};

/// Reads the head at the start of `bytes` (lines end in CR LF or LF; empty
/// lines before the request line are skipped). TooLarge when no head ends
/// within `maxHeadBytes`; Malformed for a request line, field or length
/// that is not HTTP/1.x.
HeadReading ReadRequestHead(std::string_view bytes, std::size_t maxHeadBytes);

} // namespace celloblip
