// The scan for the end of a request head: where it ends, read whole or a byte at a time, and
// heads beyond the limit.
#include "dev/request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvic::dev {
namespace {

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
    if (c.state == State::Complete) EXPECT_EQ(whole.length(), c.length) << c.bytes;
    RequestHeadScanner piecewise(limit);
    State state = State::Incomplete;
    for (std::size_t size = 0; size <= c.bytes.size() && state == State::Incomplete; ++size) {
        state = piecewise.scan(c.bytes.substr(0, size));
    }
    EXPECT_EQ(state, c.state) << "byte by byte: " << c.bytes;
    if (c.state == State::Complete) EXPECT_EQ(piecewise.length(), c.length) << c.bytes;
}

TEST(RequestHeadScanner, EndsAtTheFirstBareCrLfLineAfterTheRequestLine) {
    const Case cases[] = {
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\n", State::Complete, 27},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r\nbody", State::Complete, 27},
        {"GET / HTTP/1.1\r\n\r\n", State::Complete, 18},
        // The request line is whatever comes first, even an empty one.
        {"\r\n\r\n", State::Complete, 4},
        {"\r\n", State::Incomplete, 0},
        // Lines may end with a bare LF; a bare LF line does not end the head.
        {"GET / HTTP/1.1\nHost: a\n\n", State::Incomplete, 0},
        {"GET / HTTP/1.1\nHost: a\n\r\n", State::Complete, 25},
        {"GET / HTTP/1.1\r\nX: a\r\r\n\r\n", State::Complete, 25},
        {"GET / HTTP/1.1\r\nX: \r\n \r\n\r\n", State::Complete, 26},
        {"GET / HTTP/1.1\r\nHost: a\r\n", State::Incomplete, 0},
        {"GET / HTTP/1.1\r\nHost: a\r\n\r", State::Incomplete, 0},
        {"", State::Incomplete, 0},
    };
    for (const Case& c : cases) expect_scan(c, 1024);
}

TEST(RequestHeadScanner, HeadsBeyondTheLimitAreTooLarge) {
    const std::string_view head = "GET / HTTP/1.1\r\nHost: a\r\n\r\n";
    expect_scan({head, State::Complete, 27}, 27);
    expect_scan({head, State::TooLarge, 0}, 26);
    // Bytes after a head within the limit do not count.
    expect_scan({"GET / HTTP/1.1\r\n\r\n0123456789", State::Complete, 18}, 20);
    expect_scan({"GET / HTTP/1.1\r\nX: 0123456789", State::TooLarge, 0}, 20);
    expect_scan({"GET / HTTP/1.1\r\nX: 0", State::Incomplete, 0}, 22);
}

TEST(RequestHeadScanner, AFoundHeadStaysFound) {
    RequestHeadScanner scanner(64);
    ASSERT_EQ(scanner.scan("GET / HTTP/1.1\r\n\r\n"), State::Complete);
    EXPECT_EQ(scanner.scan("GET / HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"), State::Complete);
    EXPECT_EQ(scanner.length(), 18u);
}

}  // namespace
}  // namespace tarvic::dev
