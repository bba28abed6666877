// The daemon on its real socket: the round trip of one request (Ping and its Pong) on an open
// connection, and the fan-out of changes published by one client to many change streams.
// Runs the daemon in this process, with its files in a temporary directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <optional>
#include <thread>
#include <vector>

#include "daemon/client.h"
#include "daemon/server.h"

namespace {

using namespace tarvic;
using namespace tarvic::daemon;

// A daemon of this process with its own per-user directories, started once for all benchmarks.
class BenchDaemon {
  public:
    BenchDaemon() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "tarvic-bench-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_root = pattern;
        ::setenv("XDG_DATA_HOME", (m_root / "data").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (m_root / "state").c_str(), 1);
        server::Options options;
        options.setup_logging = false;
        options.handle_signals = false;
        std::promise<DaemonState*> listening;
        options.on_listening = [&listening](DaemonState& state) { listening.set_value(&state); };
        m_thread = std::thread([options] { (void)server::run(options); });
        m_state = listening.get_future().get();
    }
    ~BenchDaemon() {
        if (auto client = DaemonClient::connect_to_endpoint(); client.ok())
            (void)client->shutdown();
        m_thread.join();
        std::filesystem::remove_all(m_root);
    }

    // Waits until the daemon's broker has `count` change streams.
    void wait_for_streams(std::size_t count) const {
        while (m_state->broker->receiver_count() != count) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

  private:
    std::filesystem::path m_root;
    std::thread m_thread;
    DaemonState* m_state = nullptr;
};

BenchDaemon& daemon_once() {
    static BenchDaemon daemon;
    return daemon;
}

// Besides the mean time per round trip, reports the median and 90th percentile of single round
// trips (p50_us, p90_us), with the client a thread of the daemon's process (bench/daemon_compare.sh
// sets a client process of its own beside tmux's).
void BM_PingRoundTrip(benchmark::State& state) {
    daemon_once();
    auto client = DaemonClient::connect_to_endpoint();
    if (!client.ok()) {
        state.SkipWithError("no daemon");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!client->ping().ok()) state.SkipWithError("ping failed");
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                .count());
    }
    std::sort(micros.begin(), micros.end());
    auto at = [&](double q) { return micros[static_cast<std::size_t>(q * (micros.size() - 1))]; };
    state.counters["p50_us"] = at(0.5);
    state.counters["p90_us"] = at(0.9);
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime();

// One publisher sends CHANGES changes through DaemonClient::publish_change (one request and its
// answer at a time) to SUBSCRIBERS change streams, each read by a thread of its own through
// DaemonClient. Items are the events the streams delivered; a stream that falls more than the
// broker's capacity behind loses changes, counted as "lost". The time runs until every stream
// has read the last change.
void BM_ChangeFanOut(benchmark::State& state) {
    daemon_once();
    const int subscribers = static_cast<int>(state.range(0));
    const int changes = static_cast<int>(state.range(1));
    long total_delivered = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<ChangeStream> streams;
        for (int i = 0; i < subscribers; ++i) {
            auto client = DaemonClient::connect_to_endpoint();
            auto stream = std::move(*client).subscribe_changes(std::nullopt);
            streams.push_back(std::move(*stream));
        }
        daemon_once().wait_for_streams(streams.size());
        std::vector<std::thread> readers;
        std::atomic<long> delivered{0};
        state.ResumeTiming();
        for (auto& stream : streams) {
            readers.emplace_back([&stream, &delivered] {
                long seen = 0;
                for (;;) {
                    auto event = stream.next();
                    if (!event.ok() || event->kind != ChangeStream::Event::Kind::Change) break;
                    ++seen;
                    if (event->change.entity_id == "last") break;
                }
                delivered += seen;
            });
        }
        {
            auto publisher = DaemonClient::connect_to_endpoint();
            ChangeNotification change{"p1", "comment", "created", "c", std::nullopt, {}};
            for (int i = 0; i < changes; ++i) {
                change.entity_id = i + 1 == changes ? "last" : "c";
                (void)publisher->publish_change(change);
            }
        }
        for (auto& reader : readers) reader.join();
        state.PauseTiming();
        total_delivered += delivered.load();
        streams.clear();
        daemon_once().wait_for_streams(0);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(total_delivered);
    state.counters["lost"] = static_cast<double>(
        static_cast<long>(state.iterations()) * subscribers * changes - total_delivered);
}
BENCHMARK(BM_ChangeFanOut)->Args({50, 10000})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
