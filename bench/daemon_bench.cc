// The daemon on its real socket: the round trip of one request (Ping and its Pong) on an open
// connection, and the fan-out of changes published by one client to many change streams.
// Runs the daemon in this process, with its files in a temporary directory.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>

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
namespace req = protocol::request;
namespace resp = protocol::response;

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
        std::promise<void> listening;
        options.on_listening = [&listening](DaemonState&) { listening.set_value(); };
        m_thread = std::thread([options] { (void)server::run(options); });
        listening.get_future().wait();
    }
    ~BenchDaemon() {
        if (auto client = DaemonClient::connect_to_endpoint(); client.ok()) (void)client->shutdown();
        m_thread.join();
        std::filesystem::remove_all(m_root);
    }

  private:
    std::filesystem::path m_root;
    std::thread m_thread;
};

BenchDaemon& daemon_once() {
    static BenchDaemon daemon;
    return daemon;
}

void BM_PingRoundTrip(benchmark::State& state) {
    daemon_once();
    auto client = DaemonClient::connect_to_endpoint();
    if (!client.ok()) {
        state.SkipWithError("no daemon");
        return;
    }
    for (auto _ : state) {
        if (!client->ping().ok()) state.SkipWithError("ping failed");
    }
}
BENCHMARK(BM_PingRoundTrip)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

// One publisher sends CHANGES changes to SUBSCRIBERS change streams, each read by a thread of its
// own. Items are the events the streams delivered; a stream that falls more than the broker's
// capacity behind loses changes, counted as "lost". The time runs until every stream has read
// the last change.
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
        // Wait until every stream is open: a change published now reaches them all.
        auto probe = DaemonClient::connect_to_endpoint();
        ChangeNotification marker{"bench", "probe", "ready", "0", std::nullopt, {}};
        for (auto& stream : streams) {
            (void)probe->publish_change(marker);
            for (;;) {
                auto event = stream.next();
                if (event.ok() && event->kind == ChangeStream::Event::Kind::Change) break;
            }
        }
        std::vector<std::thread> readers;
        std::atomic<long> delivered{0};
        state.ResumeTiming();
        for (auto& stream : streams) {
            readers.emplace_back([&stream, changes, &delivered] {
                int seen = 0;
                while (seen < changes) {
                    auto event = stream.next();
                    if (!event.ok() || event->kind != ChangeStream::Event::Kind::Change) break;
                    if (event->change.entity_type == "comment") ++seen;
                    if (event->change.entity_id == "last") break;
                }
                delivered += seen;
            });
        }
        auto publisher = DaemonClient::connect_to_endpoint();
        ChangeNotification change{"p1", "comment", "created", "c", std::nullopt, {}};
        for (int i = 0; i < changes; ++i) {
            change.entity_id = i + 1 == changes ? "last" : "c";
            (void)publisher->publish_change(change);
        }
        for (auto& reader : readers) reader.join();
        state.PauseTiming();
        total_delivered += delivered.load();
        streams.clear();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(total_delivered);
    state.counters["lost"] = static_cast<double>(
        static_cast<long>(state.iterations()) * subscribers * changes - total_delivered);
}
BENCHMARK(BM_ChangeFanOut)->Args({50, 10000})->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
