// Each file diff compared hunk for hunk with `git diff` on the same repository and sides, and each
// changed-file list with `git diff --numstat`: a table of repository states.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>

#include "git/diff/changed_files.h"
#include "git/diff/file_diff.h"
#include "git/diff/test_numstat.h"
#include "git/test_repo.h"

namespace tarvic::git::diff {
namespace {

using testing::numstat_of_list;
using testing::Sandbox;
using testing::set_time;
using testing::shell_quote;

// One hunk as both sides can describe it: the four numbers, the header line when it is meant to
// match git's byte for byte, and each line as its type letter and text.
struct Hunk {
    // Starts count from 1. A side with no lines has the count 0, and where the whole file is empty
    // or missing its start is 0 too, as in "+0,0".
    std::uint32_t old_start = 0, old_lines = 0, new_start = 0, new_lines = 0;
    std::string header;
    std::vector<std::string> lines;
    // The header takes part in the comparison, so ours and parse_git_diff must be given the same
    // `keep_headers`.
    friend bool operator==(const Hunk&, const Hunk&) = default;
};

// Used by gtest when a comparison fails. The texts are printed with escapes, so a missing line
// feed or a stray carriage return can be seen.
std::ostream& operator<<(std::ostream& out, const Hunk& hunk) {
    out << "\n  -" << hunk.old_start << "," << hunk.old_lines << " +" << hunk.new_start << ","
        << hunk.new_lines << " header=" << ::testing::PrintToString(hunk.header);
    for (const std::string& line : hunk.lines) out << "\n    " << ::testing::PrintToString(line);
    return out;
}

// Reads "-12,3" or "+5", skipping the sign. For "-12,3" the comma is at 3, so the first piece is
// "12," and stoul stops at the comma, giving 12 and 3. Git leaves the count out when it is 1, so
// "+5" gives 5 and 1.
std::pair<std::uint32_t, std::uint32_t> range(const std::string& part) {
    const std::size_t comma = part.find(',');
    const std::uint32_t start = static_cast<std::uint32_t>(std::stoul(part.substr(1, comma)));
    if (comma == std::string::npos) return {start, 1};
    return {start, static_cast<std::uint32_t>(std::stoul(part.substr(comma + 1)))};
}

// The hunks of `git diff` output; a line that the "\ No newline" marker follows has no line feed.
std::vector<Hunk> parse_git_diff(const std::string& output, bool keep_headers) {
    std::vector<Hunk> hunks;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        // Every content line in a hunk starts with a space, "+", "-" or a backslash, so file text
        // that itself begins with "@@" is not taken for a header.
        if (line.starts_with("@@")) {
            Hunk hunk;
            std::istringstream words(line.substr(3));
            std::string old_part, new_part;
            // Reads the two ranges alone; the closing "@@" and the function context after it stay
            // unread.
            words >> old_part >> new_part;
            std::tie(hunk.old_start, hunk.old_lines) = range(old_part);
            std::tie(hunk.new_start, hunk.new_lines) = range(new_part);
            // getline drops the line feed, which the headers of libgit2's hunks have, so it is put
            // back.
            if (keep_headers) hunk.header = line + "\n";
            hunks.push_back(std::move(hunk));
        } else if (!hunks.empty() && line.starts_with("\\")) {
            // The marker speaks of the line just before it, so the feed that was added when that
            // line was stored is taken off again: "+THREE\n" becomes "+THREE".
            std::string& last = hunks.back().lines.back();
            last.pop_back();
        } else if (!hunks.empty() && !line.empty() &&
                   std::string(" +-").find(line[0]) != std::string::npos) {
            // Lines before the first "@@" are passed over, or the "---" and "+++" file names would
            // count as changes. The output must therefore cover a single file: the names of a
            // second one would be read into the last hunk of the first.
            hunks.back().lines.push_back(line + "\n");
        }
    }
    return hunks;
}

// Brings our hunks to the form parse_git_diff gives. Without `keep_headers` the header stays empty
// on both sides and only ranges and lines are compared.
std::vector<Hunk> ours(const FileDiff& diff, bool keep_headers) {
    std::vector<Hunk> hunks;
    for (const DiffHunk& in : diff.hunks) {
        Hunk hunk{in.old_start,
                  in.old_lines,
                  in.new_start,
                  in.new_lines,
                  keep_headers ? in.header : std::string(),
                  {}};
        for (const DiffLine& line : in.lines) {
            // The two-text source keeps git's end-of-file marker as a line of its own.
            if (line.content.starts_with("\n\\ ")) continue;
            const char type = line.line_type == DiffLineType::Addition   ? '+'
                              : line.line_type == DiffLineType::Deletion ? '-'
                                                                         : ' ';
            // The content carries its own line feed, or none at an unended last line, which is
            // what the parser rebuilds from git's marker.
            hunk.lines.push_back(type + line.content);
        }
        hunks.push_back(std::move(hunk));
    }
    return hunks;
}

// Each function takes 17 lines: two to open, twelve additions, three to close. The number added is
// f * 100 + l, so "x += 105;" occurs once, in function 1, and an edit can aim at one line.
std::string c_source(int functions) {
    std::string text;
    for (int f = 0; f < functions; ++f) {
        text += "int function_" + std::to_string(f) + "(int x)\n{\n";
        for (int l = 0; l < 12; ++l) text += "    x += " + std::to_string(f * 100 + l) + ";\n";
        text += "    return x;\n}\n\n";
    }
    return text;
}

std::string replace_all(std::string text, const std::string& from, const std::string& to) {
    // The search goes on after the inserted text. Where `to` contains `from`, as when a line is
    // put after "x += 410;", starting again at the same place would never end.
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

struct Case {
    const char* name;
    // Runs on a fresh repository and must leave a difference between the two sides, since the test
    // refuses an empty `git diff`.
    std::function<void(Sandbox&, const std::filesystem::path&)> setup;
    std::optional<std::string> base;  // none: HEAD
    std::optional<std::string> head;  // none: the working tree
    std::string path;
    std::optional<std::string> old_path;
    // The arguments of the `git diff` that shows the same change.
    std::string git_args;
    // Whether git's hunk headers (with their function context) must match byte for byte: they do
    // for every libgit2 source; hunks of two texts and whole-file hunks have plain headers.
    bool same_headers;
};

const Case CASES[] = {
    {"edits in several functions",
     [](Sandbox& s, const std::filesystem::path& d) {
         // One line is replaced in function 1, one inserted in function 4 and one removed in
         // function 5. The last two have nine unchanged lines between them, more than the six that
         // two contexts of three lines cover, so they stay separate hunks.
         s.commit_file(d, "prog.c", c_source(6), "add prog");
         std::string text = replace_all(c_source(6), "x += 105;", "x -= 105;");
         text = replace_all(text, "x += 410;\n", "x += 410;\n    x *= 2;\n");
         text = replace_all(text, "    x += 503;\n", "");
         Sandbox::write_file(d / "prog.c", text);
     },
     std::nullopt, std::nullopt, "prog.c", std::nullopt, "HEAD -- prog.c", true},
    {"last line loses its line feed",
     [](Sandbox& s, const std::filesystem::path& d) {
         s.commit_file(d, "a.txt", "one\ntwo\nthree\n", "add a");
         // The last line changes its text and loses its feed at once, so git's marker follows the
         // new line only.
         Sandbox::write_file(d / "a.txt", "one\ntwo\nTHREE");
     },
     std::nullopt, std::nullopt, "a.txt", std::nullopt, "HEAD -- a.txt", true},
    {"carriage returns",
     [](Sandbox& s, const std::filesystem::path& d) {
         s.commit_file(d, "dos.txt", "a\r\nb\r\nc\r\n", "add dos");
         // The carriage returns stay in the compared lines, since getline splits at line feeds
         // alone.
         Sandbox::write_file(d / "dos.txt", "a\r\nB\r\nc\r\n");
     },
     std::nullopt, std::nullopt, "dos.txt", std::nullopt, "HEAD -- dos.txt", true},
    {"staged new file",
     [](Sandbox& s, const std::filesystem::path& d) {
         Sandbox::write_file(d / "staged.txt", "s1\ns2\n");
         s.git(d, "add staged.txt");
     },
     std::nullopt, std::nullopt, "staged.txt", std::nullopt, "HEAD -- staged.txt", true},
    {"deleted file",
     [](Sandbox& s, const std::filesystem::path& d) {
         s.commit_file(d, "gone.txt", "g1\ng2\ng3\n", "add gone");
         std::filesystem::remove(d / "gone.txt");
     },
     std::nullopt, std::nullopt, "gone.txt", std::nullopt, "HEAD -- gone.txt", true},
    {"untracked file",
     [](Sandbox&, const std::filesystem::path& d) {
         // The file is in neither HEAD nor the index, and `git diff HEAD` leaves such files out;
         // git is therefore asked to compare it with /dev/null.
         Sandbox::write_file(d / "untracked.txt", "u1\nu2\n");
     },
     std::nullopt, std::nullopt, "untracked.txt", std::nullopt,
     "--no-index -- /dev/null untracked.txt", true},
    {"between two commits",
     [](Sandbox& s, const std::filesystem::path& d) {
         s.commit_file(d, "prog.c", c_source(3), "add prog");
         s.commit_file(d, "prog.c", replace_all(c_source(3), "x += 205;", "x += 2050;"), "edit");
     },
     "HEAD~1", "HEAD", "prog.c", std::nullopt, "HEAD~1 HEAD -- prog.c", true},
    {"between two branches",
     [](Sandbox& s, const std::filesystem::path& d) {
         s.commit_file(d, "shared.txt", "a\nb\nc\nd\ne\nf\ng\nh\n", "add shared");
         s.git(d, "checkout -q -b other");
         s.commit_file(d, "shared.txt", "a\nB\nc\nd\ne\nf\nG\nh\n", "other edits");
         s.git(d, "checkout -q main");
         Sandbox::write_file(d / "shared.txt", "working tree plays no part\n");
     },
     "main", "other", "shared.txt", std::nullopt, "main other -- shared.txt", true},
    {"staged edit against HEAD with the index as head",
     [](Sandbox& s, const std::filesystem::path& d) {
         s.commit_file(d, "a.txt", "1\n2\n3\n", "add a");
         Sandbox::write_file(d / "a.txt", "1\n2\n3\n4\n");
         s.git(d, "add a.txt");
         // The working tree differs from the index from here on, so reading it in place of the
         // index would give other hunks.
         Sandbox::write_file(d / "a.txt", "unstaged\n");
     },
     "HEAD", "INDEX", "a.txt", std::nullopt, "--cached HEAD -- a.txt", true},
    {"symbolic link retargeted",
     [](Sandbox& s, const std::filesystem::path& d) {
         std::filesystem::create_symlink("target-one", d / "link");
         s.git(d, "add link");
         s.git(d, "commit -q -m link");
         std::filesystem::remove(d / "link");
         // The compared text is the link's target, which has no line feed at its end, so both the
         // old and the new line carry git's marker.
         std::filesystem::create_symlink("target-two", d / "link");
     },
     std::nullopt, std::nullopt, "link", std::nullopt, "HEAD -- link", true},
    {"detached head",
     [](Sandbox& s, const std::filesystem::path& d) {
         s.commit_file(d, "a.txt", "1\n2\n", "add a");
         s.commit_file(d, "a.txt", "1\n2\n3\n", "grow a");
         // HEAD is now the first version of the file. Compared with main instead, line "3" would
         // show as deleted.
         s.git(d, "checkout -q --detach HEAD~1");
         Sandbox::write_file(d / "a.txt", "0\n1\n2\n");
     },
     std::nullopt, std::nullopt, "a.txt", std::nullopt, "HEAD -- a.txt", true},
    {"mode change with an edit",
     [](Sandbox& s, const std::filesystem::path& d) {
         s.commit_file(d, "run.sh", "#!/bin/sh\necho one\n", "add run");
         Sandbox::write_file(d / "run.sh", "#!/bin/sh\necho two\n");
         // Git reports the mode before the first "@@", where the parser passes over it; only the
         // edit is compared.
         std::filesystem::permissions(d / "run.sh", std::filesystem::perms::owner_exec,
                                      std::filesystem::perm_options::add);
     },
     std::nullopt, std::nullopt, "run.sh", std::nullopt, "HEAD -- run.sh", true},
    {"rename with edits",
     [](Sandbox& s, const std::filesystem::path& d) {
         s.commit_file(d, "old.txt", "l1\nl2\nl3\nl4\nl5\nl6\nl7\nl8\n", "add old");
         s.git(d, "mv old.txt new.txt");
         Sandbox::write_file(d / "new.txt", "l1\nl2\nL3\nl4\nl5\nl6\nl7\nl8\nl9\n");
         s.git(d, "add -A");
     },
     std::nullopt, std::nullopt, "new.txt", "old.txt", "-M HEAD -- old.txt new.txt", false},
};

class GitDiffComparison : public ::testing::TestWithParam<Case> {};

TEST_P(GitDiffComparison, HunksMatchGitDiff) {
    const Case& c = GetParam();
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    c.setup(sandbox, dir);
    const auto target = [](const std::optional<std::string>& revision, DiffTarget fallback) {
        if (!revision) return fallback;
        // "INDEX" is this table's own word for the index, caught before it could be looked up as a
        // revision.
        if (*revision == "INDEX") return DiffTarget::index();
        return DiffTarget::of_revision(*revision);
    };
    const DiffParams params{target(c.base, DiffTarget::of_revision("HEAD")),
                            target(c.head, DiffTarget::working_tree()), false};
    auto diff = file_diff::get_file_diff(dir, c.path, c.old_path, params);
    ASSERT_TRUE(diff.ok()) << diff.error();
    // The two options keep colour codes and external diff programs set in a configuration out of
    // the output, which the parser could not read.
    const std::string git = sandbox.git_output(dir, "diff --no-color --no-ext-diff " + c.git_args);
    // With no output both lists could be empty and equal, and a setup that changes nothing would
    // pass.
    ASSERT_FALSE(git.empty());
    EXPECT_EQ(ours(*diff, c.same_headers), parse_git_diff(git + "\n", c.same_headers)) << git;
}

INSTANTIATE_TEST_SUITE_P(Cases, GitDiffComparison, ::testing::ValuesIn(CASES),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) {
                                 // gtest takes only letters, digits and underscores in these
                                 // names, and each must be unique, so two case names must not
                                 // differ in punctuation alone. The cast is needed because isalnum
                                 // is undefined for negative values.
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             }
                             return name;
                         });

