// The repository queries an artifact status report needs (current branch, fork point, divergence
// from origin, the artifact's worktree), each opening the repository as a report does, beside the
// same answers from the git command line (one `git` process per query, as a script would run it).
// The repository comes from bench/git_queries.sh (GIT_BENCH_REPO, artifact GIT_BENCH_ARTIFACT);
// the answers of both sides are compared once before anything is timed. With --turns ROUNDS CALLS
// the two sides run in turns instead of Google Benchmark's blocks.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "git/queries/divergence.h"
#include "git/queries/fork_point.h"
#include "git/repo.h"
#include "git/workflow/worktree.h"
#include "git_cli.h"

namespace {

namespace git = tarvic::git;

constexpr const char* SCRIPT = "bench/git_queries.sh";

const std::string& repo_path() {
    static const std::string path = tarvic::bench::env_or_die("GIT_BENCH_REPO", SCRIPT);
    return path;
}
const std::string& artifact() {
    static const std::string id = tarvic::bench::env_or_die("GIT_BENCH_ARTIFACT", SCRIPT);
    return id;
}
std::string branch() { return "artifact/" + artifact(); }

// The standard output of `git -C REPO ARGS...` without its final line feeds.
std::string run_git(const std::vector<std::string>& args) {
    std::string output = tarvic::bench::run_git(repo_path(), args);
    while (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

git::Repository open() { return std::move(git::repo::open(repo_path())).value(); }

// tarvic's answers.
std::string tarvic_branch() { return git::repo::get_current_branch_name(open()).value(); }
std::string tarvic_fork_point() {
    return git::fork_point::own_work_anchor(open(), artifact(), branch())->hex();
}
std::string tarvic_divergence(const std::string& name) {
    auto divergence = git::repo::classify_divergence(open(), "origin", name);
    return divergence.ok() ? divergence->debug_form() : divergence.error().text();
}
std::string tarvic_worktree() {
    return (*git::worktree::get_worktree_for_artifact(repo_path(), artifact()))->path;
}

// git's answers, in the same shape.
std::string cli_branch() { return run_git({"rev-parse", "--abbrev-ref", "HEAD"}); }
std::string cli_fork_point() {
    return run_git({"merge-base", branch(), "refs/tarvic/fork-point/" + artifact()});
}
std::string cli_divergence() {
    // "behind<TAB>ahead" for origin/branch...branch.
    const std::string counts =
        run_git({"rev-list", "--left-right", "--count",
                 "refs/remotes/origin/" + branch() + "..." + "refs/heads/" + branch()});
    const std::size_t tab = counts.find('\t');
    return "Ahead(" + counts.substr(tab + 1) + ")";
}
std::string cli_history(const std::string& name) {
    return "NoRemoteBranch(" + run_git({"rev-list", "--count", "refs/heads/" + name}) + ")";
}
std::string cli_worktree() {
    const std::string list = run_git({"worktree", "list", "--porcelain"});
    const std::string wanted = "/.worktrees/" + artifact();
    std::size_t line = 0;
    while (line < list.size()) {
        const std::size_t end = list.find('\n', line);
        const std::string text = list.substr(line, end - line);
        if (text.starts_with("worktree ") && text.ends_with(wanted)) return text.substr(9) + "/";
        if (end == std::string::npos) break;
        line = end + 1;
    }
    return {};
}

void check(const char* what, const std::string& ours, const std::string& theirs) {
    std::cerr << what << ": " << ours << (ours == theirs ? " (same as git)" : " DIFFERS from git: ")
              << (ours == theirs ? "" : theirs) << "\n";
    if (ours != theirs) std::exit(1);
}

void check_answers() {
    check("branch", tarvic_branch(), cli_branch());
    check("fork point", tarvic_fork_point(), cli_fork_point());
    check("divergence", tarvic_divergence(branch()), cli_divergence());
    check("history", tarvic_divergence("local-only"), cli_history("local-only"));
    check("worktree", tarvic_worktree(), cli_worktree());
}

template <class Query>
void measure(benchmark::State& state, Query query) {
    for (auto _ : state) benchmark::DoNotOptimize(query());
}

void BM_Branch_tarvic(benchmark::State& s) { measure(s, tarvic_branch); }
void BM_Branch_git(benchmark::State& s) { measure(s, cli_branch); }
void BM_ForkPoint_tarvic(benchmark::State& s) { measure(s, tarvic_fork_point); }
void BM_ForkPoint_git(benchmark::State& s) { measure(s, cli_fork_point); }
void BM_Divergence_tarvic(benchmark::State& s) {
    measure(s, [] { return tarvic_divergence(branch()); });
}
void BM_Divergence_git(benchmark::State& s) { measure(s, cli_divergence); }
void BM_History_tarvic(benchmark::State& s) {
    measure(s, [] { return tarvic_divergence("local-only"); });
}
void BM_History_git(benchmark::State& s) {
    measure(s, [] { return cli_history("local-only"); });
}
void BM_Worktree_tarvic(benchmark::State& s) { measure(s, tarvic_worktree); }
void BM_Worktree_git(benchmark::State& s) { measure(s, cli_worktree); }
// The four queries of one report.
void BM_Report_tarvic(benchmark::State& s) {
    measure(s, [] {
        return tarvic_branch() + tarvic_fork_point() + tarvic_divergence(branch()) +
               tarvic_worktree();
    });
}
void BM_Report_git(benchmark::State& s) {
    measure(s, [] { return cli_branch() + cli_fork_point() + cli_divergence() + cli_worktree(); });
}
// What starting git costs by itself.
void BM_ProcessStart_git(benchmark::State& s) {
    measure(s, [] { return run_git({"--version"}); });
}

BENCHMARK(BM_Branch_tarvic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Branch_git)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForkPoint_tarvic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ForkPoint_git)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Divergence_tarvic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Divergence_git)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_History_tarvic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_History_git)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Worktree_tarvic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Worktree_git)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Report_tarvic)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Report_git)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ProcessStart_git)->Unit(benchmark::kMicrosecond);

}  // namespace

