// The replay buffer: chunks filled in turn, the oldest let go once the capacity is behind them.
#include "daemon/sessions/replay.h"

#include <algorithm>
#include <cstring>

namespace tarvic::daemon::sessions {

std::string ReplayView::text() const {
    std::string out;
    out.reserve(m_size);
    for (std::string_view piece : m_pieces) out.append(piece);
    return out;
}

void ReplayBuffer::append(std::string_view bytes) {
    // Of more than the capacity only the last bytes are kept.
    if (bytes.size() > CAPACITY) {
        m_total += bytes.size() - CAPACITY;
        bytes.remove_prefix(bytes.size() - CAPACITY);
    }
    while (!bytes.empty()) {
        const std::uint64_t index = m_total / CHUNK;
        const std::size_t at = static_cast<std::size_t>(m_total % CHUNK);
        if (m_chunks.empty() || m_first_chunk + m_chunks.size() <= index) {
            // Chunks skipped over hold nothing that is kept.
            if (!m_chunks.empty() && m_first_chunk + m_chunks.size() < index) m_chunks.clear();
            if (m_chunks.empty()) m_first_chunk = index;
            m_chunks.push_back(std::make_shared_for_overwrite<Chunk>());
        }
        const std::size_t n = std::min(bytes.size(), CHUNK - at);
        std::memcpy(m_chunks.back()->bytes + at, bytes.data(), n);
        m_total += n;
        bytes.remove_prefix(n);
    }
    // Chunks that end before the kept bytes begin go; subscribers may still hold them.
    const std::uint64_t start = m_total > CAPACITY ? m_total - CAPACITY : 0;
    while (!m_chunks.empty() && (m_first_chunk + 1) * CHUNK <= start) {
        m_chunks.pop_front();
        ++m_first_chunk;
    }
}

ReplayView ReplayBuffer::view() const {
    ReplayView view;
    view.m_end = m_total;
    const std::uint64_t start = m_total > CAPACITY ? m_total - CAPACITY : 0;
    for (std::size_t i = 0; i < m_chunks.size(); ++i) {
        const std::uint64_t begin = (m_first_chunk + i) * CHUNK;
        const std::uint64_t from = std::max(begin, start);
        const std::uint64_t to = std::min(begin + CHUNK, m_total);
        if (from >= to) continue;
        view.m_chunks.push_back(m_chunks[i]);
        view.m_pieces.emplace_back(m_chunks[i]->bytes + (from - begin),
                                   static_cast<std::size_t>(to - from));
        view.m_size += static_cast<std::size_t>(to - from);
    }
    return view;
}

}  // namespace tarvic::daemon::sessions
