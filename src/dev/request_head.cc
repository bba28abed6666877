// The scan for the end of a request's head, and the rules its field lines keep.
#include "dev/request_head.h"

#include <algorithm>
#include <optional>

namespace tarvic::dev {
namespace {

bool token_char(char c) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), token_char);
}

std::string_view trim_ows(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

bool lower_equals(std::string_view text, std::string_view lower) {
    return text.size() == lower.size() &&
           std::equal(text.begin(), text.end(), lower.begin(), [](char a, char b) {
               return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
           });
}

// The codings of every Transfer-Encoding line, in order, as one list: CODINGS continues it.
// Only a list whose one coding is a final "chunked" is served; any coding before it is one the
// server does not decode.
struct Codings {
    bool any = false;
    bool chunked_last = false;
    bool chunked_before = false;
    bool unsupported = false;
    bool invalid = false;

    void add(std::string_view value) {
        any = true;
        for (;;) {
            const std::size_t comma = value.find(',');
            const std::string_view coding = trim_ows(value.substr(0, comma));
            if (!is_token(coding)) invalid = true;
            if (chunked_last) chunked_before = true;
            chunked_last = lower_equals(coding, "chunked");
            if (!chunked_last && is_token(coding)) unsupported = true;
            if (comma == std::string_view::npos) return;
            value.remove_prefix(comma + 1);
        }
    }
};

// The values of every Content-Length line. Each is one number (a list is refused, even of one
// value repeated); lines that give the same number, leading zeros aside, count as one.
struct Lengths {
    std::optional<std::string_view> value;
    bool differ = false;

    // False when VALUE is not one or more digits.
    bool add(std::string_view text) {
        text = trim_ows(text);
        if (text.empty() || text.find_first_not_of("0123456789") != std::string_view::npos) {
            return false;
        }
        text.remove_prefix(std::min(text.size() - 1, text.find_first_not_of('0')));
        if (value && *value != text) differ = true;
        value = text;
        return true;
    }
};

// method SP target SP HTTP/1.x, with single spaces and nothing else: the library trims and
// splits a request line by rules of its own (tabs among them), so a line it could read
// otherwise than the scanner never reaches it. The target may hold any byte but white space
// and control characters.
bool valid_request_line(std::string_view line) {
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos || !is_token(line.substr(0, first))) return false;
    const std::size_t second = line.find(' ', first + 1);
    if (second == std::string_view::npos || second == first + 1) return false;
    const std::string_view target = line.substr(first + 1, second - first - 1);
    const bool plain_target = std::none_of(target.begin(), target.end(), [](char c) {
        return static_cast<unsigned char>(c) <= ' ' || c == 0x7f;
    });
    const std::string_view version = line.substr(second + 1);
    return plain_target && (version == "HTTP/1.1" || version == "HTTP/1.0");
}

}  // namespace

RequestHeadScanner::State RequestHeadScanner::malformed(std::string_view why) {
    m_fault = why;
    return m_state = State::Malformed;
}

RequestHeadScanner::State RequestHeadScanner::scan(std::string_view bytes) {
    if (m_state != State::Incomplete) return m_state;
    const std::size_t end = std::min(bytes.size(), m_limit);
    std::size_t i = m_scanned;
    for (; i < end; ++i) {
        const char c = bytes[i];
        if (c == '\n') return malformed("Line ending without CR in the request head");
        if (c == '\0') return malformed("NUL in the request head");
        if (c != '\r') continue;
        if (i + 1 == bytes.size()) break;  // its LF may be on its way
        if (bytes[i + 1] != '\n') return malformed("CR without LF in the request head");
        if (i + 2 > m_limit) {
            i = end;
            break;
        }
        if (m_request_line_seen && i == m_line_start) {
            m_length = i + 2;
            return m_state = State::Complete;
        }
        if (!m_request_line_seen && !valid_request_line(bytes.substr(0, i))) {
            return malformed("Invalid request line");
        }
        m_request_line_seen = true;
        m_line_start = ++i + 1;
    }
    m_scanned = i;
    if (i >= m_limit) m_state = State::TooLarge;
    return m_state;
}

std::string_view field_line_fault(std::string_view line) {
    if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
        return "Folded header line";
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) return "Header line without a colon";
    const std::string_view name = line.substr(0, colon);
    if (!name.empty() && (name.back() == ' ' || name.back() == '\t')) {
        return "Whitespace before a header's colon";
    }
    if (!is_token(name)) return "Invalid header name";
    return {};
}

HeadCheck check_head(std::string_view head) {
    // The scanner let through only a request line of the plain form; the last line is the empty
    // one.
    const std::size_t request_line_end = head.find("\r\n");
    std::size_t at = request_line_end + 2;
    Codings codings;
    Lengths lengths;
    while (at + 2 < head.size()) {
        const std::size_t line_end = head.find("\r\n", at);
        const std::string_view line = head.substr(at, line_end - at);
        at = line_end + 2;
        if (const std::string_view fault = field_line_fault(line); !fault.empty()) {
            return {400, fault, false};
        }
        const std::size_t colon = line.find(':');
        const std::string_view name = line.substr(0, colon);
        if (lower_equals(name, "transfer-encoding")) codings.add(line.substr(colon + 1));
        if (lower_equals(name, "content-length") && !lengths.add(line.substr(colon + 1))) {
            return {400, "Invalid Content-Length", false};
        }
    }
    if (codings.any && head.substr(0, request_line_end).ends_with(" HTTP/1.0")) {
        return {400, "Transfer-Encoding in an HTTP/1.0 request", false};
    }
    if (codings.any && lengths.value) {
        return {400, "Content-Length and Transfer-Encoding together", false};
    }
    if (lengths.differ) return {400, "Conflicting Content-Length values", false};
    if (!codings.any) return {};
    if (codings.invalid || codings.chunked_before || !codings.chunked_last) {
        return {400, "Transfer-Encoding must end in chunked", false};
    }
    if (codings.unsupported) return {501, "Unsupported transfer coding", false};
    return {0, {}, true};
}

}  // namespace tarvic::dev
