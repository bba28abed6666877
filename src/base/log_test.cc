// Tests of the logging facade: silence without a sink, the level filter, formatting and threads.
#include "base/log.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace tarvic::log {
namespace {

// Holds owned copies of what a sink received, so tests can inspect records after the logging calls
// have returned.
struct Record {
    Level level;
    std::string target;
    std::string message;
    // Memberwise equality lets a test compare a whole vector of records at once, so a missing,
    // extra or reordered record fails as well as a wrong text.
    friend bool operator==(const Record&, const Record&) = default;
};

class RecordingSink : public Sink {
  public:
    void write(Level level, std::string_view target, std::string_view message) override {
        // Both views belong to the caller. log() passes a temporary string as the message, which
        // is gone when write returns, so the texts must be copied here.
        records.push_back({level, std::string(target), std::string(message)});
    }
    std::vector<Record> records;
};

// Counts how often its argument is formatted, to show that nothing is formatted in vain.
struct Counted {
    // A pointer, so that copies of this struct still count into the test's own variable.
    int* count;
};

}  // namespace
}  // namespace tarvic::log

// The specialisation has to stand outside tarvic::log and before the first format string that
// takes a Counted, which is why the namespaces are closed above and reopened below.
template <>
struct fmt::formatter<tarvic::log::Counted> {
    // Consumes no format specification, so only a plain "{}" is accepted for this type.
    constexpr auto parse(format_parse_context& ctx) { return ctx.begin(); }
    auto format(const tarvic::log::Counted& c, format_context& ctx) const {
        ++*c.count;
        return fmt::format_to(ctx.out(), "counted");
    }
};

namespace tarvic::log {
namespace {

class LogTest : public ::testing::Test {
  protected:
    // Sink and level are process-wide, so without this reset one test's settings would leak into
    // the next.
    void TearDown() override {
        set_sink(nullptr);
        set_level(Level::Info);
    }
};

TEST_F(LogTest, NothingIsFormattedWithoutASink) {
    int count = 0;
    // Even the highest level is disabled here, because enabled() also requires an installed sink.
    EXPECT_FALSE(enabled(Level::Error));
    error("daemon", "value {}", Counted{&count});
    EXPECT_EQ(count, 0);
}

TEST_F(LogTest, FiltersBelowTheLevel) {
    auto sink = std::make_shared<RecordingSink>();
    set_sink(sink);
    EXPECT_EQ(level(), Level::Info);
    int count = 0;
    trace("daemon", "t {}", Counted{&count});
    debug("daemon", "d {}", Counted{&count});
    info("daemon", "Daemon generation: {}", "abc");
    warn("evt broker", "w {} {}", 1, 2.5);
    error("daemon", "plain");
    // Trace and Debug lie below Info, so log() returned before it formatted either argument.
    EXPECT_EQ(count, 0);
    const std::vector<Record> want = {
        {Level::Info, "daemon", "Daemon generation: abc"},
        {Level::Warn, "evt broker", "w 1 2.5"},
        {Level::Error, "daemon", "plain"},
    };
    EXPECT_EQ(sink->records, want);

    set_level(Level::Trace);
    trace("x", "now {}", "shown");
    EXPECT_EQ(sink->records.back(), (Record{Level::Trace, "x", "now shown"}));
    set_level(Level::Error);
    warn("x", "hidden");
    // Three records from the first part plus the Trace one make four; the warning was dropped.
    EXPECT_EQ(sink->records.size(), 4u);
}

TEST_F(LogTest, RemovedSinkReceivesNothing) {
    auto sink = std::make_shared<RecordingSink>();
    set_sink(sink);
    set_sink(nullptr);
    error("daemon", "dropped");
    EXPECT_TRUE(sink->records.empty());
}

TEST_F(LogTest, LevelNames) {
    EXPECT_EQ(level_name(Level::Trace), "TRACE");
    EXPECT_EQ(level_name(Level::Debug), "DEBUG");
    EXPECT_EQ(level_name(Level::Info), "INFO");
    EXPECT_EQ(level_name(Level::Warn), "WARN");
    EXPECT_EQ(level_name(Level::Error), "ERROR");
}

TEST_F(LogTest, WritesFromManyThreadsReachTheSinkWhole) {
    auto sink = std::make_shared<RecordingSink>();  // no lock of its own
    // The sink's vector is unguarded, so this test relies on write() holding the facade's mutex
    // around each sink call.
    set_sink(sink);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < 500; ++i) info("thread", "{}-{}", t, i);
        });
    }
    for (std::thread& thread : threads) thread.join();
    ASSERT_EQ(sink->records.size(), 2000u);
    // next[t] is the number expected next from thread t. Threads may interleave in any way, but
    // each one's own records must arrive in the order 0, 1, 2 and so on.
    std::vector<int> next(4, 0);
    for (const Record& record : sink->records) {
        // One digit is enough, as t runs from 0 to 3.
        const int t = record.message[0] - '0';
        EXPECT_EQ(record.message, fmt::format("{}-{}", t, next[t]++));
    }
}

// A sink that counts what it gets and flags any write after it was replaced.
class CountingSink : public Sink {
  public:
    void write(Level, std::string_view, std::string_view message) override {
        if (retired.load()) late.fetch_add(1);
        if (message.size() != 5) torn.fetch_add(1);
        count.fetch_add(1);
    }
    // These are atomics because the main thread sets retired and polls count while writers are
    // still inside the facade.
    std::atomic<bool> retired{false};
    std::atomic<int> count{0};
    std::atomic<int> late{0};
    std::atomic<int> torn{0};
};

TEST_F(LogTest, ReplacingTheSinkWhileOthersWriteIsSafe) {
    std::atomic<bool> stop{false};
    std::atomic<int> written{0};
    std::vector<std::thread> writers;
    for (int t = 0; t < 3; ++t) {
        writers.emplace_back([&] {
            while (!stop.load()) {
                warn("thread", "{}", "12345");
                // Counted after warn() returns, whether or not a sink took the record, so after
                // the join this total is an upper bound for what all sinks received.
                written.fetch_add(1);
            }
        });
    }
    std::vector<std::shared_ptr<CountingSink>> sinks;
    for (int i = 0; i < 200; ++i) {
        auto next = std::make_shared<CountingSink>();
        set_sink(next);
        // Once set_sink has returned the previous sink gets nothing more.
        if (!sinks.empty()) sinks.back()->retired.store(true);
        sinks.push_back(next);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        // Waits until the new sink has got a record, so that each replacement happens under live
        // traffic. The deadline keeps a lost sink from hanging the test.
        while (next->count.load() == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
    }
    // Removed while the writers still run, so the last sink's retirement is tested under load too.
    set_sink(nullptr);
    sinks.back()->retired.store(true);
    stop.store(true);
    for (std::thread& writer : writers) writer.join();
    int received = 0;
    for (const auto& sink : sinks) {
        EXPECT_EQ(sink->late.load(), 0);
        EXPECT_EQ(sink->torn.load(), 0);
        received += sink->count.load();
    }
    EXPECT_GT(received, 0);
    EXPECT_LE(received, written.load());
}

}  // namespace
}  // namespace tarvic::log
