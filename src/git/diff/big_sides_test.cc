// Files over libgit2's default size limit: counted as binary by their size, as libgit2 counts
// them, with neither side read. The files begin with lines of text (libgit2 looks for a zero byte
// in a file's first 8,000 bytes only), so that a side read and counted would give other answers;
// the rest of each is a hole of zeros, so that the working files take almost no disk, and the one
// blob is written here as a loose object, a piece at a time. (The sizes of packed blobs are
// checked in packed_blobs_test.cc.)
#include "git/diff/big_sides.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "git/diff/changed_files.h"
#include "git/diff/early_check.h"
#include "git/diff/test_numstat.h"
#include "git/objects/loose_test_objects.h"
#include "git/queries/branch_stats.h"
#include "git/queries/history.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "tests/support/peak_memory.h"

namespace tarvic::git::diff {
namespace {

using testing::numstat_of_list;
using testing::Sandbox;

constexpr const char* CHILD = "DISABLED_BigSidesChild.*";
// One byte past the limit.
constexpr std::uint64_t BIG = MAX_DIFF_SIZE + 1;

// The first bytes of a big file: numbered lines of text; the working files change one of them.
std::string head_lines(bool changed) {
    std::string text;
    for (int line = 1; line <= 2000; ++line) {
        text += (changed && line == 5 ? "LINE " : "line ") + std::to_string(line) + "\n";
    }
    return text;
}

const std::string TAIL = "the last line\n";

// Writes the working file `path` of BIG bytes: `head`, a hole, TAIL.
void write_big_file(const std::filesystem::path& path, const std::string& head) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << head;
    std::filesystem::resize_file(path, BIG - TAIL.size());
    std::ofstream(path, std::ios::binary | std::ios::app) << TAIL;
}

// Writes the blob of the big file with `head` into the objects of `dir` as a loose object, a
// piece at a time; its id.
ObjectId write_big_blob(const std::filesystem::path& dir, const std::string& head) {
    const std::string zeros(1 << 20, '\0');
    const std::uint64_t tail_at = BIG - TAIL.size();
    return testing::write_loose_blob(
        dir / ".git/objects", BIG, [&](std::uint64_t done) -> std::string_view {
            if (done < head.size()) return std::string_view(head).substr(done);
            if (done >= tail_at) return std::string_view(TAIL).substr(done - tail_at);
            return std::string_view(zeros).substr(
                0, std::min<std::uint64_t>(zeros.size(), tail_at - done));
        });
}

// A repository on the branch "work": main holds small.txt; "work" adds the big file big.bin and
// a line to small.txt; in the working directory big.bin has one line changed, small.txt another
// line added, and an untracked big file stands beside them. So the big file is over the limit as
// a working file (by its size on disk), as a blob (by its header) and as both.
std::filesystem::path make_fixture(Sandbox& sandbox) {
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, "small.txt", "1\n2\n", "add small");
    sandbox.git(dir, "checkout -q -b work");
    const ObjectId blob = write_big_blob(dir, head_lines(false));
    sandbox.git(dir, "update-index --add --cacheinfo 100644," + blob.hex() + ",big.bin");
    sandbox.commit_file(dir, "small.txt", "1\n2\n3\n", "add a big file");
    for (const char* file : {"big.bin", "untracked.bin"}) {
        write_big_file(dir / file, head_lines(true));
    }
    Sandbox::write_file(dir / "small.txt", "0\n1\n2\n3\n");
    return dir;
}

std::string totals(const DiffStats& stats) {
    return std::to_string(stats.files) + " files +" + std::to_string(stats.additions) + " -" +
           std::to_string(stats.deletions);
}

// The statistics of the branch "work" against main, and its one commit's.
std::string branch_answers(const std::filesystem::path& dir) {
    auto opened = repo::open(dir);
    if (!opened.ok()) return "error";
    Workers workers(REPORT_WORKERS);
    const auto early = EarlyCheck::start(dir, workers);
    const auto stats = branch_stats::branch_diff_stats_with_uncommitted(
        *opened, "work", "main", std::nullopt, workers, early.get());
    if (!stats.ok()) return "error: " + stats.error();
    const auto commits =
        branch::list_branch_commits_with_stats(*opened, "work", "main", std::nullopt);
    if (!commits.ok() || commits->size() != 1) return "error: commits";
    const CommitHistoryItem& commit = commits->front();
    return "total " + totals(stats->stats.total) + "\nuncommitted " +
           totals(stats->stats.uncommitted) + "\ncommitted " + totals(stats->stats.committed) +
           "\ncommit +" + std::to_string(commit.additions.value_or(0)) + " -" +
           std::to_string(commit.deletions.value_or(0)) + "\n";
}

TEST(BigSides, FilesOverTheLimitCountAsBinaryWithNeitherSideRead) {
    Sandbox sandbox;
    const auto dir = make_fixture(sandbox);
    const auto base = DiffTarget::of_revision("main");
    // As libgit2 counts them: nothing for the big files, whichever side is over the limit.
    EXPECT_EQ(numstat_of_list(dir), "0\t0\tbig.bin\n1\t0\tsmall.txt\n0\t0\tuntracked.bin\n");
    EXPECT_EQ(numstat_of_list(dir, base), "0\t0\tbig.bin\n2\t0\tsmall.txt\n0\t0\tuntracked.bin\n");
    EXPECT_EQ(numstat_of_list(dir, base, DiffTarget::of_revision("HEAD")),
              "0\t0\tbig.bin\n1\t0\tsmall.txt\n");
    EXPECT_EQ(branch_answers(dir),
              "total 3 files +2 -0\nuncommitted 3 files +1 -0\ncommitted 2 files +1 -0\n"
              "commit +1 -0\n");

    const auto peak =
        tarvic::testing::peak_growth_of(CHILD, {{"TARVIC_PEAK_REPOSITORY", dir.string()}});
    if (!peak) GTEST_SKIP() << "the peak memory of a process cannot be reset or read here";
    RecordProperty("peak", std::to_string(*peak));
    EXPECT_LT(*peak, BIG_SIDE) << "a side of " << BIG << " bytes was read";
}

// The work the test above measures, run only in the fresh run it starts.
TEST(DISABLED_BigSidesChild, Answers) {
    if (!tarvic::testing::is_peak_child()) GTEST_SKIP() << "run by the memory test alone";
    const std::filesystem::path dir = std::getenv("TARVIC_PEAK_REPOSITORY");
    std::string answers;
    tarvic::testing::print_peak_growth([&] {
        answers = numstat_of_list(dir, DiffTarget::of_revision("main")) + branch_answers(dir);
    });
    EXPECT_EQ(answers.find("error"), std::string::npos) << answers;
}

}  // namespace
}  // namespace tarvic::git::diff