// The changed-file list against HEAD beside `git diff --numstat -M HEAD` with the untracked files
// added as git would count them.
TEST(ChangedFilesComparison, LineCountsMatchGitNumstat) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, "prog.c", c_source(5), "add prog");
    sandbox.commit_file(dir, "gone.txt", "a\nb\n", "add gone");
    sandbox.commit_file(dir, "moved.txt", c_source(2), "add moved");
    // Matches by prefix: "x += 2;" in function 0 and 200 to 211 in function 2, so 13 lines are
    // replaced.
    Sandbox::write_file(dir / "prog.c", replace_all(c_source(5), "x += 2", "x -= 2"));
    std::filesystem::remove(dir / "gone.txt");
    sandbox.git(dir, "mv moved.txt renamed.txt");
    Sandbox::write_file(dir / "untracked.txt", "u\nv\nw\n");
    sandbox.git(dir, "add -N untracked.txt");  // so that git lists it too

    auto files = changed_files::get_changed_files(
        dir, {DiffTarget::of_revision("HEAD"), DiffTarget::working_tree(), false});
    ASSERT_TRUE(files.ok()) << files.error();
    std::string ours;
    for (const ChangedFile& file : *files) {
        // Written as numstat writes it, a rename as "old => new". The texts are compared whole, so
        // the order of the files must be git's too.
        ours += std::to_string(file.additions) + "\t" + std::to_string(file.deletions) + "\t" +
                (file.old_path ? *file.old_path + " => " : std::string()) + file.path + "\n";
    }
    const std::string git = sandbox.git_output(dir, "diff --numstat -M HEAD");
    EXPECT_EQ(ours, git + "\n");
}

