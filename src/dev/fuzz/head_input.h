// The body of the request-head fuzz target, shared with the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dev/request_head.h"

namespace tarvic::dev::fuzz {

// The plain reading the scanner must agree with: the head ends after the first LF CR LF that
// starts at or after the request line's LF. Its length, or 0.
inline std::size_t plain_head_length(std::string_view bytes) {
    const std::size_t first = bytes.find('\n');
    if (first == std::string_view::npos) return 0;
    const std::size_t end = bytes.find("\n\r\n", first);
    return end == std::string_view::npos ? 0 : end + 3;
}

// The first two bytes choose the limit and how the rest arrives: in pieces whose sizes come from
// a small generator seeded by them. Whole or in pieces, the scanner's answer is the plain
// reading's. Returns an empty text or what broke.
inline std::string run_head_input(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return {};
    const std::size_t limit = 1 + std::size_t{data[0]} * 8;
    std::uint32_t seed = data[1] | 1u;
    const std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    const std::size_t plain = plain_head_length(bytes);
    using State = RequestHeadScanner::State;
    const State want = plain != 0 && plain <= limit ? State::Complete
                       : bytes.size() >= limit      ? State::TooLarge
                                                    : State::Incomplete;
    RequestHeadScanner whole(limit);
    if (whole.scan(bytes) != want) return "whole: not the plain reading";
    if (want == State::Complete && whole.length() != plain) return "whole: another length";

    RequestHeadScanner pieces(limit);
    State state = State::Incomplete;
    std::size_t arrived = 0;
    while (state == State::Incomplete && arrived < bytes.size()) {
        seed = seed * 1103515245u + 12345u;
        arrived = std::min(bytes.size(), arrived + 1 + (seed >> 16) % 17);
        state = pieces.scan(bytes.substr(0, arrived));
        if (state == State::Complete && pieces.length() > arrived) return "a length past the bytes";
    }
    if (state != want) return "in pieces: not the plain reading";
    if (want == State::Complete && pieces.length() != plain) return "in pieces: another length";
    return {};
}

}  // namespace tarvic::dev::fuzz
