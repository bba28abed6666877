// Locks per key: holders of one key one at a time, other keys alongside, and a key's entry kept
// exactly as long as someone holds or waits for it.
#include "base/keyed_locks.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tarvic {
namespace {

// Whether the thread `tid` of this process sleeps (a waiter on a lock does), as /proc tells.
bool sleeping(pid_t tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'S';
}

// Waits (at most ten seconds) until the thread `tid` sleeps.
bool await_sleeping(pid_t tid) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!sleeping(tid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(KeyedLocks, AKeysEntryGoesWithItsLastUser) {
    KeyedLocks<std::string> locks;
    EXPECT_EQ(locks.size(), 0U);
    std::optional<KeyedLocks<std::string>::Guard> first;
    first.emplace(locks, "a");
    {
        const auto other = locks.lock("b");
        EXPECT_EQ(locks.size(), 2U);
    }
    EXPECT_EQ(locks.size(), 1U);

    // A second user of "a" waits for the first; when the first goes, the entry stays with it.
    std::atomic<pid_t> waiter{0};
    std::promise<void> holding;
    std::promise<void> release;
    std::thread second([&] {
        waiter = static_cast<pid_t>(::syscall(SYS_gettid));
        const auto guard = locks.lock("a");
        holding.set_value();
        release.get_future().wait();
    });
    while (waiter == 0) std::this_thread::yield();
    ASSERT_TRUE(await_sleeping(waiter)) << "the second user never waited";
    first.reset();
    holding.get_future().wait();
    EXPECT_EQ(locks.size(), 1U);
    release.set_value();
    second.join();
    EXPECT_EQ(locks.size(), 0U);
}

// Users of one key come and go while its entry is made and dropped again and again: never two
// hold it at once, and nothing is left once all are gone.
TEST(KeyedLocks, HoldersOfOneKeyNeverOverlap) {
    KeyedLocks<int> locks;
    std::atomic<int> inside{0};
    std::atomic<int> overlaps{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 2000; ++round) {
                const auto guard = locks.lock(round % 2 == 0 ? 0 : t);
                if (round % 2 == 0 && inside.fetch_add(1) != 0) ++overlaps;
                if (round % 2 == 0) --inside;
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(overlaps, 0);
    EXPECT_EQ(locks.size(), 0U);
}

}  // namespace
}  // namespace tarvic
