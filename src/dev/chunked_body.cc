// The chunked body's decoder: a byte at a time through the lines, the data in blocks.
#include "dev/chunked_body.h"

#include <algorithm>
#include <limits>

#include "base/ascii.h"
#include "dev/request_head.h"

namespace tarvic::dev {
namespace {

// A control character other than the tab, which no chunk line or field value may hold.
bool line_control(char c) { return (c >= 0 && c < 0x20 && c != '\t') || c == 0x7f; }

}  // namespace

ChunkedDecoder::State ChunkedDecoder::feed(std::string_view input, std::string& data,
                                           std::size_t& used) {
    used = 0;
    while (m_state == State::More && used < input.size()) {
        if (m_step != Step::Data) {
            if (!step(input[used++])) m_state = State::Malformed;
            continue;
        }
        const std::size_t count =
            static_cast<std::size_t>(std::min<std::uint64_t>(m_left, input.size() - used));
        data.append(input.data() + used, count);
        used += count;
        m_left -= count;
        m_body += count;
        if (m_left == 0) m_step = Step::DataCr;
    }
    return m_state;
}

// One byte of a line; false when it breaks the body's syntax.
bool ChunkedDecoder::step(char c) {
    switch (m_step) {
        case Step::Size:
            if (const int digit = hex_digit_value(c); digit >= 0) {
                if (m_size > std::numeric_limits<std::uint64_t>::max() >> 4) {
                    m_state = State::TooLarge;
                    return true;
                }
                m_size = m_size << 4 | static_cast<unsigned>(digit);
                ++m_digits;
                return true;
            }
            if (m_digits == 0) return false;
            if (c == '\r') {
                m_step = Step::SizeEnd;
                return true;
            }
            m_step = Step::Extension;
            m_extension = false;
            [[fallthrough]];
        case Step::Extension:
            // Optional white space, then ";" and the extensions, which are dropped.
            if (c == '\r') {
                m_step = Step::SizeEnd;
                return true;
            }
            if (line_control(c)) return false;
            if (!m_extension && (c == ' ' || c == '\t')) return true;
            if (!m_extension && c != ';') return false;
            m_extension = true;
            return true;
        case Step::SizeEnd:
            return c == '\n' && end_of_size_line();
        case Step::DataCr:
            m_step = Step::DataLf;
            return c == '\r';
        case Step::DataLf:
            m_step = Step::Size;
            m_size = 0;
            m_digits = 0;
            return c == '\n';
        case Step::Trailer:
            if (c == '\r') {
                m_step = Step::TrailerEnd;
            } else if (c == '\0' || c == '\n') {
                return false;
            } else {
                m_line.push_back(c);
            }
            if (++m_trailer > m_trailer_limit) m_state = State::TooLarge;
            return true;
        case Step::TrailerEnd:
            if (c != '\n') return false;
            if (++m_trailer > m_trailer_limit) {
                m_state = State::TooLarge;
                return true;
            }
            return end_of_trailer_line();
        case Step::Data:
            break;
    }
    return false;
}

bool ChunkedDecoder::end_of_size_line() {
    if (m_size == 0) {
        m_step = Step::Trailer;
        return true;
    }
    if (m_size > m_body_limit - m_body) {
        m_state = State::TooLarge;
        return true;
    }
    m_left = m_size;
    m_step = Step::Data;
    return true;
}

// A trailer field line is read as a head's field line is, and dropped; the empty line ends the
// body.
bool ChunkedDecoder::end_of_trailer_line() {
    if (m_line.empty()) {
        m_state = State::Done;
        return true;
    }
    if (!field_line_fault(m_line).empty()) return false;
    m_line.clear();
    m_step = Step::Trailer;
    return true;
}

}  // namespace tarvic::dev
