// The scan for the end of a request head: where it ends, read whole or a byte at a time, heads
// beyond the limit, line ends other than CR LF; and the check of a complete head's field lines
// and of the fields that frame its body.
#include "dev/request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvic::dev {
namespace {

using namespace std::string_view_literals;
using State = RequestHeadScanner::State;

struct Case {
    std::string_view bytes;
    State state;
    std::size_t length;
};

// Each case read whole, and again as it would arrive one byte at a time.
void expect_scan(const Case& c, std::size_t limit) {
    RequestHeadScanner whole(limit);
    EXPECT_EQ(whole.scan(c.bytes), c.state) << c.bytes;
    if (c.state == State::Complete) {
        EXPECT_EQ(whole.length(), c.length) << c.bytes;
    }
    RequestHeadScanner piecewise(limit);
    State state = State::Incomplete;
    for (std::size_t size = 0; size <= c.bytes.size() && state == State::Incomplete; ++size) {
        state = piecewise.scan(c.bytes.substr(0, size));
    }
    EXPECT_EQ(state, c.state) << "byte by byte: " << c.bytes;
    if (c.state == State::Complete) {
        EXPECT_EQ(piecewise.length(), c.length) << c.bytes;
    }
}

// BYTES refused as soon as they arrive, read whole or a byte at a time, and for WHY however much
// of the head (MORE) follows them.
void expect_refused(std::string_view bytes, std::string_view why, std::string_view more = "") {
    expect_scan({bytes, State::Malformed, 0}, 1024);
    RequestHeadScanner scanner(1024);
    scanner.scan(std::string(bytes) + std::string(more));
    EXPECT_EQ(scanner.fault(), why) << bytes;
}

TEST(RequestHeadScanner, EndsAtTheFirstEmptyLineAfterTheRequestLine) {
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", State::Complete, 27},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", State::Complete, 27},
        {"GET / HTTP/1.1\r\n\r\n", State::Complete, 18},
        {"GET / HTTP/1.1\r\nHost: a\r\n", State::Incomplete, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r", State::Incomplete, 0},
        {"", State::Incomplete, 0},
        // What follows the head is not the head's.
        {"GET / HTTP/1.1\r\n\r\n\n\0"sv, State::Complete, 18},
    };
    for (const Case& c : cases) expect_scan(c, 1024);
}

TEST(RequestHeadScanner, AnyLineEndButCrLfIsRefusedAsSoonAsItArrives) {
    struct Fault {
        std::string_view bytes;
        std::string_view why;
    };
    const Fault faults[] = {
        {"GET / HTTP/1.1\nHost: a\n\n", "Line ending without CR in the request head"},
        {"GET / HTTP/1.1\n", "Line ending without CR in the request head"},
        {"GET / HTTP/1.1\r\nHost: a\n\r\n", "Line ending without CR in the request head"},
        {"GET / HTTP/1.1\r\nHost: a\r\n\n", "Line ending without CR in the request head"},
        {"GET / HTTP/1.1\r\nConnection: close\n", "Line ending without CR in the request head"},
        {"\n", "Line ending without CR in the request head"},
        {"GET / HTTP/1.1\r\nX: a\r\r\n\r\n", "CR without LF in the request head"},
        {"GET / HTTP/1.1\r\nX: a\rb\r\n\r\n", "CR without LF in the request head"},
        {"GET / HTTP/1.1\r\nX: a\0b\r\n\r\n"sv, "NUL in the request head"},
        {"GET /\0 HTTP/1.1\r\n"sv, "NUL in the request head"},
    };
    // Bytes that never complete a head are refused without waiting for more.
    for (const Fault& f : faults) expect_refused(f.bytes, f.why);
}

