// The artifact status report, the changed-file list and one file's diff, in process, beside the
// git command line doing the same work (one `git` process per answer, as a script would run it).
// The repository comes from bench/diff_status.sh (DIFF_BENCH_REPO, artifact DIFF_BENCH_ARTIFACT);
// the answers of both sides are compared once before anything is timed.
#include <benchmark/benchmark.h>

#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "git/diff/changed_files.h"
#include "git/diff/file_diff.h"
#include "git/diff/hunks.h"
#include "git/queries/artifact_status.h"
#include "git/queries/records_json.h"
#include "git/repo.h"
#include "git_cli.h"

namespace {

namespace git = tarvic::git;

// Each side of a comparison is a function without arguments that returns its whole answer as one
// string, so measure() can time them all alike. One side answers in JSON and the other in git's
// own text, so separate functions bring both down to short counts that check() can compare. main
// makes those checks first and only then hands over to Google Benchmark. The two hunk benchmarks
// work on generated texts instead of the repository.
constexpr const char* SCRIPT = "bench/diff_status.sh";

const std::string& repo_path() {
    static const std::string path = tarvic::bench::env_or_die("DIFF_BENCH_REPO", SCRIPT);
    return path;
}
// Read on first use. The checks in main do not need it, so a missing variable ends the program
// only once the status benchmark runs.
const std::string& artifact() {
    static const std::string id = tarvic::bench::env_or_die("DIFF_BENCH_ARTIFACT", SCRIPT);
    return id;
}

std::string run_git(const std::vector<std::string>& args) {
    return tarvic::bench::run_git(repo_path(), args);
}

// The same two ends as `git diff HEAD`, which the git functions below run; the counts agree only
// while both name the same comparison.
const git::DiffParams AGAINST_HEAD{git::DiffTarget::of_revision("HEAD"),
                                   git::DiffTarget::working_tree(), false};

// Opens the repository anew on each call, so that cost is timed here just as it is in every new
// git process.
std::string tarvic_status() {
    const git::Repository repository = std::move(git::repo::open(repo_path())).value();
    return git::artifact_status::to_json(
        git::artifact_status::assemble_artifact_status(repository, artifact(), repo_path(), "main")
            .value());
}
std::string tarvic_changed_files() {
    return git::records::to_json(
        git::changed_files::get_changed_files(repo_path(), AGAINST_HEAD).value());
}
std::string tarvic_file_diff() {
    return git::records::to_json(
        git::file_diff::get_file_diff(repo_path(), "hot/big.c", std::nullopt, AGAINST_HEAD)
            .value());
}

std::string git_status() { return run_git({"status", "--porcelain"}); }
// Without --exit-code, `git diff` exits 0 even when it finds changes, so run_git does not take
// them for a failure.
std::string git_numstat() { return run_git({"diff", "--numstat", "HEAD"}); }
std::string git_file_diff() { return run_git({"diff", "HEAD", "--", "hot/big.c"}); }

// "files additions deletions" of our list and of git's numstat.
std::string totals_of_list() {
    const auto files = git::changed_files::get_changed_files(repo_path(), AGAINST_HEAD).value();
    std::uint64_t additions = 0, deletions = 0;
    for (const auto& file : files) {
        additions += file.additions;
        deletions += file.deletions;
    }
    return std::to_string(files.size()) + " " + std::to_string(additions) + " " +
           std::to_string(deletions);
}
// Reads "additions deletions path" triples: "3 1 a.c" and "0 2 b.c" give "2 3 3". It needs text
// files whose paths have no spaces, since the loop ends at the first field that is not the
// expected number, such as the "-" git prints for a binary file.
std::string totals_of_numstat() {
    std::istringstream in(git_numstat());
    std::uint64_t count = 0, additions = 0, deletions = 0, a = 0, d = 0;
    std::string path;
    while (in >> a >> d >> path) {
        ++count;
        additions += a;
        deletions += d;
    }
    return std::to_string(count) + " " + std::to_string(additions) + " " +
           std::to_string(deletions);
}

std::string hunk_lines_of_file_diff() {
    const auto diff =
        git::file_diff::get_file_diff(repo_path(), "hot/big.c", std::nullopt, AGAINST_HEAD).value();
    std::size_t lines = 0;
    for (const auto& hunk : diff.hunks) lines += hunk.lines.size();
    return std::to_string(diff.hunks.size()) + " hunks, " + std::to_string(lines) + " lines";
}
std::string hunk_lines_of_git_diff() {
    std::istringstream in(git_file_diff());
    std::string line;
    std::size_t hunks = 0, lines = 0;
    while (std::getline(in, line)) {
        if (line.starts_with("@@")) {
            ++hunks;
        } else if (hunks > 0 && !line.empty() &&
                   std::string(" +-").find(line[0]) != std::string::npos) {
            ++lines;
        }
    }
    return std::to_string(hunks) + " hunks, " + std::to_string(lines) + " lines";
}

void check(const char* what, const std::string& ours, const std::string& theirs) {
    std::cerr << what << ": " << ours << (ours == theirs ? " (same as git)" : " DIFFERS from git: ")
              << (ours == theirs ? "" : theirs) << "\n";
    if (ours != theirs) std::exit(1);
}

// Two texts of 3,000 lines with every tenth changed: the in-memory patch and its hunks.
const std::pair<std::string, std::string>& texts() {
    static const auto pair = [] {
        std::string before, after;
        for (int l = 1; l <= 3000; ++l) {
            const std::string n = std::to_string(l);
            before += "    value_" + n + " = compute(" + n + ");\n";
            after +=
                "    value_" + n + (l % 10 == 0 ? " = recompute(" : " = compute(") + n + ");\n";
        }
        return std::make_pair(before, after);
    }();
    return pair;
}

// DoNotOptimize keeps the compiler from dropping a query whose result nobody reads. Destroying the
// result is part of the time.
template <class Query>
void measure(benchmark::State& state, Query query) {
    for (auto _ : state) benchmark::DoNotOptimize(query());
}

void BM_ArtifactStatus_tarvic(benchmark::State& s) { measure(s, tarvic_status); }
void BM_Status_git(benchmark::State& s) { measure(s, git_status); }
void BM_ChangedFiles_tarvic(benchmark::State& s) { measure(s, tarvic_changed_files); }
void BM_Numstat_git(benchmark::State& s) { measure(s, git_numstat); }
void BM_FileDiff_tarvic(benchmark::State& s) { measure(s, tarvic_file_diff); }
void BM_FileDiff_git(benchmark::State& s) { measure(s, git_file_diff); }
void BM_HunksFromContent(benchmark::State& s) {
    measure(s, [] {
        return git::diff::generate_hunks_from_content(texts().first, texts().second).value();
    });
}
void BM_HunkJson(benchmark::State& s) {
    // Made before the loop, so only the conversion to JSON is timed.
    const auto hunks =
        git::diff::generate_hunks_from_content(texts().first, texts().second).value();
    measure(s, [&] { return git::records::to_json(hunks); });
}

BENCHMARK(BM_ArtifactStatus_tarvic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Status_git)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChangedFiles_tarvic)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Numstat_git)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FileDiff_tarvic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FileDiff_git)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HunksFromContent)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_HunkJson)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // Comes before the flags are read, so even a run filtered to the hunk benchmarks needs
    // DIFF_BENCH_REPO.
    check("changed files", totals_of_list(), totals_of_numstat());
    check("file diff", hunk_lines_of_file_diff(), hunk_lines_of_git_diff());
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv; whatever is left is a mistake and ends
    // the run.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
