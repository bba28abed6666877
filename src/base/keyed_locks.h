// Serialises the holders of one key while holders of other keys go on: a lock per key, kept in
// the table only while someone holds or waits for it.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <utility>

namespace tarvic {

template <typename Key>
class KeyedLocks {
  public:
    // Holds the lock of its key from its construction to its destruction.
    class Guard {
      public:
        Guard(KeyedLocks& owner, Key key) : m_owner(owner), m_key(std::move(key)) {
            {
                std::lock_guard table(m_owner.m_mutex);
                Entry& entry = m_owner.m_entries[m_key];
                ++entry.users;
                m_lock = entry.lock;
            }
            m_lock->lock();
        }
        ~Guard() {
            m_lock->unlock();
            std::lock_guard table(m_owner.m_mutex);
            auto it = m_owner.m_entries.find(m_key);
            if (it != m_owner.m_entries.end() && --it->second.users == 0) {
                m_owner.m_entries.erase(it);
            }
        }
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;

      private:
        KeyedLocks& m_owner;
        Key m_key;
        std::shared_ptr<std::mutex> m_lock;
    };

    // Waits for the lock of `key` (keys compare as given) and holds it until the guard goes.
    Guard lock(Key key) { return Guard(*this, std::move(key)); }

    // Keys held or waited for.
    std::size_t size() const {
        std::lock_guard table(m_mutex);
        return m_entries.size();
    }

  private:
    struct Entry {
        std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
        std::size_t users = 0;
    };
    mutable std::mutex m_mutex;
    std::map<Key, Entry> m_entries;
};

}  // namespace tarvic