// The library splits a request line at spaces and tabs and trims it: only the one form both read
// alike is let through, and any other is refused as soon as its line ends.
TEST(RequestHeadScanner, RequestLineIsMethodTargetAndVersionWithSingleSpaces) {
    const std::string_view served[] = {
        "GET / HTTP/1.1",
        "POST /api/comments HTTP/1.0",
        "DELETE /api/comments/comment-1-a%20b HTTP/1.1",
        "GET /api/files?path=docs/a.md&start=1&end=2 HTTP/1.1",
        "GET /caf\xc3\xa9 HTTP/1.1",
        "OPTIONS * HTTP/1.1",
        "M-SEARCH /x HTTP/1.1",
    };
    for (std::string_view line : served) {
        const std::string head = std::string(line) + "\r\nHost: a\r\n\r\n";
        expect_scan({head, State::Complete, head.size()}, 1024);
    }
    const std::string_view refused[] = {
        "POST /api/comments HTTP/1.0\t",
        "POST /api/comments HTTP/1.1 ",
        "POST /api/comments HTTP/1.1  ",
        "GET  / HTTP/1.1",
        "GET /  HTTP/1.1",
        " GET / HTTP/1.1",
        "GET\t/ HTTP/1.1",
        "GET /\t HTTP/1.1",
        "GET /a\tb HTTP/1.1",
        "GET /a\x7f HTTP/1.1",
        "GET /\x01 HTTP/1.1",
        "GET / x HTTP/1.1",
        "GET / HTTP/1.2",
        "GET / HTTP/2",
        "GET / http/1.1",
        "GET / HTTP/1.1x",
        "GET /",
        "GET",
        "G(T / HTTP/1.1",
        " / HTTP/1.1",
        "",
    };
    // Refused at the line's end, before the rest of the head.
    for (std::string_view line : refused) {
        expect_refused(std::string(line) + "\r\n", "Invalid request line", "Host: a\r\n\r\n");
    }
}

TEST(RequestHeadScanner, HeadsBeyondTheLimitAreTooLarge) {
    const std::string_view head = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    expect_scan({head, State::Complete, 27}, 27);
    expect_scan({head, State::TooLarge, 0}, 26);
    expect_scan({head, State::TooLarge, 0}, 25);
    // Bytes after a head within the limit do not count.
    expect_scan({"GET / HTTP/1.1\r\n\r\n0123456789", State::Complete, 18}, 20);
    expect_scan({"GET / HTTP/1.1\r\nX: 0123456789", State::TooLarge, 0}, 20);
    expect_scan({"GET / HTTP/1.1\r\nX: 0", State::Incomplete, 0}, 22);
    // A CR that fills the limit waits for the byte that tells what it is.
    expect_scan({"GET / HTTP/1.1\r", State::Incomplete, 0}, 15);
    expect_scan({"GET / HTTP/1.1\rX", State::Malformed, 0}, 15);
    // A fault within the limit is the answer, even when the head goes beyond it.
    expect_scan({"GET / HTTP/1.1\nXXXXXXXXXXXXXXXXXXXXXX", State::Malformed, 0}, 20);
}

TEST(RequestHeadScanner, AFoundHeadStaysFound) {
    RequestHeadScanner scanner(64);
    ASSERT_EQ(scanner.scan("GET / HTTP/1.1\r\n\r\n"), State::Complete);
    EXPECT_EQ(scanner.scan("GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"), State::Complete);
    EXPECT_EQ(scanner.length(), 18u);
}

TEST(CheckHead, RefusesFieldLinesTheLibraryWouldReadOtherwise) {
    struct Row {
        std::string_view fields;
        int status;
        std::string_view message;
        bool chunked;
    };
    const Row rows[] = {
        {"Host: a\r\nContent-Length: 5\r\n", 0, "", false},
        {"Host: a\r\nX-Empty:\r\nX-Tab:\tv\t\r\n", 0, "", false},
        {"Host: a\r\nContent-Length : 82\r\n", 400, "Whitespace before a header's colon", false},
        {"Host : evil.com\r\n", 400, "Whitespace before a header's colon", false},
        {"Host: a\r\nTransfer-Encoding\t: chunked\r\n", 400, "Whitespace before a header's colon",
         false},
        {"Host: a\r\nX-A: b\r\n c\r\n", 400, "Folded header line", false},
        {"Host: a\r\nX-A: b\r\n\tc\r\n", 400, "Folded header line", false},
        {" Host: a\r\n", 400, "Folded header line", false},
        {"Host: a\r\nno colon\r\n", 400, "Header line without a colon", false},
        {"Host: a\r\n: empty name\r\n", 400, "Invalid header name", false},
        {"Host: a\r\nX(y): z\r\n", 400, "Invalid header name", false},
        // Transfer codings: only a final, single chunked is served.
        {"Host: a\r\nTransfer-Encoding: chunked\r\n", 0, "", true},
        {"Host: a\r\nTransfer-Encoding:  Chunked \r\n", 0, "", true},
        {"Host: a\r\nTransfer-Encoding: identity\r\n", 400, "Transfer-Encoding must end in chunked",
         false},
        {"Host: a\r\nTransfer-Encoding: chunked, gzip\r\n", 400,
         "Transfer-Encoding must end in chunked", false},
        {"Host: a\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n", 400,
         "Transfer-Encoding must end in chunked", false},
        {"Host: a\r\nTransfer-Encoding: , chunked\r\n", 400,
         "Transfer-Encoding must end in chunked", false},
        {"Host: a\r\nTransfer-Encoding:\r\n", 400, "Transfer-Encoding must end in chunked", false},
        {"Host: a\r\nTransfer-Encoding: chunked;x=1\r\n", 400,
         "Transfer-Encoding must end in chunked", false},
        {"Host: a\r\nTransfer-Encoding: gzip, chunked\r\n", 501, "Unsupported transfer coding",
         false},
        {"Host: a\r\nTransfer-Encoding: x-custom\r\nTransfer-Encoding: chunked\r\n", 501,
         "Unsupported transfer coding", false},
    };
    for (const Row& row : rows) {
        const std::string head =
            "POST /api/comments HTTP/1.1\r\n" + std::string(row.fields) + "\r\n";
        const HeadCheck check = check_head(head);
        EXPECT_EQ(check.status, row.status) << row.fields;
        EXPECT_EQ(check.message, row.message) << row.fields;
        EXPECT_EQ(check.chunked, row.chunked) << row.fields;
    }
}

