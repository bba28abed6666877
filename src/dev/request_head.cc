// The scan for the end of a request's head.
#include "dev/request_head.h"

#include <algorithm>

namespace tarvic::dev {

RequestHeadScanner::State RequestHeadScanner::scan(std::string_view bytes) {
    if (m_length != 0) return State::Complete;
    const std::size_t end = std::min(bytes.size(), m_limit);
    while (m_scanned < end) {
        const char* found = static_cast<const char*>(
            std::char_traits<char>::find(bytes.data() + m_scanned, end - m_scanned, '\n'));
        if (found == nullptr) {
            m_scanned = end;
            break;
        }
        const std::size_t line_end = static_cast<std::size_t>(found - bytes.data()) + 1;
        const bool empty_line = line_end - m_line_start == 2 && bytes[m_line_start] == '\r';
        if (m_request_line_seen && empty_line) {
            m_length = line_end;
            return State::Complete;
        }
        m_request_line_seen = true;
        m_line_start = line_end;
        m_scanned = line_end;
    }
    return m_scanned >= m_limit ? State::TooLarge : State::Incomplete;
}

}  // namespace tarvic::dev
