// The status report and the changed-file list against the libgit2 path: the same values computed
// here with libgit2 alone, as the git integration describes them, without any of the report's
// shortcuts (its own readers of the index and the packs, the working directory checked in
// advance, lines counted in memory). Repositories in the states where a shortcut could answer
// otherwise (an index whose entries git would not write among them), named, and random ones from
// a fixed list of seeds. An absent file whose entry has skip-worktree is unchanged to git, as in a
// sparse checkout, where libgit2 takes it for deleted: libgit2's answers are those of the same
// state with such files written from their entries.
#include <git2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "git/diff/changed_files.h"
#include "git/diff/test_index.h"
#include "git/errors.h"
#include "git/queries/artifact_status.h"
#include "git/queries/branch_stats.h"
#include "git/queries/fork_point.h"
#include "git/queries/records_json.h"
#include "git/queries/status.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git {
namespace {
namespace libgit2_path {

namespace fs = std::filesystem;
using testing::Sandbox;

constexpr const char* ID = "TRV-abc123";
constexpr const char* BRANCH = "artifact/TRV-abc123";
constexpr std::uint32_t WORKDIR_FLAGS =
    GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS | GIT_DIFF_SHOW_UNTRACKED_CONTENT;

std::string path_of(const git_diff_delta& delta) {
    return delta.new_file.path != nullptr ? delta.new_file.path : delta.old_file.path;
}

bool reserved(const std::string& path) { return path == ".tarvic" || path.starts_with(".tarvic/"); }

// The delta walk: the first `limit` files (all without one), and how many qualified.
std::pair<std::vector<ChangedFile>, std::size_t> walk(git_diff* diff,
                                                      std::optional<std::size_t> limit) {
    std::vector<ChangedFile> files;
    std::size_t total = 0;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff); ++i) {
        const git_diff_delta& delta = *git_diff_get_delta(diff, i);
        if (reserved(path_of(delta))) continue;
        ++total;
        if (limit && files.size() >= *limit) continue;
        ChangedFile file;
        file.path = path_of(delta);
        switch (delta.status) {
            case GIT_DELTA_ADDED:
            case GIT_DELTA_UNTRACKED:
                file.status = FileStatus::Added;
                break;
            case GIT_DELTA_DELETED:
                file.status = FileStatus::Deleted;
                break;
            case GIT_DELTA_RENAMED:
                file.status = FileStatus::Renamed;
                file.old_path = delta.old_file.path;
                break;
            case GIT_DELTA_COPIED:
                file.status = FileStatus::Copied;
                break;
            default:
                file.status = FileStatus::Modified;
        }
        files.push_back(std::move(file));
    }
    return {std::move(files), total};
}

// The statistics of one diff, renames paired; none where libgit2 fails.
std::optional<DiffStats> stats_of(git_diff* diff) {
    (void)git_diff_find_similar(diff, nullptr);
    git_diff_stats* raw = nullptr;
    if (git_diff_get_stats(&raw, diff) < 0) return std::nullopt;
    DiffStats stats;
    stats.files = static_cast<std::uint32_t>(git_diff_stats_files_changed(raw));
    stats.additions = static_cast<std::uint32_t>(git_diff_stats_insertions(raw));
    stats.deletions = static_cast<std::uint32_t>(git_diff_stats_deletions(raw));
    git_diff_stats_free(raw);
    auto [files, total] = walk(diff, 20);
    stats.files_truncated = files.size() < total;
    stats.files_list = std::move(files);
    return stats;
}

TreePtr tree_of(const Repository& repository, const std::string& revision) {
    git_object* raw = nullptr;
    if (git_revparse_single(&raw, repository.get(), (revision + "^{tree}").c_str()) < 0) {
        return nullptr;
    }
    return TreePtr(reinterpret_cast<git_tree*>(raw));
}

DiffPtr workdir_diff(const Repository& repository, git_tree* tree) {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = WORKDIR_FLAGS;
    git_diff* raw = nullptr;
    if (git_diff_tree_to_workdir_with_index(&raw, repository.get(), tree, &options) < 0) {
        return nullptr;
    }
    return DiffPtr(raw);
}

