// The body of the request-head fuzz target (the scan and the check of complete heads), shared
// with the test that replays its corpus.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "dev/request_head.h"

namespace tarvic::dev::fuzz {

// The plain reading the scanner must agree with, by another route: lines end with CR LF, and the
// head ends after the first CR LF CR LF. Its length, or 0.
inline std::size_t plain_head_length(std::string_view bytes) {
    const std::size_t end = bytes.find("\r\n\r\n");
    return end == std::string_view::npos ? 0 : end + 4;
}

// Where the first byte that breaks the line rule is: a NUL, an LF after anything but CR, a CR
// before anything but LF (a CR that ends the bytes may still get its LF). npos when none.
inline std::size_t plain_fault(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const bool bare_lf = bytes[i] == '\n' && (i == 0 || bytes[i - 1] != '\r');
        const bool bare_cr = bytes[i] == '\r' && i + 1 < bytes.size() && bytes[i + 1] != '\n';
        if (bytes[i] == '\0' || bare_lf || bare_cr) return i;
    }
    return std::string_view::npos;
}

// Whether LINE splits at its spaces into exactly a method of token characters, a target of
// visible characters (or bytes beyond ASCII) and HTTP/1.0 or HTTP/1.1.
inline bool plain_request_line(std::string_view line) {
    std::string_view parts[3];
    std::size_t count = 0;
    for (std::size_t start = 0;; ++count) {
        const std::size_t space = line.find(' ', start);
        if (count < 3) parts[count] = line.substr(start, space - start);
        if (space == std::string_view::npos) break;
        start = space + 1;
    }
    if (count != 2 || parts[0].empty() || parts[1].empty()) return false;
    constexpr std::string_view TOKEN =
        "!#$%&'*+-.^_`|~0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
    if (parts[0].find_first_not_of(TOKEN) != std::string_view::npos) return false;
    for (const char c : parts[1]) {
        if (static_cast<unsigned char>(c) < 0x21 || c == 0x7f) return false;
    }
    return parts[2] == "HTTP/1.1" || parts[2] == "HTTP/1.0";
}

// Where the request line, once its CR LF arrived, is found to break its form: its LF. npos when
// it keeps it or has not ended.
inline std::size_t request_line_fault(std::string_view bytes) {
    const std::size_t end = bytes.find("\r\n");
    if (end == std::string_view::npos || plain_request_line(bytes.substr(0, end))) {
        return std::string_view::npos;
    }
    return end + 1;
}

using State = RequestHeadScanner::State;

// The scanner's answer for BYTES under LIMIT by the plain reading: a head within the limit whose
// bytes and request line keep the rules is complete; else a fault within the limit makes it
// malformed; else it is too large once it fills the limit (unless its last byte is a CR that may
// end a line there).
inline State plain_state(std::string_view bytes, std::size_t limit) {
    const std::size_t head = plain_head_length(bytes);
    const std::size_t fault = std::min(plain_fault(bytes), request_line_fault(bytes));
    if (head != 0 && head <= limit && (fault == std::string_view::npos || fault >= head)) {
        return State::Complete;
    }
    if (fault < limit) return State::Malformed;
    const bool waits_for_lf = bytes.size() == limit && limit > 0 && bytes.back() == '\r';
    return bytes.size() >= limit && !waits_for_lf ? State::TooLarge : State::Incomplete;
}

// Whether LINE is a Content-Length field whose value, without the spaces and tabs around it, is
// not one or more digits.
inline bool unreadable_length(std::string_view line) {
    constexpr std::string_view NAME = "content-length:";
    if (line.size() < NAME.size()) return false;
    for (std::size_t i = 0; i < NAME.size(); ++i) {
        const char c = line[i] >= 'A' && line[i] <= 'Z' ? static_cast<char>(line[i] + 32) : line[i];
        if (c != NAME[i]) return false;
    }
    std::string_view value = line.substr(NAME.size());
    const std::size_t first = value.find_first_not_of(" \t");
    if (first == std::string_view::npos) return true;
    value = value.substr(first, value.find_last_not_of(" \t") + 1 - first);
    return value.find_first_not_of("0123456789") != std::string_view::npos;
}

// A complete head's check by the plain reading, in part: a folded line, a field name that ends in
// white space, or a Content-Length that is no number, is refused with 400; a chunked body only
// comes with a head that is served.
inline std::string check_plain(std::string_view head) {
    const HeadCheck check = check_head(head);
    if (check.status != 0 && check.status != 400 && check.status != 501) return "another status";
    if (check.status != 0 && check.message.empty()) return "a refusal without a message";
    if (check.chunked && check.status != 0) return "chunked and refused";
    std::size_t at = head.find("\r\n") + 2;
    while (at + 2 < head.size()) {
        const std::size_t end = head.find("\r\n", at);
        const std::string_view line = head.substr(at, end - at);
        at = end + 2;
        const std::string_view name = line.substr(0, line.find(':'));
        const bool folded = line.starts_with(' ') || line.starts_with('\t');
        const bool spaced = name.ends_with(' ') || name.ends_with('\t');
        if ((folded || spaced) && check.status != 400) return "a folded or spaced line served";
        if (unreadable_length(line) && check.status != 400) {
            return "a length that is no number served";
        }
    }
    return {};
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
    const State want = plain_state(bytes, limit);
    RequestHeadScanner whole(limit);
    if (whole.scan(bytes) != want) return "whole: not the plain reading";
    if (want == State::Complete && whole.length() != plain) return "whole: another length";
    if (want == State::Complete) {
        if (std::string broken = check_plain(bytes.substr(0, plain)); !broken.empty()) {
            return broken;
        }
    }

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
