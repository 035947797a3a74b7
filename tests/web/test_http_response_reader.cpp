// A script's answer read as its bytes come, whole or a byte at a time.
#include "http_response_reader.h"

#include <gtest/gtest.h>

#include <string>

namespace celloblip {
namespace {

using State = HttpResponseReader::State;

// What a test compares, taken out of the reader before ReadAnswer returns and the reader goes
// away.
struct Read {
    State state;
    int status;
    std::string body;
};

// All at once and a byte at a time give the same; `closed`: the server
// ends the connection after the bytes.
Read ReadAnswer(std::string_view bytes, bool closed, bool byteAtATime, std::size_t maxBody) {
    HttpResponseReader reader(maxBody);
    if (byteAtATime) {
        // One byte for each call puts a cut at every position, so line ends, header names and
        // chunk sizes all arrive split.
        for (const char c : bytes)
            reader.Feed(std::string_view(&c, 1));
    } else {
        reader.Feed(bytes);
    }
    // Finish comes after the last byte, since it settles an answer still open: five of nine
    // announced bytes stay Reading without it and turn Failed with it.
    if (closed) reader.Finish();
    return {reader.Current(), reader.Status(), reader.Body()};
}

TEST(HttpResponseReader, FramingsAndFaults) {
    // A Failed row expects an empty body even where some of it had come, but keeps the status once
    // the head was read. Status 0 means that no status line was accepted.
    const struct {
        const char* name;
        std::string_view bytes;
        bool closed;
        State state;
        int status;
        const char* body;
    } rows[] = {
        {"Length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, State::Done, 200,
         "hello"},
        {"LengthNotYetWhole", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", false,
         State::Reading, 200, "hello"},
        {"LengthCutShort", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\nhello", true, State::Failed,
         200, ""},
        {"Chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
         "chunked\r\n\r\n5;x=1\r\nhello\r\n1\r\n!\r\n0\r\n\r\n",
         false, State::Done, 200, "hello!"},
        {"ChunkedWithTrailer",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nok\r\n0\r\nX: y\r\n\r\n", false,
         State::Done, 200, "ok"},
        {"ChunkedBadSize", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false,
         State::Failed, 200, ""},
        {"UntilClose", "HTTP/1.0 200 OK\r\n\r\nall of it", true, State::Done, 200, "all of it"},
        {"LfOnlyHead", "HTTP/1.1 404 Not Found\nContent-Length: 2\n\nno", false, State::Done, 404,
         "no"},
        {"ContinueThenAnswer",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 1\r\n\r\nx", false,
         State::Done, 200, "x"},
        {"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", false, State::Done, 204, ""},
        {"NotHttp", "SSH-2.0-OpenSSH\r\n\r\n", false, State::Failed, 0, ""},
        {"ClosedBeforeAnyAnswer", "", true, State::Failed, 0, ""},
        {"LengthPastTheBound", "HTTP/1.1 200 OK\r\nContent-Length: 11\r\n\r\n", false,
         State::Failed, 200, ""},
        {"ChunksPastTheBound",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n6\r\nhello!\r\n6\r\nhello!\r\n",
         false, State::Failed, 200, ""},
        {"UntilClosePastTheBound", "HTTP/1.0 200 OK\r\n\r\n0123456789A", false, State::Failed, 200,
         ""},
    };
    for (const auto& row : rows) {
        for (const bool byteAtATime : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (byteAtATime ? " byte at a time" : ""));
            // The bound of 10 is passed in three ways: by an announced length of 11 before any
            // body byte, by two chunks of 6 that fit alone but make 12 together, and by an
            // eleventh byte of a body that runs until close.
            const Read read = ReadAnswer(row.bytes, row.closed, byteAtATime, 10);
            EXPECT_EQ(read.state, row.state);
            EXPECT_EQ(read.status, row.status);
            EXPECT_EQ(read.body, row.body);
        }
    }
}

TEST(HttpResponseReader, KnowsARedirectAndABodyTooLong) {
    HttpResponseReader redirect(100);
    // The header name is in capitals and its value has spaces on both sides: the name must match
    // in any case and the value come back trimmed.
    redirect.Feed("HTTP/1.1 301 Moved\r\nLOCATION:  https://x/y.php \r\nContent-Length: 0\r\n\r\n");
    EXPECT_EQ(redirect.Current(), State::Done);
    EXPECT_EQ(redirect.Location(), "https://x/y.php");
    HttpResponseReader big(4);
    // The announced 5 is over the bound of 4, so the head alone is enough to set TooLong.
    big.Feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n");
    EXPECT_TRUE(big.TooLong());
    HttpResponseReader cut(100);
    cut.Feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nab");
    cut.Finish();
    // A body cut short fails too, but it must not be taken for one over the bound.
    EXPECT_FALSE(cut.TooLong());
}

} // namespace
} // namespace celloblip