// The branch's three statistics as one result: all three empty where libgit2 cannot make or
// summarise any of the three diffs.
branch_stats::BranchDiffStats branch_stats_of(const Repository& repository) {
    const ObjectId tip = repo::resolve_commit(repository, BRANCH).value();
    const auto anchor = fork_point::own_work_anchor(repository, ID, BRANCH);
    const ObjectId base =
        anchor ? *anchor : repo::resolve_merge_base(repository, "main", tip).value();
    const TreePtr base_tree = tree_of(repository, base.hex());
    const TreePtr tip_tree = tree_of(repository, tip.hex());
    const DiffPtr total_diff = workdir_diff(repository, base_tree.get());
    const DiffPtr uncommitted_diff = workdir_diff(repository, tip_tree.get());
    git_diff* raw = nullptr;
    const int code =
        git_diff_tree_to_tree(&raw, repository.get(), base_tree.get(), tip_tree.get(), nullptr);
    const DiffPtr committed_diff(code == 0 ? raw : nullptr);
    auto total = total_diff ? stats_of(total_diff.get()) : std::nullopt;
    auto uncommitted = uncommitted_diff ? stats_of(uncommitted_diff.get()) : std::nullopt;
    auto committed = committed_diff ? stats_of(committed_diff.get()) : std::nullopt;
    if (!total || !uncommitted || !committed) return {};
    return {std::move(*total), std::move(*uncommitted), std::move(*committed)};
}

// Writes the absent files of skip-worktree entries from the index, their entries left as they
// are: git takes such a file for unchanged, as it would be holding its entry's version, which
// libgit2 then reads.
void write_files_kept_out(const fs::path& dir) {
    const Repository repository = std::move(repo::open(dir)).value();
    git_index* raw = nullptr;
    ASSERT_EQ(git_repository_index(&raw, repository.get()), 0);
    const IndexPtr index(raw);
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < git_index_entrycount(index.get()); ++i) {
        const git_index_entry* entry = git_index_get_byindex(index.get(), i);
        std::error_code error;
        if (git_index_entry_stage(entry) == 0 &&
            (entry->flags_extended & GIT_INDEX_ENTRY_SKIP_WORKTREE) != 0 &&
            !fs::exists(fs::symlink_status(*repository.workdir() / entry->path, error))) {
            paths.emplace_back(entry->path);
        }
    }
    if (paths.empty()) return;
    std::vector<char*> list;
    for (std::string& path : paths) list.push_back(path.data());
    git_checkout_options options;
    git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
    options.checkout_strategy =
        GIT_CHECKOUT_FORCE | GIT_CHECKOUT_DISABLE_PATHSPEC_MATCH | GIT_CHECKOUT_DONT_UPDATE_INDEX;
    options.paths = {list.data(), list.size()};
    ASSERT_EQ(git_checkout_index(repository.get(), index.get(), &options), 0);
}

// One commit's statistics against its first parent.
CommitHistoryItem commit_stats(const Repository& repository, const std::string& hash) {
    CommitHistoryItem item;
    const TreePtr tree = tree_of(repository, hash);
    const TreePtr parent = tree_of(repository, hash + "^");
    git_diff* raw = nullptr;
    EXPECT_EQ(git_diff_tree_to_tree(&raw, repository.get(), parent.get(), tree.get(), nullptr), 0);
    const DiffPtr diff(raw);
    auto stats = stats_of(diff.get());
    item.additions = stats ? stats->additions : 0;
    item.deletions = stats ? stats->deletions : 0;
    item.file_count = stats ? stats->files : 0;
    if (stats) {
        item.files = std::move(stats->files_list);
        item.files_truncated = stats->files_truncated;
    }
    return item;
}

