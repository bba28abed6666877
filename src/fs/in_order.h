// Independent jobs run on a few threads whose results are still taken one by one, in job order.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvic::fs {

namespace in_order_detail {

// The jobs cut into chunks, and the results of the chunks that the producing threads have
// finished but the caller has not taken yet. At most `window` chunks are ahead of the caller.
template <class Result>
class Chunks {
  public:
    Chunks(std::size_t jobs, std::size_t chunk_size, std::size_t window)
        : m_jobs(jobs), m_chunk_size(chunk_size), m_slots(window) {}

    std::size_t count() const { return (m_jobs + m_chunk_size - 1) / m_chunk_size; }

    using Jobs = std::pair<std::size_t, std::size_t>;

    // The jobs [first, last) of the next chunk for a producing thread, once the window has room
    // for it; none when every chunk is claimed or the caller has stopped.
    std::optional<Jobs> claim() {
        std::unique_lock lock(m_mutex);
        m_room.wait(lock, [&] { return m_stopped || m_claimed == count() || has_room(); });
        return claim_locked();
    }

    void publish(std::size_t first, std::vector<Result> results) {
        {
            const std::lock_guard lock(m_mutex);
            m_slots[first / m_chunk_size % m_slots.size()] = std::move(results);
        }
        m_ready.notify_one();
    }

    // The results of the chunk. Until they are there, the caller produces chunks itself with
    // `produce(jobs)` (which publishes them) while there is room, and waits when there is none.
    template <class ProduceChunk>
    std::vector<Result> take(std::size_t chunk, ProduceChunk produce) {
        std::unique_lock lock(m_mutex);
        std::optional<std::vector<Result>>& slot = m_slots[chunk % m_slots.size()];
        while (!slot.has_value()) {
            if (const std::optional<Jobs> jobs = claim_locked()) {
                lock.unlock();
                produce(*jobs);
                lock.lock();
            } else {
                m_ready.wait(lock);
            }
        }
        std::vector<Result> results = std::move(*slot);
        slot.reset();
        ++m_taken;
        lock.unlock();
        m_room.notify_one();
        return results;
    }

    // Lets the producing threads end without claiming more.
    void stop() {
        {
            const std::lock_guard lock(m_mutex);
            m_stopped = true;
        }
        m_room.notify_all();
    }

  private:
    bool has_room() const { return m_claimed < m_taken + m_slots.size(); }

    std::optional<Jobs> claim_locked() {
        if (m_stopped || m_claimed == count() || !has_room()) return std::nullopt;
        const std::size_t first = m_claimed++ * m_chunk_size;
        return Jobs{first, std::min(first + m_chunk_size, m_jobs)};
    }

    const std::size_t m_jobs;
    const std::size_t m_chunk_size;
    std::mutex m_mutex;
    std::condition_variable m_ready;  // a chunk was published
    std::condition_variable m_room;   // the window moved, or the caller stopped
    std::vector<std::optional<std::vector<Result>>> m_slots;
    std::size_t m_claimed = 0;
    std::size_t m_taken = 0;
    bool m_stopped = false;
};

}  // namespace in_order_detail

// Calls `produce(job)` for every job in [0, count) and `consume(result)` with each result, in job
// order, on the calling thread. The jobs run a chunk of `chunk_size` (at least 1) at a time on up
// to `threads` threads of their own, and on the calling thread while it waits for results to
// consume; a few chunks per thread at most wait to be consumed. `produce` must be safe to call from
// several threads at once; `consume` runs on the calling thread only. Without threads (none asked
// for, too few jobs to share, or none to be had) everything runs on the calling thread.
template <class Produce, class Consume>
void for_each_in_order(std::size_t count, std::size_t threads, std::size_t chunk_size,
                       Produce produce, Consume consume) {
    using Result = std::invoke_result_t<Produce&, std::size_t>;
    in_order_detail::Chunks<Result> chunks(count, chunk_size, 4 * threads);
    const auto produce_chunk = [&](std::pair<std::size_t, std::size_t> jobs) {
        std::vector<Result> results;
        results.reserve(jobs.second - jobs.first);
        for (std::size_t job = jobs.first; job < jobs.second; ++job) {
            results.push_back(produce(job));
        }
        chunks.publish(jobs.first, std::move(results));
    };
    const auto work = [&] {
        while (const auto jobs = chunks.claim()) produce_chunk(*jobs);
    };
    std::vector<std::jthread> workers;
    if (count > chunk_size) {
        for (std::size_t i = 0; i < threads; ++i) {
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
    }
    if (workers.empty()) {
        for (std::size_t job = 0; job < count; ++job) consume(produce(job));
        return;
    }
    // However the consuming ends, the workers stop claiming before they are joined.
    struct StopFirst {
        in_order_detail::Chunks<Result>& chunks;
        std::vector<std::jthread>& workers;
        ~StopFirst() {
            chunks.stop();
            workers.clear();
        }
    } stop_first{chunks, workers};
    for (std::size_t chunk = 0; chunk < chunks.count(); ++chunk) {
        for (Result& result : chunks.take(chunk, produce_chunk)) consume(std::move(result));
    }
}

}  // namespace tarvic::fs
