// The threads one report's work is shared out on: at most a fixed number, started as work comes
// and none is free, and kept until the report is done. Every piece of work runs on one of them or
// on the thread that waits for it: a job nobody has begun when it is waited for runs on the
// waiting thread, so that work waiting for other work never waits for a thread. Whatever a piece
// of work throws stays with it: its waiter learns that it failed.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace tarvic::git::diff {

class Workers;

// One piece of work started on the workers.
class Job {
  public:
    explicit Job(std::function<void()> work) : m_work(std::move(work)) {}

    // Waits until the job has run, running it here where no worker has begun it; false where it
    // threw.
    bool wait();
    // Drops the job where no worker has begun it, else waits until it has run; false where it
    // ran and threw.
    bool drop_or_wait();
    // Runs the job here where nobody has begun it; false (at once) where somebody has.
    bool run_here();

  private:
    enum class State { Waiting, Running, Done };

    std::function<void()> m_work;
    std::mutex m_mutex;
    std::condition_variable m_done;
    State m_state = State::Waiting;
    bool m_failed = false;
};

class Workers {
  public:
    // At most `threads` threads (besides those that wait for the work).
    explicit Workers(std::size_t threads) : m_limit(threads) {}
    ~Workers();
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts `work` on a worker (or on the thread that waits for it first). The caller waits for
    // or cancels every job it starts before what the job uses is gone.
    std::shared_ptr<Job> start(std::function<void()> work);

    // Runs `work` on this thread and on up to `helpers` workers at once, each call given its
    // place (0 here, 1 to `helpers` on the workers); the calls share the work out between them
    // (each takes what is left until nothing is). Returns when every call that began has
    // returned; helpers that begin later do nothing. False where a call threw.
    bool share(std::size_t helpers, const std::function<void(std::size_t)>& work);

    // The threads started so far.
    std::size_t started();

  private:
    void serve();

    const std::size_t m_limit;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::shared_ptr<Job>> m_queue;
    std::size_t m_idle = 0;
    bool m_stopping = false;
    std::vector<std::thread> m_threads;
};

}  // namespace tarvic::git::diff
