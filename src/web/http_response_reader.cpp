/*
 * Parses an HTTP/1.x answer from pieces of any size. Feed gathers bytes in pending_; ReadHead
 * waits for the complete head and chooses the framing, then ReadBody moves the content to body_.
 * Whatever cannot be used yet stays in pending_, so a piece may end anywhere, even inside a line.
 * Done and Failed are final: later calls of Feed and Finish just return them.
 */
#include "http_response_reader.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace celloblip {

namespace {

// Heads of script answers are a few hundred bytes; this is far beyond any.
constexpr std::size_t kMaxHeadBytes = 64 * 1024;

// std::tolower is undefined for negative values, so each char passes through unsigned char.
std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

// The next line of `pending` without its line end; false while it has none.
bool TakeLine(std::string& pending, std::string& line) {
    const std::size_t end = pending.find('\n');
    if (end == std::string::npos) return false;
    line.assign(pending, 0, end);
    // Lines may end in CRLF or in a bare LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    pending.erase(0, end + 1);
    return true;
}

} // namespace

HttpResponseReader::State HttpResponseReader::Feed(std::string_view bytes) {
    if (state_ != State::Reading) return state_;
    pending_.append(bytes);
    if (phase_ == Phase::Head && ReadHead() != State::Reading) return state_;
    // ReadHead returns Reading both for an incomplete head and for one just read; phase_ tells
    // them apart. Body bytes that came along with the head are handled at once.
    if (phase_ != Phase::Head) return ReadBody();
    return state_;
}

HttpResponseReader::State HttpResponseReader::Finish() {
    if (state_ != State::Reading) return state_;
    // Only a body with neither length nor chunks may end with the connection. A close in the head,
    // in a counted body or between chunks means the answer was cut short.
    if (phase_ == Phase::Body && framing_ == Framing::UntilClose) {
        state_ = State::Done;
        return state_;
    }
    return Fail();
}

// The partial body is dropped, so Body() is empty after a failure.
HttpResponseReader::State HttpResponseReader::Fail(bool tooLong) {
    tooLong_ = tooLong;
    state_ = State::Failed;
    pending_.clear();
    body_.clear();
    return state_;
}

bool HttpResponseReader::AddBody(std::string_view bytes) {
    // Checked before appending, so body_ never grows past the bound; a body of exactly maxBody_
    // bytes still passes.
    if (body_.size() + bytes.size() > maxBody_) {
        Fail(true);
        return false;
    }
    body_.append(bytes);
    return true;
}

HttpResponseReader::State HttpResponseReader::ReadHead() {
    // The head ends after its first empty line. In "HTTP/1.1 200 OK\r\n\r\n" the "\n\r\n" is found
    // at 16, so end is 19 and nothing is left for the body.
    const std::size_t end = pending_.find("\n\r\n") != std::string::npos
                                ? pending_.find("\n\r\n") + 3
                            : pending_.find("\n\n") != std::string::npos ? pending_.find("\n\n") + 2
                                                                         : std::string::npos;
    if (end == std::string::npos) return pending_.size() > kMaxHeadBytes ? Fail() : state_;
    std::string head = pending_.substr(0, end);
    pending_.erase(0, end);
    std::string line;
    if (!TakeLine(head, line) || line.rfind("HTTP/1.", 0) != 0 || line.size() < 12) return Fail();
    // In "HTTP/1.1 200 OK" the status fills positions 9 to 11. All three characters must be
    // consumed, and the text after them is not looked at.
    const auto [at, error] = std::from_chars(line.data() + 9, line.data() + 12, status_);
    if (error != std::errc() || at != line.data() + 12) return Fail();
    std::size_t length = 0;
    bool lengthSeen = false;
    while (TakeLine(head, line) && !line.empty()) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string name = Lower(Trim(std::string_view(line).substr(0, colon)));
        const std::string_view value = Trim(std::string_view(line).substr(colon + 1));
        if (name == "location") location_ = value;
        if (name == "transfer-encoding" && Lower(value).find("chunked") != std::string::npos)
            framing_ = Framing::Chunked;
        if (name == "content-length") {
            const auto [end2, error2] =
                std::from_chars(value.data(), value.data() + value.size(), length);
            // The whole value must be a number that fits: an empty value, "12abc" or an overflow
            // fails the answer.
            if (error2 != std::errc() || end2 != value.data() + value.size()) return Fail();
            lengthSeen = true;
        }
    }
    // 1xx answers are followed by the real one.
    if (status_ >= 100 && status_ < 200) {
        // The interim head is already cut from pending_ and phase_ is still Head. The call reads
        // the next head if it is complete; otherwise a later Feed does.
        status_ = 0;
        location_.clear();
        return ReadHead();
    }
    // No body after these (RFC 9112 6.3).
    if (status_ == 204 || status_ == 304) {
        state_ = State::Done;
        return state_;
    }
    // Chunked framing wins over a Content-Length. With neither, framing_ keeps its default and the
    // body runs until the connection closes.
    if (framing_ != Framing::Chunked && lengthSeen) {
        framing_ = Framing::Length;
        left_ = length;
        // Refused on the announced length, before the body is received.
        if (length > maxBody_) return Fail(true);
    }
    phase_ = framing_ == Framing::Chunked ? Phase::ChunkSize : Phase::Body;
    return state_;
}

