// The decoding of chunked bodies: what a well-formed body gives, whole or a byte at a time, and
// which bodies are refused before their data is handed on.
#include "dev/chunked_body.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvic::dev {
namespace {

using namespace std::string_view_literals;
using State = ChunkedDecoder::State;

struct Decoded {
    State state;
    std::string data;
    std::size_t used;
};

Decoded whole(std::string_view body, std::size_t body_limit = 1024, std::size_t trailer = 64) {
    ChunkedDecoder decoder(body_limit, trailer);
    Decoded out{State::More, {}, 0};
    out.state = decoder.feed(body, out.data, out.used);
    return out;
}

Decoded bytewise(std::string_view body, std::size_t body_limit = 1024, std::size_t trailer = 64) {
    ChunkedDecoder decoder(body_limit, trailer);
    Decoded out{State::More, {}, 0};
    for (std::size_t i = 0; i < body.size() && out.state == State::More; ++i) {
        std::size_t used = 0;
        out.state = decoder.feed(body.substr(i, 1), out.data, used);
        out.used += used;
    }
    return out;
}

TEST(ChunkedDecoder, WellFormedBodiesGiveTheirData) {
    struct Row {
        std::string_view body;
        std::string_view data;
    };
    const Row rows[] = {
        {"0\r\n\r\n", ""},
        {"5\r\nhello\r\n0\r\n\r\n", "hello"},
        {"5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n", "hello world"},
        {"A\r\n0123456789\r\n0\r\n\r\n", "0123456789"},
        {"00a\r\n0123456789\r\n000\r\n\r\n", "0123456789"},
        // Extensions, with white space before the semicolon, are dropped.
        {"5;x=y\r\nhello\r\n0;last\r\n\r\n", "hello"},
        {"5 ;x=\"a b\"\r\nhello\r\n0\t; y\r\n\r\n", "hello"},
        // Trailer fields are read and dropped.
        {"5\r\nhello\r\n0\r\nX-Sum: 1\r\nX-Other: two words\r\n\r\n", "hello"},
        // Data holds any bytes, CR and LF among them.
        {"4\r\n\r\n\0\n\r\n0\r\n\r\n"sv, "\r\n\0\n"sv},
    };
    for (const Row& row : rows) {
        for (const Decoded& got : {whole(row.body), bytewise(row.body)}) {
            EXPECT_EQ(got.state, State::Done) << row.body;
            EXPECT_EQ(got.data, row.data) << row.body;
            EXPECT_EQ(got.used, row.body.size()) << row.body;
        }
    }
}

TEST(ChunkedDecoder, StopsAtTheEndOfTheBody) {
    const Decoded got = whole("2\r\nab\r\n0\r\n\r\nGET / HTTP/1.1\r\n");
    EXPECT_EQ(got.state, State::Done);
    EXPECT_EQ(got.data, "ab");
    EXPECT_EQ(got.used, 12u);
}

TEST(ChunkedDecoder, MalformedBodiesAreRefusedBeforeTheirLastChunk) {
    const std::string_view bodies[] = {
        // Chunk data not followed by CR LF.
        "4\r\ndataZZZZ\r\n0\r\n\r\n",
        "4\r\ndata\n0\r\n\r\n",
        "4\r\ndata\r0\r\n\r\n",
        // Sizes that are not hexadecimal digits.
        "\r\n",
        "-1\r\n",
        "0x4\r\ndata\r\n0\r\n\r\n",
        "4 x\r\ndata\r\n0\r\n\r\n",
        "g\r\n",
        "4\n",
        "4\rx",
        " 4\r\ndata\r\n",
        // Control characters in an extension; a bare LF or CR in the trailer; a trailer line
        // that is no field.
        "4;a\x01\r\n",
        "0\r\nX: a\n\r\n",
        "0\r\nX: a\rb\r\n\r\n",
        "0\r\nX: a\0\r\n\r\n"sv,
        "0\r\nno colon\r\n\r\n",
        "0\r\n folded: a\r\n\r\n",
        "0\r\nX : a\r\n\r\n",
        "0\r\n\rx",
    };
    for (std::string_view body : bodies) {
        for (const Decoded& got : {whole(body), bytewise(body)}) {
            EXPECT_EQ(got.state, State::Malformed) << body;
        }
    }
}

TEST(ChunkedDecoder, BodiesAndTrailersBeyondTheirLimitsAreTooLarge) {
    struct Row {
        std::string_view body;
        std::size_t body_limit;
        std::size_t trailer_limit;
        State state;
    };
    const Row rows[] = {
        {"5\r\nhello\r\n0\r\n\r\n", 5, 2, State::Done},
        {"5\r\nhello\r\n0\r\n\r\n", 4, 2, State::TooLarge},
        {"3\r\nabc\r\n3\r\ndef\r\n0\r\n\r\n", 5, 2, State::TooLarge},
        // Refused by the size line, before the data arrives.
        {"ffffffff\r\n", 1024, 2, State::TooLarge},
        {"fffffffffffffffffffff\r\n", 1024, 2, State::TooLarge},
        // The trailer's bytes and their line ends count, the final empty line too.
        {"0\r\nX: 1\r\n\r\n", 1024, 8, State::Done},
        {"0\r\nX: 1\r\n\r\n", 1024, 7, State::TooLarge},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(whole(row.body, row.body_limit, row.trailer_limit).state, row.state) << row.body;
        EXPECT_EQ(bytewise(row.body, row.body_limit, row.trailer_limit).state, row.state)
            << row.body;
    }
}

}  // namespace
}  // namespace tarvic::dev
