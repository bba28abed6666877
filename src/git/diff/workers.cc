// The workers: a queue of jobs, threads started while none is free, each job run once.
#include "git/diff/workers.h"

#include <system_error>

#include "git/objects/damage_watch.h"

namespace tarvic::git::diff {
namespace {

// An exception leaving a worker thread would end the program; here it becomes false, and what was
// thrown is lost.
bool run_guarded(const std::function<void()>& work) {
    try {
        work();
        return true;
    } catch (...) {
        return false;
    }
}

}  // namespace

bool Job::run_here() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        // A worker and a waiting caller may both come for the job. The loser gets false at once,
        // perhaps before the work is done.
        if (m_state != State::Waiting) return false;
        m_state = State::Running;
    }
    const bool ran = run_guarded(m_work);
    std::function<void()> done;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_failed = !ran;
        m_state = State::Done;
        // Moved out so that what the work captured is freed after the lock is given up.
        done = std::move(m_work);
    }
    m_done.notify_all();
    return true;
}

bool Job::wait() {
    // Runs the job here if no worker has taken it yet, so waiting needs no free thread.
    run_here();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_done.wait(lock, [this] { return m_state == State::Done; });
    return !m_failed;
}

bool Job::drop_or_wait() {
    std::function<void()> dropped;
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_state == State::Waiting) {
            // Nobody can be blocked on the job yet, as wait() takes a waiting job before it
            // sleeps, so no notify is needed. The queue may still hold it; run_here() then does
            // nothing.
            m_state = State::Done;
            dropped = std::move(m_work);
            return true;
        }
    }
    return wait();
}

Workers::~Workers() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_ready.notify_all();
    for (std::thread& thread : m_threads) thread.join();
}

std::shared_ptr<Job> Workers::start(std::function<void()> work) {
    // Damage the work meets is told to the watch of the command that started it.
    auto job = std::make_shared<Job>(DamageWatch::carried(std::move(work)));
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_queue.push_back(job);
    if (m_idle > 0) {
        m_ready.notify_one();
    } else if (m_threads.size() < m_limit) {
        // Where no thread can be started, the job runs on the thread that waits for it.
        try {
            m_threads.emplace_back([this] { serve(); });
        } catch (const std::system_error&) {
        }
    }
    return job;
}

// Place 0 runs on the caller; two helpers add places 1 and 2. A helper not begun when place 0 ends
// is dropped and counts as success, so `work` must hand out its parts from a common store, not tie
// a part to a place.
bool Workers::share(std::size_t helpers, const std::function<void(std::size_t)>& work) {
    std::vector<std::shared_ptr<Job>> jobs;
    for (std::size_t place = 1; place <= helpers; ++place) {
        jobs.push_back(start([&work, place] { work(place); }));
    }
    bool shared = run_guarded([&work] { work(0); });
    // Every job is settled even after a failure, since the jobs hold `work` by reference.
    for (const std::shared_ptr<Job>& job : jobs) shared = job->drop_or_wait() && shared;
    return shared;
}

std::size_t Workers::started() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    return m_threads.size();
}

void Workers::serve() {
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (!m_queue.empty()) {
            std::shared_ptr<Job> job = std::move(m_queue.front());
            m_queue.pop_front();
            lock.unlock();
            job->run_here();
            job.reset();
            lock.lock();
            continue;
        }
        // Looked at only with the queue empty, so jobs still queued when the destructor begins are
        // taken before the threads end.
        if (m_stopping) return;
        ++m_idle;
        m_ready.wait(lock);
        --m_idle;
    }
}

}  // namespace tarvic::git::diff
