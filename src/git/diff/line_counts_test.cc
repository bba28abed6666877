// Line counts read in memory agree with libgit2's own patches, delta for delta, for every kind of
// change and side, and where attributes or conversions apply libgit2 counts itself.
#include "git/diff/line_counts.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "git/diff/line_diff.h"
#include "git/handles.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::diff {
namespace {

using testing::Sandbox;

// A repository with one of each kind of change against HEAD, some staged and some not.
std::filesystem::path varied_repository(Sandbox& sandbox) {
    // The order and number of the commits matter: expect_same_counts_on_every_side reaches back
    // with HEAD~6, which from the last commit here ("link") is the one that adds src/deep/b.txt. A
    // commit added or dropped after that one moves the tree it compares with.
    const auto dir = sandbox.make_repository("app");
    std::filesystem::create_directories(dir / "src/deep");
    sandbox.commit_file(dir, "src/a.txt", "1\n2\n3\n4\n5\n", "a");
    sandbox.commit_file(dir, "src/deep/b.txt", "b\n", "b");
    sandbox.commit_file(dir, "gone.txt", "g\ng\n", "gone");
    sandbox.commit_file(dir, "moved.txt", "m1\nm2\nm3\nm4\nm5\nm6\n", "moved");
    // The explicit length keeps the NUL in the string; without it the literal would end at "a" and
    // the file would be plain text instead of binary.
    sandbox.commit_file(dir, "bin.dat", std::string("a\0b", 3), "bin");
    sandbox.commit_file(dir, "dos.txt", "x\r\ny\r\n", "dos");
    sandbox.commit_file(dir, "tail.txt", "no final feed", "tail");
    std::filesystem::create_symlink("src/a.txt", dir / "link");
    sandbox.git(dir, "add link");
    sandbox.git(dir, "commit -q -m link");

    // Replaces 2 by TWO, drops 4 and appends 6, so against the committed text this is two lines
    // added and two deleted, in separate places.
    Sandbox::write_file(dir / "src/a.txt", "1\nTWO\n3\n5\n6\n");
    Sandbox::write_file(dir / "src/deep/b.txt", "b\nstaged\n");
    sandbox.git(dir, "add src/deep/b.txt");
    // Written again after staging, so the three states differ: HEAD has one line, the index two
    // and the working file three. HEAD against the index and the index against the working
    // directory each see one added line, HEAD against the working directory two.
    Sandbox::write_file(dir / "src/deep/b.txt", "b\nstaged\nand not\n");
    std::filesystem::remove(dir / "gone.txt");
    // git mv stages the rename with the content unchanged, so the comparison of HEAD with the
    // index has a deletion and an addition that rename detection can pair.
    sandbox.git(dir, "mv moved.txt renamed.txt");
    Sandbox::write_file(dir / "bin.dat", std::string("a\0c", 3));
    Sandbox::write_file(dir / "dos.txt", "x\r\nY\r\n");
    // The old last line has no feed and the new one has, which makes them different lines: two
    // added and one deleted, not just one added.
    Sandbox::write_file(dir / "tail.txt", "no final feed\nnow\n");
    std::filesystem::remove(dir / "link");
    std::filesystem::create_symlink("src/deep/b.txt", dir / "link");
    Sandbox::write_file(dir / "untracked.txt", "u\nv\n");
    Sandbox::write_file(dir / "empty.txt", "");
    return dir;
}

git_diff_options workdir_options() {
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    // Untracked files need all three: they are listed, those in untracked directories one by one
    // instead of as a single directory entry, and with their content, without which their patches
    // would have no lines to count.
    options.flags = GIT_DIFF_INCLUDE_UNTRACKED | GIT_DIFF_RECURSE_UNTRACKED_DIRS |
                    GIT_DIFF_SHOW_UNTRACKED_CONTENT;
    return options;
}

TreePtr tree(const Repository& repository, const char* revision) {
    git_object* raw = nullptr;
    EXPECT_EQ(git_revparse_single(&raw, repository.get(), revision), 0);
    // The cast holds because the revisions passed in end in "^{tree}", which peels the object to a
    // tree. The expectation above is not fatal, so on a failed lookup the test fails but a null
    // tree is still returned.
    return TreePtr(reinterpret_cast<git_tree*>(raw));
}

// Every delta's counts from the counter beside libgit2's patch of the same delta.
// The lines added and deleted, which libgit2's patch statistics also give.
std::pair<std::size_t, std::size_t> lines(const LineCount& count) {
    return {count.additions, count.deletions};
}

// Takes libgit2's statistics for each delta first, then asks a LineCounter for the same deltas one
// at a time, and last through count_all. `side` must match how `diff` was made, since it tells the
// counter where to read the new contents.
void expect_same_counts(const Repository& repository, git_diff* diff, NewSide side) {
    (void)git_diff_find_similar(diff, nullptr);
    const std::size_t deltas = git_diff_num_deltas(diff);
    // Keeps the comparison from passing on a diff that holds next to nothing.
    EXPECT_GT(deltas, 1u);
    std::vector<LineCount> expected(deltas);
    for (std::size_t i = 0; i < deltas; ++i) {
        git_patch* raw = nullptr;
        ASSERT_EQ(git_patch_from_diff(&raw, diff, i), 0);
        // libgit2 gives no patch for a binary or unchanged file; the expected counts then stay at
        // the zeros the vector was filled with.
        if (raw != nullptr) {
            ASSERT_EQ(
                git_patch_line_stats(nullptr, &expected[i].additions, &expected[i].deletions, raw),
                0);
            git_patch_free(raw);
        }
    }
    LineCounter counter(repository);
    for (int pass = 0; pass < 2; ++pass) {  // the second pass answers from what was counted
        for (std::size_t i = 0; i < deltas; ++i) {
            auto counted = counter.count(diff, i, side);
            ASSERT_TRUE(counted.ok()) << counted.error();
            EXPECT_EQ(lines(*counted), lines(expected[i]))
                << git_diff_get_delta(diff, i)->new_file.path;
        }
    }
    // All at once, by a counter that has counted nothing yet and by one that has.
    LineCounter fresh(repository);
    for (LineCounter* all : {&fresh, &counter}) {
        auto counted = all->count_all(diff, side);
        ASSERT_TRUE(counted.ok()) << counted.error();
        // Fatal, because the loop below indexes the result by delta and would read past the end of
        // a shorter one.
        ASSERT_EQ(counted->size(), deltas);
        for (std::size_t i = 0; i < deltas; ++i) {
            EXPECT_EQ(lines((*counted)[i]), lines(expected[i]))
                << git_diff_get_delta(diff, i)->new_file.path;
        }
    }
}

// Runs the comparison over four diffs of one repository: an old tree and then the index against
// the working directory, HEAD against the index, and the old tree against HEAD. The first two read
// new contents from disk, the last two from objects.
void expect_same_counts_on_every_side(const std::filesystem::path& dir) {
    const Repository repository = std::move(repo::open(dir)).value();
    const git_diff_options options = workdir_options();
    const TreePtr head = tree(repository, "HEAD^{tree}");
    // An early tree, without gone.txt, moved.txt, bin.dat, dos.txt, tail.txt and link, so those
    // show up as whole new files in the comparison of the two trees.
    const TreePtr first = tree(repository, "HEAD~6^{tree}");
    git_diff* raw = nullptr;
    ASSERT_EQ(git_diff_tree_to_workdir_with_index(&raw, repository.get(), first.get(), &options),
              0);
    DiffPtr diff(raw);
    expect_same_counts(repository, diff.get(), NewSide::Workdir);
    ASSERT_EQ(git_diff_index_to_workdir(&raw, repository.get(), nullptr, &options), 0);
    // `raw` only carries each new diff to `diff`, which owns it; the reset frees the previous one,
    // no longer used by then.
    diff.reset(raw);
    expect_same_counts(repository, diff.get(), NewSide::Workdir);
    ASSERT_EQ(git_diff_tree_to_index(&raw, repository.get(), head.get(), nullptr, &options), 0);
    diff.reset(raw);
    expect_same_counts(repository, diff.get(), NewSide::Objects);
    ASSERT_EQ(git_diff_tree_to_tree(&raw, repository.get(), first.get(), head.get(), nullptr), 0);
    diff.reset(raw);
    expect_same_counts(repository, diff.get(), NewSide::Objects);
}

TEST(LineCounter, AgreesWithLibgit2WithoutAttributes) {
    Sandbox sandbox;
    expect_same_counts_on_every_side(varied_repository(sandbox));
}

// Enough changed files that the counts are shared out between threads.
TEST(LineCounter, AgreesWithLibgit2OverManyFiles) {
    Sandbox sandbox;
    const auto dir = varied_repository(sandbox);
    for (int i = 0; i < 150; ++i) {
        std::string text;
        for (int line = 0; line < 20; ++line) text += std::to_string(i * line) + "\n";
        Sandbox::write_file(dir / "many" / (std::to_string(i) + ".txt"), text);
    }
    sandbox.git(dir, "add many");
    // Commits the whole index, so the staged line of src/deep/b.txt and the rename go in with the
    // new files.
    sandbox.git(dir, "commit -q -m many");
    for (int i = 0; i < 150; ++i) {
        std::string text;
        for (int line = 0; line < 20 + i % 3; ++line) {
            text += std::to_string(line % (i % 5 + 2) == 0 ? -line : i * line) + "\n";
        }
        Sandbox::write_file(dir / "many" / (std::to_string(i) + ".txt"), text);
    }
    const Repository repository = std::move(repo::open(dir)).value();
    const git_diff_options options = workdir_options();
    const TreePtr head = tree(repository, "HEAD^{tree}");
    git_diff* raw = nullptr;
    ASSERT_EQ(git_diff_tree_to_workdir_with_index(&raw, repository.get(), head.get(), &options), 0);
    const DiffPtr diff(raw);
    // All 150 rewritten files differ from HEAD, and the changes left over from varied_repository
    // come on top.
    ASSERT_GT(git_diff_num_deltas(diff.get()), 150u);
    expect_same_counts(repository, diff.get(), NewSide::Workdir);
}

TEST(LineCounter, AgreesWithLibgit2WhereAttributesApply) {
    Sandbox sandbox;
    const auto dir = varied_repository(sandbox);
    // libgit2 itself cannot patch an empty file under a conversion (see the next test).
    std::filesystem::remove(dir / "empty.txt");
    // "-diff" makes a text file binary, "text eol=crlf" converts line endings on the way in.
    Sandbox::write_file(dir / "src/.gitattributes", "a.txt -diff\n");
    // Both files apply to src/a.txt, since they set different attributes and "*.txt" matches at
    // any depth. They are written after the commits, so the stored blobs stay as they were and
    // only the working files are converted when read.
    Sandbox::write_file(dir / ".gitattributes", "*.txt text eol=crlf\n");
    expect_same_counts_on_every_side(dir);
}

TEST(LineCounter, AgreesWithLibgit2UnderLineEndingConversion) {
    Sandbox sandbox;
    const auto dir = varied_repository(sandbox);
    std::filesystem::remove(dir / "empty.txt");
    // Turns on conversion through the configuration, with no attribute file. It must be set before
    // the counter is built, which reads the conversion settings once in its constructor.
    sandbox.git(dir, "config core.autocrlf input");
    expect_same_counts_on_every_side(dir);
}

// libgit2 1.5.1 aborts the process when it patches an empty working-tree file under a text or
// end-of-line attribute; such files are counted without it.
TEST(LineCounter, CountsEmptiedFilesUnderConversionsWithoutLibgit2) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // Left uncommitted, so it appears in the diff as a new file of two lines and is checked along
    // with the others below.
    Sandbox::write_file(dir / ".gitattributes", "* text eol=crlf\nsilent.txt -diff\n");
    sandbox.commit_file(dir, "emptied.txt", "one\ntwo\n", "add emptied");
    sandbox.commit_file(dir, "silent.txt", "one\n", "add silent");
    Sandbox::write_file(dir / "emptied.txt", "");
    Sandbox::write_file(dir / "silent.txt", "");
    Sandbox::write_file(dir / "new-empty.txt", "");
    const Repository repository = std::move(repo::open(dir)).value();
    const git_diff_options options = workdir_options();
    git_diff* raw = nullptr;
    ASSERT_EQ(git_diff_index_to_workdir(&raw, repository.get(), nullptr, &options), 0);
    const DiffPtr diff(raw);
    LineCounter counter(repository);
    std::map<std::string, LineCount> counts;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        auto counted = counter.count(diff.get(), i, NewSide::Workdir);
        ASSERT_TRUE(counted.ok()) << counted.error();
        counts[git_diff_get_delta(diff.get(), i)->new_file.path] = *counted;
    }
    EXPECT_EQ(counts["emptied.txt"], (LineCount{0, 2}));
    // One line was deleted, but "-diff" makes the file binary, and a binary file counts as no
    // lines; emptied.txt, without that attribute, counts both of its lost lines.
    EXPECT_EQ(counts["silent.txt"], (LineCount{0, 0}));
    EXPECT_EQ(counts["new-empty.txt"], (LineCount{0, 0}));
    EXPECT_EQ(counts[".gitattributes"], (LineCount{2, 0}));
}

