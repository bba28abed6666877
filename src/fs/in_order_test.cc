// Tests of running jobs on threads while taking their results in job order.
#include "fs/in_order.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tarvic::fs {
namespace {

// Jobs of uneven size, so that threads finish them out of order.
std::string produce(std::size_t job) {
    std::string text = std::to_string(job);
    // Work whose text is thrown away: job 0 runs 0 rounds, job 1 runs 1919 and job 2 runs 838, so
    // neighbours take very different times.
    for (std::size_t i = 0; i < (job * 7919) % 3000; ++i) text = std::to_string(text.size() + i);
    return std::to_string(job);
}

TEST(ForEachInOrder, ResultsComeInJobOrderOnTheCallingThread) {
    struct Case {
        std::size_t count;
        std::size_t threads;
        std::size_t batch;
    };
    // Chosen around the chunk size: 4 jobs in chunks of 4 stay on the caller, while 5 start
    // threads and leave a last chunk of one job. 1000 in chunks of 256 end with 232, and zero
    // threads take the plain loop.
    const Case cases[] = {
        {0, 3, 4},    {1, 3, 4},      {4, 3, 4},    {5, 3, 4},
        {1000, 3, 7}, {1000, 3, 256}, {300, 0, 16}, {300, 1, 1},
    };
    const std::thread::id caller = std::this_thread::get_id();
    for (const Case& c : cases) {
        std::vector<std::string> taken;
        bool off_thread = false;
        for_each_in_order(c.count, c.threads, c.batch, produce, [&](std::string&& result) {
            off_thread = off_thread || std::this_thread::get_id() != caller;
            taken.push_back(std::move(result));
        });
        ASSERT_EQ(taken.size(), c.count) << c.count << " " << c.threads << " " << c.batch;
        for (std::size_t job = 0; job < c.count; ++job) EXPECT_EQ(taken[job], std::to_string(job));
        EXPECT_FALSE(off_thread);
    }
}

TEST(ForEachInOrder, EachJobRunsOnceAndResultsMayBeMoveOnly) {
    // Atomic because the workers and the waiting caller both run jobs.
    std::vector<std::atomic<int>> runs(500);
    std::size_t next = 0;
    for_each_in_order(
        runs.size(), 3, 32,
        [&](std::size_t job) {
            ++runs[job];
            return std::make_unique<std::size_t>(job);
        },
        [&](std::unique_ptr<std::size_t>&& result) { EXPECT_EQ(*result, next++); });
    EXPECT_EQ(next, runs.size());
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
}

TEST(ForEachInOrder, AConsumerThatThrowsStopsTheThreads) {
    std::atomic<std::size_t> produced = 0;
    std::size_t consumed = 0;
    const auto run = [&] {
        for_each_in_order(
            100000, 3, 4,
            [&](std::size_t job) {
                ++produced;
                return job;
            },
            [&](std::size_t job) {
                // Jobs 0 to 9 are consumed before the throw. By then three chunks are taken and
                // twelve more (4 per thread) may be claimed, so at most 15 chunks, or 60 jobs, are
                // ever produced, well under the bound checked below.
                if (job == 10) throw std::runtime_error("enough");
                ++consumed;
            });
    };
    EXPECT_THROW(run(), std::runtime_error);
    EXPECT_EQ(consumed, 10u);
    // The threads stopped within the few chunks they may run ahead.
    EXPECT_LT(produced.load(), 1000u);
}

}  // namespace
}  // namespace tarvic::fs
