// Independent jobs run on a few threads whose results are still taken one by one, in job order.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace tarvic::fs {

namespace in_order_detail {

// The results of jobs [first, last), produced by its own threads from the moment it is made.
template <class Produce>
class Batch {
  public:
    using Result = std::invoke_result_t<Produce&, std::size_t>;

    Batch(std::size_t first, std::size_t last, std::size_t threads, Produce& produce)
        : m_produce(produce), m_first(first), m_next(first), m_last(last), m_results(last - first) {
        for (std::size_t i = 0; i < threads; ++i) {
            try {
                m_workers.emplace_back([this] { work(); });
            } catch (const std::system_error&) {
                break;  // finish() does the work that no thread took
            }
        }
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

    // Helps with the jobs left, waits for the threads, and gives the results in job order.
    std::vector<Result>& finish() {
        work();
        m_workers.clear();
        return m_results;
    }

  private:
    void work() {
        for (std::size_t job; (job = m_next.fetch_add(1)) < m_last;) {
            m_results[job - m_first] = m_produce(job);
        }
    }

    Produce& m_produce;
    const std::size_t m_first;
    std::atomic<std::size_t> m_next;
    const std::size_t m_last;
    std::vector<Result> m_results;
    std::vector<std::jthread> m_workers;  // last: joined before the rest goes
};

}  // namespace in_order_detail

// Calls `produce(job)` for every job in [0, count) and `consume(result)` with each result, in job
// order, on the calling thread. The jobs run on up to `threads` threads (none of them the
// caller's while one is free), a batch of `batch_size` at a time, while the caller consumes the
// batch before; so at most two batches of results exist at once. `produce` must be safe to call
// from several threads at once; `consume` is called from the calling thread only. Without threads
// (none asked for, or none to be had) everything runs on the calling thread.
template <class Produce, class Consume>
void for_each_in_order(std::size_t count, std::size_t threads, std::size_t batch_size,
                       Produce produce, Consume consume) {
    using Batch = in_order_detail::Batch<Produce>;
    const auto start = [&](std::size_t first) {
        const std::size_t last = first + std::min(batch_size, count - first);
        return std::make_unique<Batch>(first, last, threads, produce);
    };
    std::unique_ptr<Batch> current = count > 0 ? start(0) : nullptr;
    for (std::size_t first = 0; first < count; first += batch_size) {
        std::unique_ptr<Batch> next =
            first + batch_size < count ? start(first + batch_size) : nullptr;
        for (auto& result : current->finish()) consume(std::move(result));
        current = std::move(next);
    }
}

}  // namespace tarvic::fs
