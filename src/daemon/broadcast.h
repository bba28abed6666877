// A broadcast queue of bounded capacity: every receiver sees each item sent after it subscribed,
// in order; one that falls more than `capacity` items behind loses the oldest and is told how
// many. A send never waits for receivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/notifier.h"

namespace tarvic::daemon {

template <class T>
class Broadcast {
    struct Cursor {
        std::uint64_t next = 0;
        std::shared_ptr<const platform::Notifier> wake;
        // Set when the receiver has taken everything; the next send wakes it. A new receiver has
        // nothing to take yet, so the first send already wakes it.
        bool waiting = true;
    };

    struct Shared {
        std::mutex mutex;
        std::size_t capacity = 0;
        std::deque<T> items;
        // The sequence number the next item gets; the oldest held is next_seq - items.size().
        std::uint64_t next_seq = 0;
        std::vector<Cursor*> cursors;
        bool closed = false;
    };

  public:
    // What one drain found besides the items it appended.
    struct Drained {
        // Items lost before the first one taken (0 when none was lost).
        std::uint64_t lagged = 0;
        std::size_t taken = 0;
        // Nothing will ever come again.
        bool closed = false;
    };

    class Receiver {
      public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        ~Receiver() {
            if (!m_shared) return;
            std::lock_guard lock(m_shared->mutex);
            std::erase(m_shared->cursors, m_cursor.get());
        }

        // Appends at most `max` waiting items to `out`. Once it has taken everything, the
        // receiver's notifier is woken by the next send or close; fewer than `max` items taken
        // means it has.
        Drained drain(std::vector<T>& out, std::size_t max) {
            Drained result;
            std::lock_guard lock(m_shared->mutex);
            Shared& s = *m_shared;
            const std::uint64_t oldest = s.next_seq - s.items.size();
            if (m_cursor->next < oldest) {
                result.lagged = oldest - m_cursor->next;
                m_cursor->next = oldest;
            }
            while (result.taken < max && m_cursor->next < s.next_seq) {
                out.push_back(s.items[static_cast<std::size_t>(m_cursor->next - oldest)]);
                ++m_cursor->next;
                ++result.taken;
            }
            if (m_cursor->next == s.next_seq) {
                result.closed = s.closed;
                m_cursor->waiting = true;
            }
            return result;
        }

      private:
        friend class Broadcast;
        Receiver(std::shared_ptr<Shared> shared, std::unique_ptr<Cursor> cursor)
            : m_shared(std::move(shared)), m_cursor(std::move(cursor)) {}

        std::shared_ptr<Shared> m_shared;
        std::unique_ptr<Cursor> m_cursor;
    };

    explicit Broadcast(std::size_t capacity) : m_shared(std::make_shared<Shared>()) {
        m_shared->capacity = capacity;
    }

    // A receiver of every item sent from now on; `wake` is notified when items arrive for a
    // receiver that found none.
    Receiver subscribe(std::shared_ptr<const platform::Notifier> wake) {
        auto cursor = std::make_unique<Cursor>();
        cursor->wake = std::move(wake);
        std::lock_guard lock(m_shared->mutex);
        cursor->next = m_shared->next_seq;
        m_shared->cursors.push_back(cursor.get());
        return Receiver(m_shared, std::move(cursor));
    }

    // Hands `item` to every receiver and returns how many there are; with none the item is
    // dropped.
    std::size_t send(T item) {
        std::size_t receivers = 0;
        Wakes wakes;
        {
            std::lock_guard lock(m_shared->mutex);
            Shared& s = *m_shared;
            if (s.cursors.empty() || s.closed) return 0;
            s.items.push_back(std::move(item));
            if (s.items.size() > s.capacity) s.items.pop_front();
            ++s.next_seq;
            receivers = s.cursors.size();
            wakes = take_waiting(s);
        }
        // Woken receivers can take the item while the rest are woken.
        for (const auto& wake : wakes) wake->notify();
        return receivers;
    }

    std::size_t receiver_count() const {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->cursors.size();
    }

    // Receivers take what is left, then find the queue closed.
    void close() {
        Wakes wakes;
        {
            std::lock_guard lock(m_shared->mutex);
            m_shared->closed = true;
            wakes = take_waiting(*m_shared);
        }
        for (const auto& wake : wakes) wake->notify();
    }

  private:
    using Wakes = std::vector<std::shared_ptr<const platform::Notifier>>;

    // The notifiers of the receivers that wait, which will not be woken again until they do.
    static Wakes take_waiting(Shared& s) {
        Wakes wakes;
        for (Cursor* cursor : s.cursors) {
            if (!cursor->waiting) continue;
            cursor->waiting = false;
            wakes.push_back(cursor->wake);
        }
        return wakes;
    }

    std::shared_ptr<Shared> m_shared;
};

}  // namespace tarvic::daemon