// The fields that frame the body, as sent: the library would drop an empty value and read a
// number's prefix, so each is judged before it parses them.
TEST(CheckHead, FramesTheBodyOneWayOnly) {
    struct Row {
        std::string_view request_line;
        std::string_view fields;
        std::string_view message;
    };
    constexpr std::string_view POST = "POST /api/comments HTTP/1.1";
    constexpr std::string_view INVALID = "Invalid Content-Length";
    constexpr std::string_view TOGETHER = "Content-Length and Transfer-Encoding together";
    constexpr std::string_view CONFLICT = "Conflicting Content-Length values";
    const Row rows[] = {
        {POST, "Content-Length: 12\r\n", ""},
        {POST, "Content-Length: \t 12\t \r\n", ""},
        {POST, "content-length: 0012\r\n", ""},
        {POST, "Content-Length: 0\r\n", ""},
        {POST, "Content-Length: 000\r\n", ""},
        {POST, "Content-Length: 99999999999999999999999\r\n", ""},
        {POST, "Content-Length: 12\r\nContent-Length: 12\r\n", ""},
        {POST, "Content-Length: 12\r\nContent-Length: 012\r\n", ""},
        {POST, "Content-Length: 0\r\nContent-Length: 00\r\n", ""},
        {POST, "Content-Length:\r\n", INVALID},
        {POST, "Content-Length: \r\n", INVALID},
        {POST, "Content-Length:   \r\n", INVALID},
        {POST, "Content-Length:\t\r\n", INVALID},
        {POST, "Content-Length: +12\r\n", INVALID},
        {POST, "Content-Length: -1\r\n", INVALID},
        {POST, "Content-Length: 0x1\r\n", INVALID},
        {POST, "Content-Length: 1 2\r\n", INVALID},
        {POST, "Content-Length: %31\r\n", INVALID},
        {POST, "Content-Length: 12,\r\n", INVALID},
        // A list, even of one number repeated, is refused.
        {POST, "Content-Length: 12, 12\r\n", INVALID},
        {POST, "Content-Length: 12,13\r\n", INVALID},
        {POST, "Content-Length: 12\r\nContent-Length:\r\n", INVALID},
        {POST, "Content-Length: 12\r\nContent-Length: 13\r\n", CONFLICT},
        {POST, "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n", TOGETHER},
        {POST, "transfer-encoding: gzip\r\ncontent-length: 5\r\n", TOGETHER},
        {POST, "Transfer-Encoding: chunked\r\nContent-Length: \r\n", INVALID},
        // HTTP/1.0 has no transfer codings.
        {"PUT /api/files HTTP/1.0", "Transfer-Encoding: chunked\r\n",
         "Transfer-Encoding in an HTTP/1.0 request"},
        {"PUT /api/files HTTP/1.0", "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n",
         "Transfer-Encoding in an HTTP/1.0 request"},
        {"PUT /api/files HTTP/1.0", "Content-Length: 5\r\n", ""},
        {"PUT /api/files HTTP/1.1", "Transfer-Encoding: chunked\r\n", ""},
    };
    for (const Row& row : rows) {
        const std::string head =
            std::string(row.request_line) + "\r\nHost: a\r\n" + std::string(row.fields) + "\r\n";
        const HeadCheck check = check_head(head);
        EXPECT_EQ(check.status, row.message.empty() ? 0 : 400) << head;
        EXPECT_EQ(check.message, row.message) << head;
    }
}

}  // namespace
}  // namespace tarvic::dev
