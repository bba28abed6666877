// Reading and writing one artifact whose front matter holds very many keys: both must stay linear
// in the number of keys, so that one such file does not hold up every search of its project.
#include <benchmark/benchmark.h>

#include <string>

#include "core/artifact_document.h"
#include "core/document.h"

namespace {

// An artifact document with `keys` custom fields "k1: v" to "k{keys}: v".
std::string many_keys(int keys) {
    std::string doc = "---\nid: TRV-abc123\ntype: note\ntitle: Many keys\n";
    for (int n = 1; n <= keys; ++n) doc += "k" + std::to_string(n) + ": v\n";
    doc += "---\n# Many keys\n\nA body.\n";
    return doc;
}

void BM_ReadManyKeys(benchmark::State& state) {
    const std::string doc = many_keys(static_cast<int>(state.range(0)));
    const tarvic::TimePoint modified{std::chrono::seconds{1700000000}};
    for (auto _ : state) {
        auto artifact =
            tarvic::artifact::parse_artifact_from_content("a.md", doc, doc.size(), modified);
        if (!artifact.ok()) state.SkipWithError("the document did not parse");
        benchmark::DoNotOptimize(artifact);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ReadManyKeys)->Arg(40000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_WriteManyKeys(benchmark::State& state) {
    const std::string doc = many_keys(static_cast<int>(state.range(0)));
    auto split = tarvic::document::extract_frontmatter(doc);
    if (!split.ok()) {
        state.SkipWithError("the document did not split");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            tarvic::document::serialize_document_content(split->frontmatter, split->body));
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteManyKeys)->Arg(40000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
