// The workers: jobs run once, on a worker or on the thread that waits for them; shared work is
// done whoever helps; no more threads than the limit; what a job throws stays with it.
#include "git/diff/workers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

namespace tarvic::git::diff {
namespace {

TEST(Workers, AJobNoWorkerBeginsRunsOnTheThreadThatWaits) {
    Workers none(0);
    std::thread::id ran_on;
    const auto job = none.start([&] { ran_on = std::this_thread::get_id(); });
    EXPECT_TRUE(job->wait());
    EXPECT_EQ(ran_on, std::this_thread::get_id());
    EXPECT_EQ(none.started(), 0U);
    // Dropped before anybody began it: it never runs.
    bool ran = false;
    EXPECT_TRUE(none.start([&] { ran = true; })->drop_or_wait());
    EXPECT_FALSE(ran);
}

TEST(Workers, WhatAJobThrowsFailsOnlyItsWaiter) {
    Workers workers(2);
    const auto thrown = workers.start([] { throw std::runtime_error("lost"); });
    const auto bad_alloc = workers.start([] { throw std::bad_alloc(); });
    int done = 0;
    const auto fine = workers.start([&] { done = 1; });
    EXPECT_FALSE(thrown->wait());
    EXPECT_FALSE(bad_alloc->wait());
    EXPECT_TRUE(fine->wait());
    EXPECT_EQ(done, 1);
    EXPECT_FALSE(workers.share(2, [](std::size_t place) {
        if (place == 0) throw std::runtime_error("here");
    }));
}

// A job waiting for another that no worker has begun runs it itself: one worker suffices for a
// chain of them.
TEST(Workers, AJobWaitingForAnotherNeverWaitsForAThread) {
    Workers one(1);
    std::vector<int> order;
    std::shared_ptr<Job> second;
    std::promise<void> started;
    const auto first = one.start([&, both = started.get_future().share()] {
        both.wait();
        EXPECT_TRUE(second->wait());
        order.push_back(1);
    });
    second = one.start([&] { order.push_back(2); });
    started.set_value();
    EXPECT_TRUE(first->wait());
    EXPECT_TRUE(second->wait());
    EXPECT_EQ(order, (std::vector<int>{2, 1}));
}

TEST(Workers, SharedWorkIsDoneWhoeverHelpsAndNoMoreThreadsThanTheLimitRun) {
    for (const std::size_t limit : {0, 1, 3}) {
        SCOPED_TRACE(limit);
        Workers workers(limit);
        constexpr std::size_t ITEMS = 10000;
        std::atomic<std::size_t> next{0};
        std::atomic<std::size_t> done{0};
        std::mutex mutex;
        std::set<std::size_t> places;
        std::set<std::thread::id> threads;
        EXPECT_TRUE(workers.share(3, [&](std::size_t place) {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                places.insert(place);
                threads.insert(std::this_thread::get_id());
            }
            while (next++ < ITEMS) ++done;
        }));
        EXPECT_EQ(done, ITEMS);
        EXPECT_TRUE(places.contains(0));
        EXPECT_LE(*places.rbegin(), 3U);
        EXPECT_LE(threads.size(), places.size());
        EXPECT_LE(workers.started(), limit);
        // Jobs blocked at once never start more threads than the limit either.
        std::promise<void> release;
        const std::shared_future<void> released = release.get_future().share();
        std::vector<std::shared_ptr<Job>> jobs;
        for (int k = 0; k < 6; ++k) jobs.push_back(workers.start([released] { released.wait(); }));
        EXPECT_LE(workers.started(), limit);
        release.set_value();
        for (const auto& job : jobs) EXPECT_TRUE(job->wait());
    }
}

}  // namespace
}  // namespace tarvic::git::diff
