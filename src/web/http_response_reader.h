#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A script's HTTP/1.x answer read from the bytes as they come: the status,
// the one field a request follows (Location) and the body by its
// Content-Length, in chunks, or up to the connection's end. Pure: the script
// request feeds it what its socket reads.
namespace celloblip {

class HttpResponseReader {
public:
    enum class State { Reading, Done, Failed };

    /// A body longer than `maxBody` fails the answer.
    explicit HttpResponseReader(std::size_t maxBody) : maxBody_(maxBody) {}

    /// Reads more of the answer; the state after it.
    State Feed(std::string_view bytes);
    /// The server closed the connection: an answer that ends there is done,
    /// one cut short has failed.
    State Finish();

    State Current() const { return state_; }
    int Status() const { return status_; }
    const std::string& Location() const { return location_; }
    const std::string& Body() const { return body_; }
    /// True when it failed for a body past the bound.
    bool TooLong() const { return tooLong_; }

private:
    enum class Framing { Length, Chunked, UntilClose };
    enum class Phase { Head, Body, ChunkSize, ChunkData, ChunkEnd, Trailer };

    State ReadHead();
    State ReadBody();
    State Fail(bool tooLong = false);
    bool AddBody(std::string_view bytes);

    std::size_t maxBody_;
    State state_ = State::Reading;
    Phase phase_ = Phase::Head;
    Framing framing_ = Framing::UntilClose;
    std::string pending_;
    std::string body_;
    std::string location_;
    int status_ = 0;
    std::size_t left_ = 0; // of the body or of the chunk
    bool tooLong_ = false;
};

} // namespace celloblip
