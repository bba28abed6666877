// The file-system project store over a generated project of 10,000 artifacts in 10 types:
// listing, loading by id, and searching for every artifact or with a text query.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fs/loader.h"
#include "fs/provider.h"

namespace {

namespace stdfs = std::filesystem;

// Writes one project to a temporary directory on first use and runs the store's calls against it.
// The benchmarks share those files, but each opens a store of its own through open_store(). Most
// of them also check the number of results, and those numbers follow from the two constants here
// and from the text that make_document writes, so a change to either may need new expected counts.
constexpr int ARTIFACTS = 10000;
constexpr int TYPES = 10;

// The same id goes into the file name, the front matter and the lookups of BM_LoadArtifact, so all
// of them must come from here.
std::string id_of(int n) { return "BEN-" + std::to_string(100000 + n); }

// About 1 KB: the reserved keys, a display block, a few custom fields and a Markdown body. One
// artifact in a hundred mentions "latency", the word the text search looks for.
std::string make_document(int n, const std::string& type) {
    std::string title = "Improve the listing of artifacts number " + std::to_string(n);
    std::string doc = "---\nid: " + id_of(n) + "\ntype: " + type + "\ntitle: " + title +
                      "\ndisplay:\n  color: '#3366ff'\n  icon: check\npipeline: development\n"
                      "stage: in-progress\ndepends_on:\n  - " +
                      id_of((n + 1) % ARTIFACTS) + "\nassignee: u" + std::to_string(n % 17) +
                      "-Ann Example\npriority: " + std::to_string(n % 5) +
                      "\nestimate: 2.5\nblocked: false\nlabels: [backend, performance]\n---\n\n# " +
                      title + "\n\n";
    // Numbers 0, 100, up to 9900 get the word, 100 documents in all, which is the count
    // BM_SearchText expects. The title and the filler text must stay free of it.
    if (n % 100 == 0) doc += "Users report latency when the list is long.\n";
    while (doc.size() < 1000) {
        doc +=
            "Listings read every artifact of a project, so parsing has to stay cheap even for "
            "projects with thousands of documents.\n";
    }
    return doc;
}

// The generated project, written once per process and removed at exit.
class Project {
  public:
    Project() {
        std::string pattern = (stdfs::temp_directory_path() / "tarvic-fs-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer, and
        // m_dir is taken from it afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        m_dir = pattern;
        std::ofstream(m_dir / "project.yaml") << "id: bench\nalias: BEN\n";
        for (int n = 0; n < ARTIFACTS; ++n) {
            // Types take turns, 1,000 artifacts each: number 123 becomes
            // artifacts/type3/BEN-100123.md.
            std::string type = "type" + std::to_string(n % TYPES);
            stdfs::path dir = m_dir / "artifacts" / type;
            stdfs::create_directories(dir);
            // The stream is a temporary, so the file is written out and closed before the next one
            // is opened.
            std::ofstream(dir / (id_of(n) + ".md")) << make_document(n, type);
        }
    }
    ~Project() {
        // With an error code, a failed removal is ignored instead of throwing out of the
        // destructor.
        std::error_code ignored;
        stdfs::remove_all(m_dir, ignored);
    }
    const stdfs::path& dir() const { return m_dir; }

  private:
    stdfs::path m_dir;
};

const Project& project() {
    // A function-local static is built by the first caller and destroyed at normal exit;
    // std::abort would leave the directory behind.
    static Project generated;
    return generated;
}

tarvic::fs::FsProjectProvider open_store() {
    auto store = tarvic::fs::FsProjectProvider::load(project().dir(), project().dir());
    if (!store.ok()) std::abort();
    return std::move(store).value();
}

void BM_ListArtifactPaths(benchmark::State& state) {
    // Fetched before the loop, so writing the project is not timed.
    const stdfs::path& dir = project().dir();
    for (auto _ : state) {
        auto paths = tarvic::fs::loader::list_artifact_paths(dir);
        if (!paths.ok() || paths->size() != ARTIFACTS) state.SkipWithError("wrong listing");
        benchmark::DoNotOptimize(paths);
    }
    state.SetItemsProcessed(state.iterations() * ARTIFACTS);
}
BENCHMARK(BM_ListArtifactPaths)->Unit(benchmark::kMillisecond);

void BM_LoadArtifact(benchmark::State& state) {
    tarvic::fs::FsProjectProvider store = open_store();
    int n = 0;
    for (auto _ : state) {
        auto artifact = store.load_artifact(id_of(n));
        if (!artifact) state.SkipWithError("artifact not found");
        benchmark::DoNotOptimize(artifact);
        // 7919 shares no factor with 10,000, so the walk 0, 7919, 5838, 3757 and so on reaches
        // every artifact once before it repeats, and each step lands in another type's directory.
        n = (n + 7919) % ARTIFACTS;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoadArtifact)->Unit(benchmark::kMicrosecond);

// Every artifact, as `artifact search --limit 10000` lists them.
void BM_SearchAll(benchmark::State& state) {
    tarvic::fs::FsProjectProvider store = open_store();
    for (auto _ : state) {
        auto hits = store.search_artifacts({});
        if (hits.size() != ARTIFACTS) state.SkipWithError("wrong hits");
        benchmark::DoNotOptimize(hits);
    }
    state.SetItemsProcessed(state.iterations() * ARTIFACTS);
}
BENCHMARK(BM_SearchAll)->Unit(benchmark::kMillisecond);

void BM_SearchText(benchmark::State& state) {
    tarvic::fs::FsProjectProvider store = open_store();
    tarvic::ArtifactQuery query;
    // The documents have the word in lower case, so the expected count is reached only if the
    // search ignores case.
    query.query = "LATENCY";
    for (auto _ : state) {
        auto hits = store.search_artifacts(query);
        if (hits.size() != ARTIFACTS / 100) state.SkipWithError("wrong hits");
        benchmark::DoNotOptimize(hits);
    }
    // Counts the artifacts searched, not the 100 hits, so the rate compares with that of
    // BM_SearchAll.
    state.SetItemsProcessed(state.iterations() * ARTIFACTS);
}
BENCHMARK(BM_SearchText)->Unit(benchmark::kMillisecond);

void BM_SearchTypeWithTextAndLimit(benchmark::State& state) {
    tarvic::fs::FsProjectProvider store = open_store();
    tarvic::ArtifactQuery query;
    query.artifact_type = "type3";
    // Matches titles whose number begins with 1. Among the type3 artifacts, whose numbers end in
    // 3, these are 13, 103 to 193 and 1003 to 1993, 111 in all, so the limit of 20 really cuts the
    // result.
    query.query = "artifacts number 1";
    query.limit = 20;
    for (auto _ : state) {
        auto hits = store.search_artifacts(query);
        if (hits.size() != 20) state.SkipWithError("wrong hits");
        benchmark::DoNotOptimize(hits);
    }
    // Counts the 1,000 artifacts of the one type, whether or not the search stops early at its
    // limit.
    state.SetItemsProcessed(state.iterations() * (ARTIFACTS / TYPES));
}
BENCHMARK(BM_SearchTypeWithTextAndLimit)->Unit(benchmark::kMillisecond);

void BM_LoadStore(benchmark::State& state) {
    // Generates the project ahead of the loop; otherwise the first open_store() could include
    // writing 10,000 files.
    project();
    for (auto _ : state) benchmark::DoNotOptimize(open_store());
}
BENCHMARK(BM_LoadStore)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