// The changed-file list of HEAD against the working tree, as JSON: every line the patch prints
// counted for the first listed file of its path.
std::string changed_files_of(const fs::path& dir) {
    const Repository repository = std::move(repo::open(dir)).value();
    const TreePtr head = tree_of(repository, "HEAD");
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = WORKDIR_FLAGS;
    git_diff* raw = nullptr;
    int code = git_diff_tree_to_workdir_with_index(&raw, repository.get(), head.get(), &options);
    if (code < 0) return "error: " + last_error(code).text();
    const DiffPtr diff(raw);
    code = git_diff_find_similar(diff.get(), nullptr);
    if (code < 0) return "error: " + last_error(code).text();
    std::vector<ChangedFile> files = walk(diff.get(), std::nullopt).first;
    const auto count = [](const git_diff_delta* delta, const git_diff_hunk*,
                          const git_diff_line* line, void* payload) {
        auto& listed = *static_cast<std::vector<ChangedFile>*>(payload);
        for (ChangedFile& file : listed) {
            if (file.path != path_of(*delta)) continue;
            if (line->origin == GIT_DIFF_LINE_ADDITION) ++file.additions;
            if (line->origin == GIT_DIFF_LINE_DELETION) ++file.deletions;
            break;
        }
        return 0;
    };
    code = git_diff_print(diff.get(), GIT_DIFF_FORMAT_PATCH, count, &files);
    if (code < 0) return "error: " + last_error(code).text();
    return records::to_json(files);
}

// What the report says, and what the libgit2 path says, of the values the shortcuts could change.
struct Answers {
    std::string report;
    std::string changed_files;
};

std::string facts(std::size_t uncommitted, const branch_stats::BranchDiffStats& stats,
                  const std::vector<CommitHistoryItem>& commits) {
    std::string out = "uncommittedCount " + std::to_string(uncommitted) + "\ntotalStats " +
                      records::to_json(stats.total) + "\nuncommittedStats " +
                      records::to_json(stats.uncommitted) + "\ncommittedStats " +
                      records::to_json(stats.committed) + "\n";
    for (const CommitHistoryItem& commit : commits)
        out += "commit " + records::to_json(commit) + "\n";
    return out;
}

// The report as the status command makes it (with the check of the working directory started
// before the repository is opened), or as it is made for a worktree (without).
Answers ours(const fs::path& dir, bool early_check) {
    diff::Workers workers(diff::REPORT_WORKERS);
    const auto early = early_check ? diff::EarlyCheck::start(dir, workers) : nullptr;
    const Repository repository = std::move(repo::open(dir)).value();
    const ArtifactStatus status =
        artifact_status::assemble_artifact_status(repository, ID, dir, "main", early.get()).value();
    EXPECT_EQ(status.has_uncommitted_changes, status.uncommitted_count > 0);
    auto files = changed_files::get_changed_files(
        dir, {DiffTarget::of_revision("HEAD"), DiffTarget::working_tree(), false});
    return {facts(status.uncommitted_count,
                  {status.total_stats, status.uncommitted_stats, status.committed_stats},
                  status.branch_commits),
            files.ok() ? records::to_json(*files) : "error: " + files.error()};
}

Answers libgit2s(const fs::path& dir) {
    const Repository repository = std::move(repo::open(dir)).value();
    const std::size_t uncommitted = status::count_uncommitted_files(repository).value_or(0);
    // The commits are the report's own (the walk is no shortcut), their statistics libgit2's.
    const ArtifactStatus status =
        artifact_status::assemble_artifact_status(repository, ID, dir, "main").value();
    std::vector<CommitHistoryItem> commits = status.branch_commits;
    for (CommitHistoryItem& commit : commits) {
        const CommitHistoryItem stats = commit_stats(repository, commit.hash);
        commit.additions = stats.additions;
        commit.deletions = stats.deletions;
        commit.file_count = stats.file_count;
        commit.files = stats.files;
        commit.files_truncated = stats.files_truncated;
    }
    return {facts(uncommitted, branch_stats_of(repository), commits), changed_files_of(dir)};
}

// The repository every state starts from: on "main", files of every kind; the artifact branch
// checked out with two commits of its own.
class Base {
  public:
    static const Sandbox& get() {
        static Base made;
        return made.m_sandbox;
    }

