// The request head the endpoint decides by, read from raw bytes.
#include "http_request_head.h"

#include <gtest/gtest.h>

namespace celloblip {
namespace {

using State = HeadReading::State;

// Each row hands the reader all the bytes received so far and expects one verdict. Incomplete
// means more bytes may still finish the head, while TooLarge and Malformed are final. A repeated
// Content-Length passes when both values agree and is malformed when they differ.
TEST(RequestHead, StatesOfTheBytesSoFar) {
    const struct {
        const char* name;
        std::string_view bytes;
        State state;
    } rows[] = {
        {"CrLf", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", State::Complete},
        {"LfOnly", "GET / HTTP/1.1\nHost: x\n\n", State::Complete},
        {"BlankLinesBefore", "\r\n\r\nGET / HTTP/1.1\r\n\r\n", State::Complete},
        {"NoEndYet", "GET / HTTP/1.1\r\nHost: x\r\n", State::Incomplete},
        {"RequestLineOnly", "GET / HTTP/1.1", State::Incomplete},
        {"PastTheBound",
         "GET / HTTP/1.1\r\nX: aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa",
         State::TooLarge},
        {"NotHttp", "HELLO\r\n\r\n", State::Malformed},
        {"Http2", "GET / HTTP/2.0\r\n\r\n", State::Malformed},
        {"BlankInTarget", "GET /a b HTTP/1.1\r\n\r\n", State::Malformed},
        {"FieldWithoutColon", "GET / HTTP/1.1\r\nHost x\r\n\r\n", State::Malformed},
        {"FoldedField", "GET / HTTP/1.1\r\nX: a\r\n b\r\n\r\n", State::Malformed},
        {"LengthNotANumber", "POST / HTTP/1.1\r\nContent-Length: 1x\r\n\r\n", State::Malformed},
        {"NegativeLength", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", State::Malformed},
        {"TwoLengths", "POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n",
         State::Malformed},
        {"SameLengthTwice", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 2\r\n\r\n",
         State::Complete},
    };
    // The bound of 64 bytes applies to every row. The longest rows meant to fit, those with two
    // Content-Length fields, take 17 + 19 + 19 + 2 = 57 bytes, so a longer row needs a larger
    // bound or it may read as TooLarge.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ReadRequestHead(row.bytes, 64).state, row.state);
    }
}

// One head is read field by field. The name sent as AUTHORIZATION is found in lower case, the
// blanks around its value are cut off, and Path() leaves out the query.
TEST(RequestHead, FieldsLengthAndWhetherTheConnectionEnds) {
    const std::string_view bytes =
        "POST /sms?x=1 HTTP/1.1\r\nHost: a\r\nAUTHORIZATION:  Bearer t \r\n"
        "Content-Length: 12\r\n\r\n{\"id\":\"x\"}..";
    // The bytes after the blank line are body. headBytes is the offset where they begin, and the
    // 12 of Content-Length are the 10 of the JSON object plus the two dots.
    const HeadReading reading = ReadRequestHead(bytes, 16 * 1024);
    ASSERT_EQ(reading.state, State::Complete);
    EXPECT_EQ(bytes.substr(reading.headBytes), "{\"id\":\"x\"}..");
    EXPECT_EQ(reading.head.method, "POST");
    EXPECT_EQ(reading.head.Path(), "/sms");
    EXPECT_EQ(reading.head.Field("authorization"), "Bearer t");
    EXPECT_EQ(reading.head.contentLength, 12u);
    EXPECT_FALSE(reading.head.WantsClose());

    // HTTP/1.0 ends the connection even when keep-alive is asked for. HTTP/1.1 ends it only on
    // "close", in upper or lower case.
    const struct {
        const char* head;
        bool close;
    } rows[] = {
        {"GET / HTTP/1.0\r\n\r\n", true},
        {"GET / HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: Close\r\n\r\n", true},
        {"GET / HTTP/1.1\r\nConnection: keep-alive\r\n\r\n", false},
    };
    for (const auto& row : rows)
        EXPECT_EQ(ReadRequestHead(row.head, 1024).head.WantsClose(), row.close) << row.head;
    // A transfer coding is only flagged here; the endpoint turns it into a 411.
    EXPECT_TRUE(ReadRequestHead("POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n", 1024)
                    .head.transferCoded);
}

} // namespace
} // namespace celloblip
