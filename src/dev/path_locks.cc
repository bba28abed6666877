// Per-path locks with a use count, so the table holds only paths being written.
#include "dev/path_locks.h"

namespace tarvic::dev {

PathLocks::Guard::Guard(PathLocks& owner, std::filesystem::path path)
    : m_owner(owner), m_path(std::move(path)) {
    {
        std::lock_guard table(m_owner.m_mutex);
        Entry& entry = m_owner.m_entries[m_path];
        ++entry.users;
        m_lock = entry.lock;
    }
    m_lock->lock();
}

PathLocks::Guard::~Guard() {
    m_lock->unlock();
    std::lock_guard table(m_owner.m_mutex);
    auto it = m_owner.m_entries.find(m_path);
    if (it != m_owner.m_entries.end() && --it->second.users == 0) m_owner.m_entries.erase(it);
}

}  // namespace tarvic::dev
