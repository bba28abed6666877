// The threads of the session host (readers, command processors, kill reapers), kept so that a
// daemon stop can wait for them instead of leaving them to run on their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tarvic::daemon::sessions {

class ThreadGroup {
  public:
    ThreadGroup() : m_state(std::make_shared<State>()) {}
    // Waits for every thread, as join_all does.
    ~ThreadGroup();
    ThreadGroup(const ThreadGroup&) = delete;
    ThreadGroup& operator=(const ThreadGroup&) = delete;

    // Runs `body` on a new thread of the group; threads that have ended are joined first, so the
    // group holds only the live ones. What `body` holds is released before the thread counts as
    // ended. False when no thread could be started.
    template <class Body>
    bool start(Body body) {
        join_ended();
        auto done = begin();
        try {
            std::thread thread([state = m_state, done, body = std::move(body)]() mutable {
                body();
                { Body gone = std::move(body); }
                end(*state, *done);
            });
            add(std::move(thread), std::move(done));
            return true;
        } catch (const std::system_error& e) {
            not_started(e);
            return false;
        }
    }

    // Waits at most `limit` for every thread of the group to end and joins them. A thread still
    // running then (one blocked on a program that never reads its input, say) is let go and
    // counted in the result; it holds its own share of everything it uses.
    std::size_t join_all(std::chrono::milliseconds limit);

    // Threads not yet ended.
    std::size_t running() const;

  private:
    struct State {
        mutable std::mutex mutex;
        std::condition_variable ended;
        std::size_t running = 0;
    };
    struct Member {
        std::thread thread;
        std::shared_ptr<bool> done;  // guarded by State::mutex
    };

    std::shared_ptr<bool> begin();
    static void end(State& state, bool& done);
    void add(std::thread thread, std::shared_ptr<bool> done);
    void not_started(const std::system_error& error);
    void join_ended();

    const std::shared_ptr<State> m_state;
    std::mutex m_members_mutex;
    std::vector<Member> m_members;
};

}  // namespace tarvic::daemon::sessions