HttpResponseReader::State HttpResponseReader::ReadBody() {
    while (state_ == State::Reading) {
        if (phase_ == Phase::Body) {
            if (framing_ == Framing::UntilClose) {
                if (!AddBody(pending_)) return state_;
                pending_.clear();
                return state_;
            }
            const std::size_t take = std::min(left_, pending_.size());
            if (!AddBody(std::string_view(pending_).substr(0, take))) return state_;
            pending_.erase(0, take);
            left_ -= take;
            // A Content-Length of 0 ends here straight after the head, since Feed calls ReadBody
            // even when no bytes are left.
            if (left_ == 0) state_ = State::Done;
            return state_;
        }
        // For "5\r\nhello\r\n0\r\n\r\n" the phases run: ChunkSize reads 5, ChunkData takes
        // "hello", ChunkEnd takes the line end, ChunkSize reads 0, and Trailer meets the empty
        // line and is done.
        std::string line;
        if (phase_ == Phase::ChunkData) {
            const std::size_t take = std::min(left_, pending_.size());
            if (!AddBody(std::string_view(pending_).substr(0, take))) return state_;
            pending_.erase(0, take);
            left_ -= take;
            if (left_ > 0) return state_;
            phase_ = Phase::ChunkEnd;
            continue;
        }
        // Without a full line the reader waits for more, but not beyond the bound, so an endless
        // line cannot fill the memory.
        if (!TakeLine(pending_, line)) return pending_.size() > kMaxHeadBytes ? Fail() : state_;
        if (phase_ == Phase::ChunkEnd) {
            if (!line.empty()) return Fail();
            phase_ = Phase::ChunkSize;
        } else if (phase_ == Phase::ChunkSize) {
            // The size in hex, perhaps with extensions after ";".
            const std::string_view size = Trim(std::string_view(line).substr(0, line.find(';')));
            // The line "1a;x=1" leaves "1a", which is 26 bytes.
            std::size_t value = 0;
            const auto [end, error] =
                std::from_chars(size.data(), size.data() + size.size(), value, 16);
            if (size.empty() || error != std::errc() || end != size.data() + size.size())
                return Fail();
            if (body_.size() + value > maxBody_) return Fail(true);
            left_ = value;
            // Size 0 marks the last chunk; trailer fields after it are read and ignored up to the
            // empty line.
            phase_ = value == 0 ? Phase::Trailer : Phase::ChunkData;
        } else if (line.empty()) { // the trailer's end
            state_ = State::Done;
        }
    }
    return state_;
}

} // namespace celloblip
