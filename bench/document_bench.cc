// Splitting and parsing artifact documents from memory, as a listing of a large project does.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/artifact_document.h"

namespace {

// Times the parser over 10,000 generated documents held in memory, so no disk access enters the
// figures. Each document follows from its number alone, which gives every run the same bytes. One
// iteration parses the whole set, and the item and byte rates are scaled to match.
constexpr int DOCUMENTS = 10000;

// About 1 KB: the reserved keys, a display block, a few custom fields and a Markdown body.
std::string make_document(int n) {
    std::string id = "TRV-" + std::to_string(100000 + n);
    // The modulus keeps both dependencies within the set: document 9999 depends on TRV-100000 and
    // TRV-100006.
    std::string doc =
        "---\n"
        "id: " +
        id +
        "\n"
        "type: task\n"
        "title: Improve the listing of artifacts number " +
        std::to_string(n) +
        "\n"
        "display:\n"
        "  color: '#3366ff'\n"
        "  icon: check\n"
        "pipeline: development\n"
        "stage: in-progress\n"
        "depends_on:\n"
        "  - TRV-" +
        std::to_string(100000 + (n + 1) % DOCUMENTS) +
        "\n"
        "  - TRV-" +
        std::to_string(100000 + (n + 7) % DOCUMENTS) +
        "\n"
        "assignee: u" +
        std::to_string(n % 17) +
        "-Ann Example\n"
        "priority: " +
        std::to_string(n % 5) +
        "\n"
        "estimate: 2.5\n"
        "blocked: false\n"
        "due: 2025-01-31\n"
        "labels: [backend, performance, listing]\n"
        "---\n"
        "\n"
        "# Improve the listing of artifacts number " +
        std::to_string(n) +
        "\n"
        "\n";
    // Adds whole sentences of 119 bytes, so a document ends at 1,000 bytes or up to 118 more.
    while (doc.size() < 1000) {
        doc +=
            "Listings read every artifact of a project, so parsing has to stay cheap even for "
            "projects with thousands of documents.\n";
    }
    return doc;
}

void BM_ParseArtifacts(benchmark::State& state) {
    // All documents exist before the loop starts, so building them is not timed; `bytes` is the
    // size of one full pass.
    std::vector<std::string> documents;
    std::size_t bytes = 0;
    documents.reserve(DOCUMENTS);
    for (int n = 0; n < DOCUMENTS; ++n) {
        documents.push_back(make_document(n));
        bytes += documents.back().size();
    }
    const tarvic::TimePoint modified{std::chrono::seconds{1700000000}};
    for (auto _ : state) {
        for (const std::string& doc : documents) {
            auto artifact =
                tarvic::artifact::parse_artifact_from_content("a.md", doc, doc.size(), modified);
            // A document that fails to parse marks the benchmark as failed, so a quick rejection
            // cannot pass for a fast parse.
            if (!artifact.ok()) state.SkipWithError("a document did not parse");
            benchmark::DoNotOptimize(artifact);
        }
    }
    state.SetItemsProcessed(state.iterations() * DOCUMENTS);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_ParseArtifacts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
