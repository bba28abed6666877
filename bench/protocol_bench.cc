// Encoding and decoding the two session events that dominate a session stream: a `data` event
// with 4 KiB of program output, and a `gridDiff` event carrying a full 200x50 snapshot of
// coloured text; and decoding the request that types 4 KiB into a session. Bytes per second are
// counted on the message's JSON text (the frame payload). Decoding reads the text directly; the
// "ByTree" figures read the same payloads through a generic value tree, as decoding once did.
#include <benchmark/benchmark.h>

#include <string>
#include <utility>
#include <vector>

#include "base/base64.h"
#include "base/json.h"
#include "daemon/request.h"
#include "daemon/response.h"
#include "term/terminal.h"

namespace {

using namespace tarvic;
using namespace tarvic::daemon;

constexpr std::size_t OUTPUT_BYTES = 4096;
constexpr std::uint16_t COLS = 200;
constexpr std::uint16_t ROWS = 50;
constexpr int RUN = 8;  // cells per colour run, as in syntax-highlighted code

// Program output: mostly printable text with escape sequences and line ends mixed in.
std::string make_output() {
    std::string out;
    const std::string line = "\x1b[32m+\x1b[0m   let value = compute(index, \"caf\xc3\xa9\");\r\n";
    while (out.size() < OUTPUT_BYTES) out += line;
    out.resize(OUTPUT_BYTES);
    return out;
}

// A whole screen of coloured text in the emulator, in runs of RUN cells whose foreground takes
// the default, a palette and a true colour in turn, some of them bold.
std::string make_snapshot() {
    term::Terminal terminal(COLS, ROWS);
    std::string screen;
    for (int r = 0; r < ROWS; ++r) {
        for (int c = 0; c < COLS; c += RUN) {
            int n = (r * COLS + c) / RUN;
            if (n % 3 == 0) {
                screen += "\x1b[39m";
            } else if (n % 3 == 1) {
                screen += "\x1b[38;5;" + std::to_string(n % 16) + "m";
            } else {
                screen += "\x1b[38;2;" + std::to_string(n * 13 % 256) + ";" +
                          std::to_string(n * 91 % 256) + ";" + std::to_string(n * 37 % 256) + "m";
            }
            screen += n % 5 == 0 ? "\x1b[1m" : "\x1b[22m";
            for (int k = 0; k < RUN; ++k) screen += static_cast<char>('a' + (n + k) % 26);
        }
        if (r + 1 < ROWS) screen += "\r\n";
    }
    terminal.feed(screen);
    return term::to_json(terminal.snapshot());
}

protocol::Response data_event(const std::string& output) {
    return protocol::response::SessionEvent{
        types::session_event::Data{"session-1", base64::encode(output)}};
}

protocol::Response grid_event(std::string diff) {
    return protocol::response::SessionEvent{
        types::session_event::GridDiff{"session-1", types::RawJson{std::move(diff)}}};
}

// The session host's path: the output bytes become base64, the event its JSON text.
void BM_EncodeDataEvent(benchmark::State& state) {
    const std::string output = make_output();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string text = protocol::serialize(data_event(output));
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EncodeDataEvent);

// The attach command's path: the payload becomes a response, its data the output bytes.
void BM_DecodeDataEvent(benchmark::State& state) {
    const std::string payload = protocol::serialize(data_event(make_output()));
    for (auto _ : state) {
        auto response = protocol::deserialize_response(payload);
        const auto& event = std::get<protocol::response::SessionEvent>(*response).event;
        auto output = base64::decode(std::get<types::session_event::Data>(event).data);
        benchmark::DoNotOptimize(output);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeDataEvent);

// The emulator's JSON is moved into the event, which is then written.
void BM_EncodeGridDiffEvent(benchmark::State& state) {
    const std::string snapshot = make_snapshot();
    std::size_t bytes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string diff = snapshot;
        state.ResumeTiming();
        std::string text = protocol::serialize(grid_event(std::move(diff)));
        bytes += text.size();
        benchmark::DoNotOptimize(text);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
    state.counters["payload_bytes"] = static_cast<double>(bytes / state.iterations());
}
BENCHMARK(BM_EncodeGridDiffEvent);

void BM_DecodeGridDiffEvent(benchmark::State& state) {
    const std::string payload = protocol::serialize(grid_event(make_snapshot()));
    for (auto _ : state) {
        auto response = protocol::deserialize_response(payload);
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeGridDiffEvent);

void BM_DecodeGridDiffEventByTree(benchmark::State& state) {
    const std::string payload = protocol::serialize(grid_event(make_snapshot()));
    for (auto _ : state) {
        auto response = protocol::deserialize_response_by_tree(payload);
        benchmark::DoNotOptimize(response);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeGridDiffEventByTree);

// The daemon's path for typed input: a byte list of 4 KiB becomes the bytes to write.
std::string write_session_payload() {
    const std::string output = make_output();
    return protocol::serialize(protocol::Request{protocol::request::WriteSession{
        "session-1", std::vector<std::uint8_t>(output.begin(), output.end())}});
}

void BM_DecodeWriteSession(benchmark::State& state) {
    const std::string payload = write_session_payload();
    for (auto _ : state) {
        auto request = protocol::deserialize_request(payload);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeWriteSession);

void BM_DecodeWriteSessionByTree(benchmark::State& state) {
    const std::string payload = write_session_payload();
    for (auto _ : state) {
        auto request = protocol::deserialize_request_by_tree(payload);
        benchmark::DoNotOptimize(request);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_DecodeWriteSessionByTree);

// The share of the decode by tree spent building the generic value tree alone.
void BM_ParseGridDiffEventTree(benchmark::State& state) {
    const std::string payload = protocol::serialize(grid_event(make_snapshot()));
    for (auto _ : state) {
        auto value = json::parse(payload);
        benchmark::DoNotOptimize(value);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * payload.size()));
}
BENCHMARK(BM_ParseGridDiffEventTree);

}  // namespace

BENCHMARK_MAIN();
