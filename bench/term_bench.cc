// Throughput of tarvic's terminal emulator beside libvterm on the same byte streams, fed in 4 KiB
// chunks at 80x24 and 200x50 with 10,000 lines of scrollback; and, with --memory, the resident
// memory a harness gains by feeding one stream. bench/term_bench.sh runs it with the xterm peer.
//
//   TERM_BENCH_STREAMS=DIR term_bench [benchmark flags]
//   term_bench --memory tarvic|libvterm COLS ROWS FILE
//   term_bench --once feed|feed_diff|diff_hash COLS ROWS FILE   (one pass: instruction counts,
//                                                               or a hash of the diffs sent)
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "term/diff.h"
#include "term/terminal.h"

namespace {

constexpr std::size_t CHUNK = 4096;
constexpr std::size_t SCROLLBACK_LINES = 10'000;

struct Geometry {
    int cols;
    int rows;
};
constexpr Geometry GEOMETRIES[] = {{80, 24}, {200, 50}};

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string out(std::filesystem::file_size(path), '\0');
    in.read(out.data(), static_cast<std::streamsize>(out.size()));
    return out;
}

template <class Fn>
void for_chunks(std::string_view bytes, Fn&& fn) {
    for (std::size_t at = 0; at < bytes.size(); at += CHUNK) fn(bytes.substr(at, CHUNK));
}

// libvterm's screen layer with a scrollback that keeps the newest 10,000 lines, each copied as
// delivered: cols cells of sizeof(VTermScreenCell) bytes.
class Vterm {
  public:
    Vterm(int cols, int rows) : m_vt(vterm_new(rows, cols)) {
        vterm_set_utf8(m_vt, 1);
        m_screen = vterm_obtain_screen(m_vt);
        m_callbacks.sb_pushline = &Vterm::push_line;
        vterm_screen_set_callbacks(m_screen, &m_callbacks, this);
        vterm_screen_enable_altscreen(m_screen, 1);
        vterm_screen_reset(m_screen, 1);
    }
    ~Vterm() { vterm_free(m_vt); }
    Vterm(const Vterm&) = delete;
    Vterm& operator=(const Vterm&) = delete;

    void feed(std::string_view bytes) { vterm_input_write(m_vt, bytes.data(), bytes.size()); }
    std::size_t scrollback() const { return m_lines.size(); }

  private:
    static int push_line(int cols, const VTermScreenCell* cells, void* user) {
        auto* self = static_cast<Vterm*>(user);
        self->m_lines.emplace_back(cells, cells + cols);
        if (self->m_lines.size() > SCROLLBACK_LINES) self->m_lines.pop_front();
        return 1;
    }

    VTerm* m_vt;
    VTermScreen* m_screen = nullptr;
    VTermScreenCallbacks m_callbacks{};
    std::deque<std::vector<VTermScreenCell>> m_lines;
};

// Feeds a chunk and takes what the session host takes after every feed.
void feed_chunk(tarvic::term::Terminal& t, std::string_view chunk) {
    t.feed(chunk);
    benchmark::DoNotOptimize(t.state().take_replies());
    benchmark::DoNotOptimize(t.state().take_osc_events());
}

tarvic::term::Terminal make_terminal(int cols, int rows) {
    return tarvic::term::Terminal(static_cast<std::uint16_t>(cols),
                                  static_cast<std::uint16_t>(rows));
}