  private:
    Base() {
        Sandbox& s = m_sandbox;
        const fs::path dir = s.make_repository("app");
        for (const auto& [file, text] : std::vector<std::pair<std::string, std::string>>{
                 {"a.txt", "a1\na2\na3\n"},
                 {"b.txt", "b1\nb2\n"},
                 {"dir/c.txt", "c1\nc2\nc3\nc4\n"},
                 {"dir/sub/d.txt", "d1\n"},
                 {"big.txt", many_lines(60)},
                 {"bin.dat", std::string("x\0y\0z\n", 6)},
                 {"empty.txt", ""},
                 {".tarvic/state", "s1\n"}}) {
            Sandbox::write_file(dir / file, text);
        }
        Sandbox::write_file(dir / "run.sh", "#!/bin/sh\necho run\n");
        fs::permissions(dir / "run.sh", fs::perms::owner_exec, fs::perm_options::add);
        fs::create_symlink("a.txt", dir / "link");
        s.git(dir, "add -A");
        s.git(dir, "commit -q -m files");
        s.git(dir, std::string("checkout -q -b ") + BRANCH);
        s.commit_file(dir, "b.txt", "b1\nB2\nb3\n", "own work");
        s.commit_file(dir, "f.txt", "f1\nf2\n", "more own work");
    }

    static std::string many_lines(int count) {
        std::string text;
        for (int k = 0; k < count; ++k) text += "line " + std::to_string(k) + "\n";
        return text;
    }

    Sandbox m_sandbox;
};

// A copy of the base with every file's time a year back and the index written after them, as a
// status leaves it: no entry is racy, and every entry's stat data are the file's.
void settle(Sandbox& sandbox, const fs::path& dir) {
    constexpr std::chrono::hours YEAR{24 * 365};
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().string().find("/.git") != std::string::npos || entry.is_symlink()) {
            continue;
        }
        fs::last_write_time(entry.path(), fs::file_time_type::clock::now() - YEAR);
    }
    sandbox.git(dir, "update-index -q --refresh");
}

// One step towards a state: what it does, for the trace, and the doing.
struct Step {
    std::string name;
    std::function<void(Sandbox&, const fs::path&)> apply;
};

void write_keeping_time(const fs::path& file, const std::string& text) {
    const auto time = fs::last_write_time(file);
    Sandbox::write_file(file, text);
    fs::last_write_time(file, time);
}

const std::vector<std::string> TEXT_FILES = {"a.txt",   "b.txt", "dir/c.txt", "dir/sub/d.txt",
                                             "big.txt", "f.txt", "run.sh",    "empty.txt"};