// The queries side by side in turns: each round times CALLS calls of each query on one side, then
// on the other, so a load that comes and goes falls on both alike. Prints
// "QUERY ROUND SIDE MICROSECONDS_PER_CALL" lines for bench/git_queries.sh to summarise.
struct Pair {
    const char* name;
    std::string (*tarvic)();
    std::string (*git)();
};

double micros_per_call(std::string (*query)(), int calls) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(query());
    const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    return took.count() / calls;
}

int run_turns(int rounds, int calls) {
    const Pair pairs[] = {
        {"branch", tarvic_branch, cli_branch},
        {"fork_point", tarvic_fork_point, cli_fork_point},
        {"divergence", [] { return tarvic_divergence(branch()); }, cli_divergence},
        {"history", [] { return tarvic_divergence("local-only"); },
         [] { return cli_history("local-only"); }},
        {"worktree", tarvic_worktree, cli_worktree},
        {"report",
         [] {
             return tarvic_branch() + tarvic_fork_point() + tarvic_divergence(branch()) +
                    tarvic_worktree();
         },
         [] { return cli_branch() + cli_fork_point() + cli_divergence() + cli_worktree(); }},
    };
    for (int round = 0; round <= rounds; ++round) {  // round 0 warms up and is not printed
        for (const Pair& pair : pairs) {
            const double ours = micros_per_call(pair.tarvic, calls);
            const double theirs = micros_per_call(pair.git, calls);
            if (round == 0) continue;
            std::printf("%s %d tarvic %.1f\n%s %d git %.1f\n", pair.name, round, ours, pair.name,
                        round, theirs);
        }
    }
    return 0;
}

int main(int argc, char** argv) {
    check_answers();
    if (argc == 4 && std::string(argv[1]) == "--turns") {
        return run_turns(std::atoi(argv[2]), std::atoi(argv[3]));
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
