// The command queue of a session: many senders, one receiver, unbounded. It closes for the
// receiver when the last sender is gone, and for the senders when the receiver is gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace tarvic::daemon::sessions {

// The text of a send to a queue whose receiver has gone.
inline constexpr const char* QUEUE_CLOSED = "sending on a closed channel";

template <class T>
class Queue {
    struct Shared {
        std::mutex mutex;
        std::condition_variable ready;
        std::deque<T> items;
        std::size_t senders = 0;
        bool receiver_gone = false;
        bool nudged = false;
    };

  public:
    // One sending handle; copies are further senders.
    class Sender {
      public:
        Sender(const Sender& other) : m_shared(other.m_shared) { join(); }
        Sender& operator=(const Sender& other) {
            if (this != &other) {
                leave();
                m_shared = other.m_shared;
                join();
            }
            return *this;
        }
        Sender(Sender&& other) noexcept : m_shared(std::move(other.m_shared)) {}
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                leave();
                m_shared = std::move(other.m_shared);
            }
            return *this;
        }
        ~Sender() { leave(); }

        // False when the receiver has gone (the item is dropped).
        bool send(T item) const {
            if (!m_shared) return false;
            {
                std::lock_guard lock(m_shared->mutex);
                if (m_shared->receiver_gone) return false;
                m_shared->items.push_back(std::move(item));
            }
            m_shared->ready.notify_one();
            return true;
        }

        // Gives this handle up at once.
        void reset() { leave(); }

        // Whether no item waits for the receiver.
        bool idle() const {
            if (!m_shared) return true;
            std::lock_guard lock(m_shared->mutex);
            return m_shared->items.empty();
        }

        // Ends the receiver's current or next wait() without an item (Status::Nudged).
        void nudge() const {
            if (!m_shared) return;
            {
                std::lock_guard lock(m_shared->mutex);
                m_shared->nudged = true;
            }
            m_shared->ready.notify_one();
        }

      private:
        friend class Queue;
        explicit Sender(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) { join(); }
        void join() {
            if (!m_shared) return;
            std::lock_guard lock(m_shared->mutex);
            ++m_shared->senders;
        }
        void leave() {
            if (!m_shared) return;
            bool last = false;
            {
                std::lock_guard lock(m_shared->mutex);
                last = --m_shared->senders == 0;
            }
            if (last) m_shared->ready.notify_all();
            m_shared.reset();
        }
        std::shared_ptr<Shared> m_shared;
    };

    class Receiver {
      public:
        enum class Status { Item, Closed, TimedOut, Nudged };

        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&&) noexcept = default;
        ~Receiver() {
            if (!m_shared) return;
            std::lock_guard lock(m_shared->mutex);
            m_shared->receiver_gone = true;
            m_shared->items.clear();
        }

        // Waits until an item waits (it stays queued), the queue closes, a sender nudges or
        // `deadline` passes (none: without a limit).
        Status wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
            std::unique_lock lock(m_shared->mutex);
            const auto ready = [&] {
                return !m_shared->items.empty() || m_shared->senders == 0 || m_shared->nudged;
            };
            if (deadline) {
                if (!m_shared->ready.wait_until(lock, *deadline, ready)) return Status::TimedOut;
            } else {
                m_shared->ready.wait(lock, ready);
            }
            if (!m_shared->items.empty()) return Status::Item;
            if (m_shared->senders == 0) return Status::Closed;
            m_shared->nudged = false;
            return Status::Nudged;
        }

        // Moves every waiting item to `out` without waiting.
        template <class Out>
        void drain(Out& out) {
            std::lock_guard lock(m_shared->mutex);
            while (!m_shared->items.empty()) {
                out.push_back(std::move(m_shared->items.front()));
                m_shared->items.pop_front();
            }
        }

      private:
        friend class Queue;
        explicit Receiver(std::shared_ptr<Shared> shared) : m_shared(std::move(shared)) {}
        std::shared_ptr<Shared> m_shared;
    };

    static std::pair<Sender, Receiver> create() {
        auto shared = std::make_shared<Shared>();
        return {Sender(shared), Receiver(shared)};
    }
};

// Raised once the command that carries a handle of it has been carried out, or dropped without
// it (the handle has gone either way): what the command's sender waits for.
class Completion {
  public:
    // The handle that goes with the command.
    class Handle {
      public:
        explicit Handle(std::shared_ptr<Completion> completion)
            : m_completion(std::move(completion)) {}
        Handle(Handle&&) noexcept = default;
        Handle& operator=(Handle&& other) noexcept {
            if (this != &other) {
                raise();
                m_completion = std::move(other.m_completion);
            }
            return *this;
        }
        ~Handle() { raise(); }

        // Raises it now rather than when the handle goes.
        void raise() {
            if (!m_completion) return;
            {
                std::lock_guard lock(m_completion->m_mutex);
                m_completion->m_raised = true;
            }
            m_completion->m_ready.notify_all();
            m_completion.reset();
        }

      private:
        std::shared_ptr<Completion> m_completion;
    };

    // False when `limit` passed first.
    bool wait_for(std::chrono::steady_clock::duration limit) {
        std::unique_lock lock(m_mutex);
        return m_ready.wait_for(lock, limit, [&] { return m_raised; });
    }

  private:
    std::mutex m_mutex;
    std::condition_variable m_ready;
    bool m_raised = false;
};

// A one-shot reply: the waiter gets the value, or learns that the sending side went without one.
template <class T>
struct OneShot {
    std::mutex mutex;
    std::condition_variable ready;
    std::optional<T> value;
    bool dropped = false;
};

}  // namespace tarvic::daemon::sessions