void tarvic_feed(benchmark::State& state, const std::string* bytes, Geometry g) {
    for (auto _ : state) {
        tarvic::term::Terminal t = make_terminal(g.cols, g.rows);
        for_chunks(*bytes, [&](std::string_view chunk) { feed_chunk(t, chunk); });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
}

void tarvic_feed_diff(benchmark::State& state, const std::string* bytes, Geometry g) {
    std::string json;
    std::size_t json_bytes = 0;
    for (auto _ : state) {
        tarvic::term::Terminal t = make_terminal(g.cols, g.rows);
        for_chunks(*bytes, [&](std::string_view chunk) {
            feed_chunk(t, chunk);
            json.clear();
            t.take_diff_json(json);
            json_bytes += json.size();
            benchmark::DoNotOptimize(json.data());
        });
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
    state.counters["json_per_input"] =
        static_cast<double>(json_bytes) / static_cast<double>(state.iterations() * bytes->size());
}

void libvterm_feed(benchmark::State& state, const std::string* bytes, Geometry g) {
    for (auto _ : state) {
        Vterm vt(g.cols, g.rows);
        for_chunks(*bytes, [&](std::string_view chunk) { vt.feed(chunk); });
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes->size()));
}

// Resident set size in bytes, from /proc/self/statm.
long resident_bytes() {
    long pages_total = 0, pages_resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return -1;
    int read = std::fscanf(f, "%ld %ld", &pages_total, &pages_resident);
    std::fclose(f);
    return read == 2 ? pages_resident * sysconf(_SC_PAGESIZE) : -1;
}

// Feeds one stream to one emulator and prints what the resident set grew by, as JSON.
int measure_memory(const std::string& emulator, int cols, int rows, const char* file) {
    std::string bytes = read_file(file);
    long before = resident_bytes();
    long after = 0;
    std::size_t scrollback = 0;
    if (emulator == "tarvic") {
        tarvic::term::Terminal t = make_terminal(cols, rows);
        for_chunks(bytes, [&](std::string_view chunk) { feed_chunk(t, chunk); });
        after = resident_bytes();
        scrollback = t.state().screen().scrollback().size();
    } else if (emulator == "libvterm") {
        Vterm vt(cols, rows);
        for_chunks(bytes, [&](std::string_view chunk) { vt.feed(chunk); });
        after = resident_bytes();
        scrollback = vt.scrollback();
    } else {
        std::fprintf(stderr, "term_bench: unknown emulator %s\n", emulator.c_str());
        return 2;
    }
    std::printf("{\"emulator\":\"%s\",\"cols\":%d,\"rows\":%d,\"scrollback\":%zu,\"rss\":%ld}\n",
                emulator.c_str(), cols, rows, scrollback, after - before);
    return 0;
}

// Feeds one stream once, with or without a diff after every chunk: a fixed amount of work, whose
// instruction count (callgrind) does not move with the machine's load as timings do.
int feed_once(const std::string& mode, int cols, int rows, const char* file) {
    std::string bytes = read_file(file);
    tarvic::term::Terminal t = make_terminal(cols, rows);
    std::string json;
    std::size_t json_bytes = 0;
    // FNV-1a of every diff, so that two builds can be checked to send the same JSON.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    if (mode == "feed") {
        for_chunks(bytes, [&](std::string_view chunk) { feed_chunk(t, chunk); });
    } else if (mode == "feed_diff" || mode == "diff_hash") {
        const bool hashed = mode == "diff_hash";
        for_chunks(bytes, [&](std::string_view chunk) {
            feed_chunk(t, chunk);
            json.clear();
            t.take_diff_json(json);
            json_bytes += json.size();
            if (!hashed) return;
            for (char c : json) hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001b3ull;
        });
    } else {
        std::fprintf(stderr, "term_bench: unknown mode %s\n", mode.c_str());
        return 2;
    }
    std::printf(
        "{\"mode\":\"%s\",\"bytes\":%zu,\"json\":%zu,\"hash\":\"%016llx\",\"scrollback\":%zu}\n",
        mode.c_str(), bytes.size(), json_bytes, static_cast<unsigned long long>(hash),
        t.state().screen().scrollback().size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 6 && std::strcmp(argv[1], "--memory") == 0) {
        return measure_memory(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    }
    if (argc == 6 && std::strcmp(argv[1], "--once") == 0) {
        return feed_once(argv[2], std::atoi(argv[3]), std::atoi(argv[4]), argv[5]);
    }
    const char* dir = std::getenv("TERM_BENCH_STREAMS");
    if (!dir) {
        std::fprintf(stderr, "term_bench: set TERM_BENCH_STREAMS to the streams directory\n");
        return 2;
    }
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".bin") files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end());
    // Kept alive for the whole run: the benchmarks point into it.
    static std::deque<std::string> streams;
    for (const auto& file : files) {
        const std::string* bytes = &streams.emplace_back(read_file(file));
        std::string name = file.stem().string();
        for (Geometry g : GEOMETRIES) {
            std::string suffix =
                "/" + name + "/" + std::to_string(g.cols) + "x" + std::to_string(g.rows);
            // Rates from the CPU time the process spent, as the xterm harness measures it: the
            // machine may be busy with other work, which wall time would count.
            benchmark::RegisterBenchmark(("tarvic_feed" + suffix).c_str(), tarvic_feed, bytes, g)
                ->MeasureProcessCPUTime();
            benchmark::RegisterBenchmark(("tarvic_feed_diff" + suffix).c_str(), tarvic_feed_diff,
                                         bytes, g)
                ->MeasureProcessCPUTime();
            benchmark::RegisterBenchmark(("libvterm" + suffix).c_str(), libvterm_feed, bytes, g)
                ->MeasureProcessCPUTime();
        }
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