// The steps a random state is made of, each on a file chosen by the generator.
std::vector<Step> steps_for(const std::string& f, std::mt19937& random) {
    const std::string other = TEXT_FILES[random() % TEXT_FILES.size()];
    const std::string fresh =
        "new" + std::to_string(random() % 3) + (random() % 2 ? ".txt" : "/n.txt");
    return {
        {"grow " + f,
         [f](Sandbox&, const fs::path& d) {
             Sandbox::write_file(d / f, Sandbox::read_file(d / f) + "more\n");
         }},
        {"same size, same time " + f,
         [f](Sandbox&, const fs::path& d) {
             std::string text = Sandbox::read_file(d / f);
             if (!text.empty()) text[0] = text[0] == 'Q' ? 'R' : 'Q';
             write_keeping_time(d / f, text);
         }},
        {"delete " + f, [f](Sandbox&, const fs::path& d) { fs::remove(d / f); }},
        {"untracked " + fresh,
         [fresh](Sandbox&, const fs::path& d) { Sandbox::write_file(d / fresh, "n1\nn2\n"); }},
        {"stage " + f, [f](Sandbox& s, const fs::path& d) { s.git(d, "add -A -- " + f, true); }},
        {"staged then undone " + f,
         [f](Sandbox& s, const fs::path& d) {
             const std::string text = Sandbox::read_file(d / f);
             Sandbox::write_file(d / f, text + "staged\n");
             s.git(d, "add -- " + f);
             Sandbox::write_file(d / f, text);
         }},
        {"assume unchanged " + f,
         [f](Sandbox& s, const fs::path& d) {
             s.git(d, "update-index --assume-unchanged -- " + f, true);
         }},
        {"skip worktree " + f,
         [f](Sandbox& s, const fs::path& d) {
             s.git(d, "update-index --skip-worktree -- " + f, true);
         }},
        {"link in place of " + f,
         [f, other](Sandbox&, const fs::path& d) {
             fs::remove(d / f);
             fs::create_symlink(other, d / f);
         }},
        {"link becomes a file",
         [](Sandbox&, const fs::path& d) {
             fs::remove(d / "link");
             Sandbox::write_file(d / "link", "a.txt");
         }},
        {"executable " + f,
         [f](Sandbox&, const fs::path& d) {
             if (fs::is_regular_file(fs::symlink_status(d / f))) {
                 fs::permissions(d / f, fs::perms::owner_exec, fs::perm_options::add);
             }
         }},
        {"ctime not trusted",
         [](Sandbox& s, const fs::path& d) { s.git(d, "config core.trustctime false"); }},
        {"move " + f + " to " + fresh,
         [f, fresh](Sandbox& s, const fs::path& d) {
             fs::create_directories((d / fresh).parent_path());
             s.git(d, "mv -- " + f + " " + fresh, true);
         }},
        {"attributes",
         [](Sandbox&, const fs::path& d) {
             Sandbox::write_file(d / ".gitattributes", "dir/** text eol=crlf\n*.sh -diff\n");
         }},
        {"reserved change",
         [](Sandbox&, const fs::path& d) { Sandbox::write_file(d / ".tarvic/state", "s2\ns3\n"); }},
        {"intent to add " + fresh,
         [fresh](Sandbox& s, const fs::path& d) {
             Sandbox::write_file(d / fresh, "i1\n");
             s.git(d, "add -N -- " + fresh, true);
         }},
        // libgit2 1.5.1 itself aborts where it patches an empty file that a text attribute
        // applies to (the one under dir/), so that none is emptied there.
        {"emptied " + f,
         [f](Sandbox&, const fs::path& d) {
             if (!f.starts_with("dir/")) Sandbox::write_file(d / f, "");
         }},
        {"untracked again " + f,
         [f](Sandbox& s, const fs::path& d) { s.git(d, "rm -q --cached -- " + f, true); }},
        {"packed", [](Sandbox& s, const fs::path& d) { s.git(d, "repack -q -a -d"); }},
        {"status refreshes the index",
         [](Sandbox& s, const fs::path& d) { s.git(d, "status --porcelain"); }},
    };
}

// The repository's working directory moved to a copy beside it (core.worktree): the files in the
// code root itself are no longer the ones libgit2 compares.
Step working_directory_elsewhere() {
    return {"working directory elsewhere", [](Sandbox& s, const fs::path& d) {
                const fs::path elsewhere = d.parent_path() / "elsewhere";
                fs::create_directories(elsewhere);
                for (const auto& entry : fs::directory_iterator(d)) {
                    if (entry.path().filename() == ".git") continue;
                    fs::copy(entry.path(), elsewhere / entry.path().filename(),
                             fs::copy_options::recursive | fs::copy_options::copy_symlinks);
                }
                s.git(d, "config core.worktree " + elsewhere.string());
            }};
}

// The index written again with its entries reordered by `edit` (swapped, one repeated), its
// checksum made again: an index git refuses and libgit2 reads.
Step index_entries(const std::string& name,
                   const std::function<void(std::vector<std::string>&)>& edit) {
    return {name, [edit](Sandbox&, const fs::path& d) {
                testing::rewrite_index(d, [&](testing::IndexParts& parts) { edit(parts.entries); });
            }};
}

