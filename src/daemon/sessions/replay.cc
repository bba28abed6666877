// The replay buffer: linear until full, circular after.
#include "daemon/sessions/replay.h"

#include <algorithm>

namespace tarvic::daemon::sessions {

void ReplayBuffer::append(std::string_view bytes) {
    m_total += bytes.size();
    if (m_buf.size() < CAPACITY) {
        const std::size_t fits = std::min(bytes.size(), CAPACITY - m_buf.size());
        m_buf.append(bytes.substr(0, fits));
        bytes.remove_prefix(fits);
    }
    // Full: the bytes overwrite the oldest, from where the next one belongs.
    if (bytes.size() > CAPACITY) bytes.remove_prefix(bytes.size() - CAPACITY);
    std::size_t at = static_cast<std::size_t>((m_total - bytes.size()) % CAPACITY);
    while (!bytes.empty()) {
        const std::size_t run = std::min(bytes.size(), CAPACITY - at);
        m_buf.replace(at, run, bytes.substr(0, run));
        bytes.remove_prefix(run);
        at = 0;
    }
}

std::string ReplayBuffer::get_replay() const {
    if (m_total <= CAPACITY) return m_buf;
    const std::size_t oldest = static_cast<std::size_t>(m_total % CAPACITY);
    std::string out;
    out.reserve(CAPACITY);
    out.append(m_buf, oldest, std::string::npos);
    out.append(m_buf, 0, oldest);
    return out;
}

}  // namespace tarvic::daemon::sessions
