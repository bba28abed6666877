// The runtime runs spawned tasks on its worker threads and stops cleanly.
#include "cli/runtime.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

namespace tarvic::cli {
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

}  // namespace
}  // namespace tarvic::cli