// The index written again with the entry of `path` naming a blob the repository does not hold,
// its checksum made again: an index libgit2 reads, whose entry it cannot read.
Step entry_without_blob(const std::string& path) {
    return {path + " names a blob not held", [path](Sandbox&, const fs::path& d) {
                ASSERT_TRUE(testing::change_index_entry(
                    d, path, [](char* entry) { std::fill(entry + 40, entry + 60, '\x5a'); }));
            }};
}

// A state: the steps applied to a copy of the base, in order; the report's answers, then
// libgit2's with the files git keeps out of the working directory written.
void expect_same_answers(const std::string& name, const std::vector<Step>& steps) {
    std::string trace = name + ":";
    for (const Step& step : steps) trace += " [" + step.name + "]";
    SCOPED_TRACE(trace);
    const Sandbox& base = Base::get();
    Sandbox sandbox;
    sandbox.copy_from(base);
    const fs::path dir = sandbox.root() / "app";
    settle(sandbox, dir);
    for (const Step& step : steps) step.apply(sandbox, dir);
    const Answers report[] = {ours(dir, true), ours(dir, false)};
    write_files_kept_out(dir);
    const Answers libgit2 = libgit2s(dir);
    for (const bool early_check : {true, false}) {
        SCOPED_TRACE(early_check ? "checked early" : "not checked early");
        EXPECT_EQ(report[early_check ? 0 : 1].report, libgit2.report);
        EXPECT_EQ(report[early_check ? 0 : 1].changed_files, libgit2.changed_files);
    }
}

std::vector<Step> named(std::initializer_list<std::pair<std::string, std::size_t>> picks) {
    std::mt19937 random(1);
    std::vector<Step> out;
    for (const auto& [file, which] : picks) out.push_back(steps_for(file, random)[which]);
    return out;
}

// Indexes into steps_for's list.
enum StepKind : std::size_t {
    GROW,
    SAME_SIZE,
    DELETE,
    UNTRACKED,
    STAGE,
    STAGED_THEN_UNDONE,
    ASSUME_UNCHANGED,
    SKIP_WORKTREE,
    LINK_IN_PLACE,
    LINK_TO_FILE,
    EXECUTABLE,
    CTIME_NOT_TRUSTED,
    MOVE,
    ATTRIBUTES,
    RESERVED,
    INTENT_TO_ADD,
    EMPTIED,
    UNTRACKED_AGAIN,
    PACKED,
    STATUS,
    STEP_KINDS
};

