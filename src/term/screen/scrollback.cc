// The scrollback's push, retention and lookup by stable index.
#include "term/screen/scrollback.h"

#include <cassert>
#include <limits>

namespace tarvic::term {

std::uint64_t Scrollback::push(const Line& line) {
    std::uint64_t index = m_total_pushed;
    m_lines.emplace_back(line);
    if (m_total_pushed != std::numeric_limits<std::uint64_t>::max()) ++m_total_pushed;
    while (m_lines.size() > m_max_lines) m_lines.pop_front();
    m_first_index = m_total_pushed - m_lines.size();
    return index;
}

void Scrollback::skip(std::uint64_t count) {
    assert(m_lines.empty());
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    m_total_pushed = count > max - m_total_pushed ? max : m_total_pushed + count;
    m_first_index = m_total_pushed;
}

void Scrollback::clear() {
    m_lines.clear();
    m_first_index = m_total_pushed;
}

const PackedLine* Scrollback::find(std::uint64_t index) const {
    if (index < m_first_index || index >= m_total_pushed) return nullptr;
    std::uint64_t offset = index - m_first_index;
    return offset < m_lines.size() ? &m_lines[offset] : nullptr;
}

}  // namespace tarvic::term
