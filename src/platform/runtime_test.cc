// The runtime runs spawned tasks on its worker threads, outlives a task that throws, and stops
// cleanly.
#include "platform/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/test_log.h"

namespace tarvic::platform {
namespace {

TEST(Runtime, RunsTasksOnWorkerThreads) {
    auto runtime = Runtime::build(2);
    ASSERT_TRUE(runtime.ok()) << runtime.error();
    EXPECT_EQ((*runtime)->worker_count(), 2u);
    std::promise<std::thread::id> ran;
    std::future<std::thread::id> done = ran.get_future();
    (*runtime)->spawn([&ran] { ran.set_value(std::this_thread::get_id()); });
    ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_NE(done.get(), std::this_thread::get_id());
    (*runtime)->shutdown();
    (*runtime)->shutdown();  // a second shutdown is harmless
}

TEST(Runtime, DefaultsToAtLeastOneWorker) {
    auto runtime = Runtime::build();
    ASSERT_TRUE(runtime.ok());
    EXPECT_GE((*runtime)->worker_count(), 1u);
}

TEST(LazyRuntime, BuildsOnFirstUseOnly) {
    LazyRuntime lazy(1);
    EXPECT_EQ(lazy.built(), nullptr);
    auto first = lazy.get();
    ASSERT_TRUE(first.ok()) << first.error();
    EXPECT_EQ(lazy.built(), *first);
    EXPECT_EQ((*first)->worker_count(), 1u);
    EXPECT_EQ(lazy.get().value(), *first);
}

// On a single worker, the tasks after the failed ones run only if the worker survived them.
TEST(Runtime, ATaskThatThrowsIsLoggedAndTheWorkerGoesOn) {
    testing::LogRecorder recorder(log::Level::Info);
    auto runtime = Runtime::build(1);
    ASSERT_TRUE(runtime.ok()) << runtime.error();
    std::promise<void> ran;
    (*runtime)->spawn([] { throw std::runtime_error("disk on fire"); });
    (*runtime)->spawn([] { throw 42; });
    (*runtime)->spawn([&ran] { ran.set_value(); });
    const auto status = ran.get_future().wait_for(std::chrono::seconds(30));
    (*runtime)->shutdown();
    ASSERT_EQ(status, std::future_status::ready);
    const std::vector<std::string> want = {
        "ERROR runtime A task failed: disk on fire",
        "ERROR runtime A task failed with an exception of unknown type",
    };
    EXPECT_EQ(recorder.lines(), want);
}

}  // namespace
}  // namespace tarvic::platform