// Counts made without libgit2 are libgit2's own, and where libgit2 could count otherwise (binary
// content, lines it may leave out of its matching, long scripts) none is made.
using Side = std::optional<std::string_view>;

// libgit2's own statistics of its patch of the two texts.
LineCount libgit2_count(Side old_text, Side new_text) {
    ensure_initialized();
    git_patch* raw = nullptr;
    // A null pointer stands for a side that does not exist, as in a new or deleted file; an empty
    // text is passed as a non-null pointer with size 0.
    EXPECT_EQ(git_patch_from_buffers(&raw, old_text ? old_text->data() : nullptr,
                                     old_text ? old_text->size() : 0, nullptr,
                                     new_text ? new_text->data() : nullptr,
                                     new_text ? new_text->size() : 0, nullptr, nullptr),
              0);
    const std::unique_ptr<git_patch, void (*)(git_patch*)> patch(raw, git_patch_free);
    LineCount count;
    EXPECT_EQ(git_patch_line_stats(nullptr, &count.additions, &count.deletions, patch.get()), 0);
    return count;
}

// Both ends are included: numbered(1, 30) has thirty lines. The text is empty where `from` is
// above `to`.
std::string numbered(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i) text += "line " + std::to_string(i) + "\n";
    return text;
}

TEST(LineDiff, CountsOrDeclines) {
    const std::string thirty = numbered(1, 30);
    std::string two_changed = thirty;
    two_changed.replace(two_changed.find("line 7\n"), 6, "LINE 7");
    two_changed.replace(two_changed.find("line 21\n"), 7, "LINE 21");
    std::string many_changed;
    // None of these lines occurs in `thirty`, so the change is 630 lines long: 30 deleted and 600
    // added.
    for (int i = 1; i <= 600; ++i) many_changed += "other " + std::to_string(i) + "\n";
    std::string braces;
    for (int i = 0; i < 40; ++i) braces += "x" + std::to_string(i) + "\n}\n";
    // Cuts the three characters of "x0\n" and puts "}\n" in their place, so the one changed line
    // is a brace that the old text already holds forty times.
    const std::string braces_changed = "}\n" + braces.substr(3);
    struct Case {
        const char* name;
        // The sides are views, so the strings above must outlive the table and stay unchanged.
        // nullopt is a missing side, "" an existing empty one.
        Side old_text;
        Side new_text;
        std::optional<LineCount> expected;
    };
    // The last column is the count, or nullopt where count_shortest must decline. In "lines moved"
    // only two of the four lines can stay in order, so two are deleted and two added; in "final
    // feed added" the feed alone makes the last line differ.
    const std::vector<Case> cases = {
        {"two lines replaced", thirty, two_changed, LineCount{2, 2}},
        {"same text", thirty, thirty, LineCount{0, 0}},
        {"new file", std::nullopt, "a\nb\nno feed", LineCount{3, 0}},
        {"deleted file", "a\nb\n", std::nullopt, LineCount{0, 2}},
        {"empty to text", "", "a\n", LineCount{1, 0}},
        {"final feed added", "a\nb", "a\nb\n", LineCount{1, 1}},
        {"carriage returns", "a\r\nb\r\n", "a\nb\r\n", LineCount{1, 1}},
        {"lines moved", "a\nb\nc\nd\n", "c\nd\na\nb\n", LineCount{2, 2}},
        {"a NUL", "a\n", std::string_view("a\0\n", 3), std::nullopt},
        {"a form feed", "a\n", "a\n\f\n", std::nullopt},
        {"a byte-order mark",
         "\xEF\xBB\xBF"
         "a\n",
         "\xEF\xBB\xBF"
         "b\n",
         std::nullopt},
        {"too many changed lines", thirty, many_changed, std::nullopt},
        {"a changed line frequent elsewhere", braces, braces_changed, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(count_shortest(c.old_text, c.new_text), c.expected) << c.name;
        if (c.expected) {
            // Checks the table's own numbers against libgit2, so a wrong expectation cannot pass
            // by agreeing with count_shortest.
            EXPECT_EQ(libgit2_count(c.old_text, c.new_text), *c.expected) << c.name;
        }
    }
}

// Texts of a few lines drawn from a small set (repeated lines, blank lines, a last line without
// its feed), edited at random: wherever a count is made, it is libgit2's.
TEST(LineDiff, AgreesWithLibgit2OnRandomEdits) {
    // With so few distinct lines the texts repeat themselves and can be matched in many ways. The
    // entry "a" has no feed: at the end it leaves the last line open, elsewhere it runs into the
    // next, as "a" and "}\n" give "a}\n".
    const std::vector<std::string> pool = {"a\n", "b\n",        "c\n",        "}\n",
                                           "\n",  "  x = 1;\n", "  y = 2;\n", "return;\n",
                                           "a",   "d\r\n",      "e\n"};
    std::mt19937 random(12345);
    const auto pick = [&](std::size_t n) {
        // Gives 0 to n - 1, so `n` must be at least 1; with 0 the unsigned subtraction would wrap
        // round.
        return std::uniform_int_distribution<std::size_t>(0, n - 1)(random);
    };
    const auto text = [&](std::size_t lines) {
        std::vector<std::string> out;
        for (std::size_t i = 0; i < lines; ++i) out.push_back(pool[pick(pool.size())]);
        return out;
    };
    const auto join = [](const std::vector<std::string>& lines) {
        std::string out;
        for (const std::string& line : lines) out += line;
        return out;
    };
    int counted = 0;
    constexpr int ROUNDS = 3000;
    for (int round = 0; round < ROUNDS; ++round) {
        std::vector<std::string> old_lines = text(1 + pick(40));
        std::vector<std::string> new_lines = old_lines;
        for (std::size_t edits = pick(6); edits > 0; --edits) {
            // One past the last line is allowed so that an insertion can append; erasing and
            // replacing do nothing there. The added 1 also keeps pick's argument above zero once
            // every line has been erased.
            const std::size_t at = pick(new_lines.size() + 1);
            switch (pick(3)) {
                case 0:
                    new_lines.insert(new_lines.begin() + at, pool[pick(pool.size())]);
                    break;
                case 1:
                    if (at < new_lines.size()) new_lines.erase(new_lines.begin() + at);
                    break;
                default:
                    // The replacement carries the round's number and is in no pool entry, so the
                    // old text never holds it, though two edits of one round may put it in twice.
                    if (at < new_lines.size())
                        new_lines[at] = "changed " + std::to_string(round) + "\n";
            }
        }
        const std::string old_text = join(old_lines);
        const std::string new_text = join(new_lines);
        const auto count = count_shortest(old_text, new_text);
        // A declined pair has no count to compare; the check after the loop requires more than
        // 1000 of the 3000 rounds to get past here.
        if (!count) continue;
        ++counted;
        ASSERT_EQ(*count, libgit2_count(old_text, new_text)) << "old:\n"
                                                             << old_text << "\nnew:\n"
                                                             << new_text;
    }
    // Most texts are counted here, so the comparison covers the counting.
    EXPECT_GT(counted, ROUNDS / 3);
}

}  // namespace
}  // namespace tarvic::git::diff
