// The scrollback's push, retention and lookup by stable index.
#include "term/screen/scrollback.h"

#include <algorithm>
#include <cassert>
#include <limits>

namespace tarvic::term {

// Keeps the newest lines up to a limit, each under a number that never shifts. push() appends
// until the limit, then overwrites the oldest slot; find() turns an index into an offset from the
// oldest line, which at() maps onto the ring.
std::uint64_t Scrollback::push(const Line& line) {
    std::uint64_t index = m_total_pushed;
    m_recent_tags[index % RECENT_TAGS] = line.tag();
    if (m_lines.size() < m_max_lines) {
        // Grown by doubling up to the limit and not past it: a full history holds no spare room.
        if (m_lines.size() == m_lines.capacity()) {
            m_lines.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(
                m_max_lines, std::max<std::size_t>(64, 2 * m_lines.size()))));
        }
        m_lines.emplace_back(line);
    } else if (!m_lines.empty()) {
        m_lines[m_oldest] = PackedLine(line);
        if (++m_oldest == m_lines.size()) m_oldest = 0;
    }
    if (m_total_pushed != std::numeric_limits<std::uint64_t>::max()) ++m_total_pushed;
    // With a limit of 3, after 8 pushes: 8 - 3 = 5, the oldest index kept.
    m_first_index = m_total_pushed - m_lines.size();
    return index;
}

void Scrollback::skip(std::uint64_t count) {
    assert(m_lines.empty());
    const std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // Compares against the room left, as adding first could wrap.
    m_total_pushed = count > max - m_total_pushed ? max : m_total_pushed + count;
    m_first_index = m_total_pushed;
}

void Scrollback::clear() {
    // The swap releases the storage too; vector's own clear() would keep its capacity.
    std::vector<PackedLine>().swap(m_lines);
    m_oldest = 0;
    m_first_index = m_total_pushed;
}

const PackedLine* Scrollback::find(std::uint64_t index) const {
    if (index < m_first_index || index >= m_total_pushed) return nullptr;
    std::uint64_t offset = index - m_first_index;
    return offset < m_lines.size() ? &at(static_cast<std::size_t>(offset)) : nullptr;
}

}  // namespace tarvic::term