// Working directories whose files the index's stat data tell apart from their entries in every
// way: changed with the same size long after the index was written, or in the second it was
// written; a time changed alone; a change staged and changed again; a deletion and a mode change.
// The index is written after every file's time, as a status leaves it. A change staged and then
// undone in the working directory is listed as libgit2 lists it (the index differs from HEAD),
// with no lines, where git's numstat shows nothing.
TEST(ChangedFilesComparison, WorkingDirectoryStatesMatchGitNumstat) {
    using Change = std::function<void(Sandbox&, const std::filesystem::path&)>;
    // The files start out with a year and the cases use a half or a third of it, so a time set by
    // a case differs from the one in the index.
    const std::chrono::hours year(24 * 365);
    const struct Case {
        const char* name;
        Change change;
        // The line libgit2 lists beside git's numstat.
        std::string undone = "";
    } cases[] = {
        {"same size, an older time",
         [&](Sandbox&, const auto& dir) {
             // Still six bytes, so the size cannot give the change away; only the time differs
             // from the entry.
             Sandbox::write_file(dir / "a.txt", "1\nX\n3\n");
             set_time(dir / "a.txt", year / 2);
         }},
        {"same size, written now",
         [](Sandbox&, const auto& dir) { Sandbox::write_file(dir / "sub/d.txt", "d\nE\n"); }},
        {"time changed alone",
         [&](Sandbox&, const auto& dir) { set_time(dir / "b.txt", year / 3); }},
        {"staged, then changed again",
         [](Sandbox& s, const auto& dir) {
             Sandbox::write_file(dir / "b.txt", "b\nb2\n");
             s.git(dir, "add b.txt");
             // HEAD has "b", the index two lines and the working directory three. Against HEAD
             // that is 3 lines added and 1 deleted; the staged version must not enter the counts.
             Sandbox::write_file(dir / "b.txt", "B\nb2\nb3\n");
         }},
        {"staged, then changed back",
         [](Sandbox& s, const auto& dir) {
             Sandbox::write_file(dir / "b.txt", "b\nb2\n");
             s.git(dir, "add b.txt");
             Sandbox::write_file(dir / "b.txt", "b\n");
         },
         "0\t0\tb.txt\n"},
        {"staged at the same size, then changed back",
         [](Sandbox& s, const auto& dir) {
             Sandbox::write_file(dir / "a.txt", "1\nX\n3\n");
             s.git(dir, "add a.txt");
             // HEAD, the index and the working directory all have the same size here, so the size
             // tells none of them apart.
             Sandbox::write_file(dir / "a.txt", "1\n2\n3\n");
         },
         "0\t0\ta.txt\n"},
        {"deleted, and a mode changed",
         [](Sandbox&, const auto& dir) {
             // A deletion of two lines beside a file with no changed line, which numstat still
             // lists with 0 and 0 for its mode.
             std::filesystem::remove(dir / "c.txt");
             std::filesystem::permissions(dir / "sub/d.txt", std::filesystem::perms::owner_exec,
                                          std::filesystem::perm_options::add);
         }},
        // sub/ out of the cone: its file absent, its entry marked skip-worktree.
        {"a sparse checkout, a file in its cone changed",
         [](Sandbox& s, const auto& dir) {
             // Files at the top level stay in a cone checkout, so a.txt can still be changed,
             // while sub/d.txt is gone from the disk and must not be listed as deleted.
             s.git(dir, "sparse-checkout set --cone elsewhere");
             Sandbox::write_file(dir / "a.txt", "1\n2\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Sandbox sandbox;
        const auto dir = sandbox.make_repository("app");
        std::filesystem::create_directories(dir / "sub");
        // The first element spells out its type, and the bare braces after it take the same one.
        for (const auto& [file, text] : {std::pair{"a.txt", "1\n2\n3\n"},
                                         {"b.txt", "b\n"},
                                         {"c.txt", "c\nc\n"},
                                         {"sub/d.txt", "d\ne\n"}}) {
            sandbox.commit_file(dir, file, text, std::string("add ") + file);
            set_time(dir / file, year);
        }
        // The times were set after each commit, so the entries hold older stat data. The refresh
        // records the new times; without it every file would look touched, and the cases would no
        // longer differ in the way their names say.
        sandbox.git(dir, "update-index --refresh");
        c.change(sandbox, dir);
        const std::string git = sandbox.git_output(dir, "diff --numstat HEAD");
        // `undone` counts only where git prints nothing. It is empty for the case of a changed
        // time alone, so there our list must be empty as well.
        EXPECT_EQ(numstat_of_list(dir), git.empty() ? c.undone : git + "\n");
    }
}

}  // namespace
}  // namespace tarvic::git::diff