TEST(Libgit2Path, NamedStatesGiveLibgit2sAnswers) {
    const std::vector<Step> skipped_reserved = named({{".tarvic/state", GROW},
                                                      {".tarvic/state", STAGE},
                                                      {".tarvic/state", SKIP_WORKTREE},
                                                      {".tarvic/state", GROW},
                                                      {"", UNTRACKED}});
    std::vector<Step> skipped_reserved_v4 = skipped_reserved;
    skipped_reserved_v4.push_back({"index version 4", [](Sandbox& s, const fs::path& d) {
                                       s.git(d, "update-index --index-version 4");
                                   }});
    const std::vector<std::pair<std::string, std::vector<Step>>> states = {
        {"clean", {}},
        {"clean, packed", named({{"", PACKED}})},
        {"assume-unchanged, staged change, working file changed otherwise",
         named({{"a.txt", GROW},
                {"a.txt", STAGE},
                {"a.txt", ASSUME_UNCHANGED},
                {"a.txt", GROW},
                {"a.txt", GROW}})},
        {"the same beside another change", named({{"a.txt", GROW},
                                                  {"a.txt", STAGE},
                                                  {"a.txt", ASSUME_UNCHANGED},
                                                  {"a.txt", GROW},
                                                  {"b.txt", GROW}})},
        {"the same at the same size beside another change", named({{"a.txt", GROW},
                                                                   {"a.txt", STAGE},
                                                                   {"a.txt", ASSUME_UNCHANGED},
                                                                   {"a.txt", SAME_SIZE},
                                                                   {"b.txt", GROW}})},
        {"skip-worktree, staged change, working file changed otherwise",
         named({{"big.txt", GROW},
                {"big.txt", STAGE},
                {"big.txt", SKIP_WORKTREE},
                {"big.txt", SAME_SIZE}})},
        // Absent skip-worktree files, as a sparse checkout leaves them: unchanged.
        {"skip-worktree file deleted",
         named({{"dir/c.txt", SKIP_WORKTREE}, {"dir/c.txt", DELETE}})},
        {"a folder kept out of the working directory", named({{"dir/c.txt", SKIP_WORKTREE},
                                                              {"dir/sub/d.txt", SKIP_WORKTREE},
                                                              {"dir/c.txt", DELETE},
                                                              {"dir/sub/d.txt", DELETE}})},
        {"skip-worktree file of the branch's own deleted",
         named({{"b.txt", SKIP_WORKTREE}, {"b.txt", DELETE}})},
        {"the same under attributes, beside a change",
         named({{"", ATTRIBUTES}, {"f.txt", SKIP_WORKTREE}, {"f.txt", DELETE}, {"a.txt", GROW}})},
        {"skip-worktree file with a staged change deleted",
         named({{"b.txt", GROW}, {"b.txt", STAGE}, {"b.txt", SKIP_WORKTREE}, {"b.txt", DELETE}})},
        {"assume-unchanged file deleted beside an untracked file",
         named({{"b.txt", ASSUME_UNCHANGED}, {"b.txt", DELETE}, {"", UNTRACKED}})},
        {"assume-unchanged file changed", named({{"b.txt", ASSUME_UNCHANGED}, {"b.txt", GROW}})},
        {"ctime not trusted, content changed at the same size and time",
         named({{"", CTIME_NOT_TRUSTED}, {"dir/sub/d.txt", SAME_SIZE}})},
        {"ctime not trusted, packed, beside a change",
         named({{"", PACKED}, {"", CTIME_NOT_TRUSTED}, {"b.txt", SAME_SIZE}, {"a.txt", GROW}})},
        {"a file becomes a link", named({{"a.txt", LINK_IN_PLACE}})},
        {"a file becomes a link, packed",
         named({{"", PACKED}, {"dir/c.txt", LINK_IN_PLACE}, {"b.txt", GROW}})},
        {"a link becomes a file", named({{"", LINK_TO_FILE}})},
        {"staged then undone", named({{"a.txt", STAGED_THEN_UNDONE}})},
        {"staged then undone beside a change",
         named({{"", PACKED}, {"f.txt", STAGED_THEN_UNDONE}, {"big.txt", GROW}})},
        {"staged then undone, then refreshed",
         named({{"b.txt", STAGED_THEN_UNDONE}, {"", STATUS}})},
        {"attributes beside changes", named({{"", ATTRIBUTES}, {"a.txt", GROW}, {"run.sh", GROW}})},
        {"moved and changed", named({{"big.txt", MOVE}, {"f.txt", GROW}})},
        {"reserved only", named({{"", RESERVED}})},
        {"intent to add", named({{"", INTENT_TO_ADD}, {"a.txt", DELETE}})},
        {"emptied, executable",
         named({{"b.txt", EMPTIED}, {"run.sh", EXECUTABLE}, {"a.txt", EXECUTABLE}})},
        {"untracked again", named({{"f.txt", UNTRACKED_AGAIN}, {"", UNTRACKED}})},
        {"working directory elsewhere, the code root's own copy changed",
         {working_directory_elsewhere(), named({{"a.txt", GROW}})[0],
          named({{"b.txt", SAME_SIZE}})[0]}},
        // .tarvic/state, a.txt, b.txt, big.txt, bin.dat, dir/c.txt, ... in git's order.
        {"index entries swapped, one of them changed",
         {index_entries("a.txt and b.txt swapped",
                        [](std::vector<std::string>& e) { std::swap(e[1], e[2]); }),
          named({{"a.txt", GROW}})[0]}},
        {"index entries swapped, one of them deleted",
         {index_entries("a.txt and b.txt swapped",
                        [](std::vector<std::string>& e) { std::swap(e[1], e[2]); }),
          named({{"big.txt", DELETE}})[0], named({{"b.txt", DELETE}})[0]}},
        {"index entries swapped, one of them absent, another file changed",
         {index_entries("dir/c.txt and run.sh swapped",
                        [](std::vector<std::string>& e) { std::swap(e[5], e[10]); }),
          named({{"dir/c.txt", DELETE}})[0], named({{"b.txt", GROW}})[0]}},
        {"an index entry repeated",
         {index_entries("big.txt twice",
                        [](std::vector<std::string>& e) { e.insert(e.begin() + 3, e[3]); }),
          named({{"big.txt", GROW}})[0]}},
        // libgit2 reads the working file where the index recorded another size, and fails.
        {"assume-unchanged file of the branch's own grown beside an untracked file",
         named({{"b.txt", ASSUME_UNCHANGED}, {"b.txt", GROW}, {"", UNTRACKED}})},
        {"skip-worktree file emptied beside an untracked file",
         named({{"f.txt", SKIP_WORKTREE}, {"f.txt", EMPTIED}, {"", UNTRACKED}})},
        {"skip-worktree file emptied, the reserved file untracked",
         named({{"b.txt", SKIP_WORKTREE}, {"b.txt", EMPTIED}, {".tarvic/state", UNTRACKED_AGAIN}})},
        {"assume-unchanged file emptied beside an untracked file",
         named({{"b.txt", ASSUME_UNCHANGED}, {"b.txt", EMPTIED}, {"", UNTRACKED}})},
        {"skip-worktree file grown beside an untracked file",
         named({{"f.txt", SKIP_WORKTREE}, {"f.txt", GROW}, {"", UNTRACKED}})},
        // A file of the branch's own: libgit2 cannot read it where the base is compared, and
        // no statistics are made (the uncommitted ones alone would read the working tree).
        {"skip-worktree file changed before it was marked, another file changed",
         named({{"f.txt", GROW}, {"f.txt", SKIP_WORKTREE}, {"a.txt", GROW}})},
        {"skip-worktree file emptied, nothing else changed",
         named({{"f.txt", SKIP_WORKTREE}, {"f.txt", EMPTIED}})},
        {"skip-worktree reserved file with a staged change, changed again", skipped_reserved},
        {"the same in an index of version 4, which libgit2 alone reads", skipped_reserved_v4},
        // libgit2 fails in both diffs that go through the index; the branch's commits alone
        // would still be counted.
        {"an index entry naming a blob not held", {entry_without_blob("a.txt")}},
        // Entries out of order are paired wrongly with the tree's and the working directory's:
        // libgit2 reads the moved entry's file, which is not there.
        // a.txt, b.txt, big.txt, bin.dat, ... once .tarvic/state is untracked.
        {"index entry moved out of order to a reserved path not on disk",
         {named({{".tarvic/state", UNTRACKED_AGAIN}})[0], named({{"a.txt", GROW}})[0],
          index_entries("big.txt moved to .tarvic/x",
                        [](std::vector<std::string>& e) {
                            e[2] = testing::with_entry_path(e[2], ".tarvic/x");
                        })}},
    };
    for (const auto& [name, steps] : states) expect_same_answers(name, steps);
}

TEST(Libgit2Path, RandomStatesGiveLibgit2sAnswers) {
    for (std::uint32_t seed = 1; seed <= 24; ++seed) {
        std::mt19937 random(seed);
        std::vector<Step> steps;
        const std::size_t count = 1 + random() % 5;
        for (std::size_t k = 0; k < count; ++k) {
            const std::string file = TEXT_FILES[random() % TEXT_FILES.size()];
            std::vector<Step> all = steps_for(file, random);
            steps.push_back(std::move(all[random() % all.size()]));
        }
        expect_same_answers("seed " + std::to_string(seed), steps);
    }
}

}  // namespace libgit2_path
}  // namespace
}  // namespace tarvic::git
