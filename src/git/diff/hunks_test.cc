// Hunk building: change-block marks, the hunk-header parser fed line by line, the one-sided and
// two-text sources, and the whole-file hunks of deleted and untracked files.
#include "git/diff/hunks.h"

#include <git2.h>
#include <gtest/gtest.h>

#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::diff {
namespace {

using testing::Sandbox;
using T = DiffLineType;

// Checks the hunk builders from the inside out. The first tests feed line types or printer lines
// by hand to mark_change_blocks and HunkParser, so they need no repository; the next give texts to
// generate_hunks_from_content. The last ones build a real repository in a Sandbox and call
// generate_diff_hunks with HEAD as old side and the working tree as new side, which also exercises
// the choice of route. This helper supplies unmarked, unnumbered lines for the marking test, where
// only the types matter.
std::vector<DiffLine> lines_of(std::initializer_list<T> types) {
    std::vector<DiffLine> lines;
    for (T type : types) lines.push_back({type, std::nullopt, std::nullopt, "x\n", false});
    return lines;
}

TEST(MarkChangeBlocks, OnlyDeletionsDirectlyFollowedByAdditionsAreMarked) {
    struct Case {
        std::initializer_list<T> types;
        std::vector<bool> marked;
    };
    const Case cases[] = {
        {{T::Deletion, T::Deletion, T::Addition, T::Context, T::Addition, T::Deletion, T::Addition},
         {true, true, true, false, false, true, true}},
        {{T::Addition, T::Deletion}, {false, false}},
        {{T::Deletion, T::Context, T::Addition}, {false, false, false}},
        {{T::Addition, T::Addition, T::Deletion, T::Addition}, {false, false, true, true}},
        {{T::Deletion, T::Addition, T::Deletion, T::Addition}, {true, true, true, true}},
        {{}, {}},
    };
    for (const Case& c : cases) {
        std::vector<DiffLine> lines = lines_of(c.types);
        mark_change_blocks(lines);
        std::vector<bool> marked;
        for (const DiffLine& line : lines) marked.push_back(line.is_changed);
        EXPECT_EQ(marked, c.marked);
    }
}

// The origin characters are libgit2's own: F for a file header, H for a hunk header, and > for the
// marker of a missing final line feed on the old side.
TEST(HunkParser, ReadsHeaderNumbersAndIgnoresLinesBeforeTheFirstHeader) {
    HunkParser parser;
    parser.parse_diff_to_hunks('F', "diff --git a/x b/x\n");
    // A deletion by its origin, yet it comes before any header, so it must leave no hunk behind.
    parser.parse_diff_to_hunks('-', "stray\n");
    parser.parse_diff_to_hunks('H', "@@ -5 +5,2 @@ int main()\n");
    parser.parse_diff_to_hunks('-', "old\n");
    parser.parse_diff_to_hunks('+', "new\n");
    parser.parse_diff_to_hunks('+', "more\n");
    // The marker adds no line, which is why the first hunk holds three lines below.
    parser.parse_diff_to_hunks('>', "\n\\ No newline at end of file\n");
    parser.parse_diff_to_hunks('H', "@@ -20,3 +21,3 @@\n");
    parser.parse_diff_to_hunks(' ', "same\n");
    const Hunks hunks = parser.finish();
    ASSERT_EQ(hunks.size(), 2u);
    // The header keeps its function text and line feed, while the omitted old count is read as 1.
    EXPECT_EQ(hunks[0].header, "@@ -5 +5,2 @@ int main()\n");
    EXPECT_EQ((std::array{hunks[0].old_start, hunks[0].old_lines, hunks[0].new_start,
                          hunks[0].new_lines}),
              (std::array<std::uint32_t, 4>{5, 1, 5, 2}));
    const std::vector<DiffLine> first = {
        {T::Deletion, 5, std::nullopt, "old\n", true},
        {T::Addition, std::nullopt, 5, "new\n", true},
        {T::Addition, std::nullopt, 6, "more\n", true},
    };
    EXPECT_EQ(hunks[0].lines, first);
    // The counters restart from the second header, at 20 and 21, and do not run on from the first
    // hunk.
    EXPECT_EQ(hunks[1].lines, (std::vector<DiffLine>{{T::Context, 20, 21, "same\n", false}}));
}

// The second header has a single word between its "@@" marks, too few for two ranges, so start and
// count stay at 3,2 and 4,2. The first hunk has no lines but is still kept.
TEST(HunkParser, AHeaderWithoutRangesKeepsThePreviousNumbers) {
    HunkParser parser;
    parser.parse_diff_to_hunks('H', "@@ -3,2 +4,2 @@\n");
    parser.parse_diff_to_hunks('H', "@@ nonsense @@\n");
    parser.parse_diff_to_hunks(' ', "\xff\n");
    const Hunks hunks = parser.finish();
    ASSERT_EQ(hunks.size(), 2u);
    EXPECT_EQ(hunks[1].old_start, 3u);
    EXPECT_EQ(hunks[1].new_lines, 2u);
    // The line counters are reset to the retained start even when no range was parsed.
    EXPECT_EQ(hunks[1].lines.at(0).old_line_number, 3u);
    // The invalid byte becomes U+FFFD, written here as its three UTF-8 bytes.
    EXPECT_EQ(hunks[1].lines.at(0).content, "\xEF\xBF\xBD\n");
}

TEST(HunksFromContent, OneSidedTextsBecomeOneWholeHunk) {
    // Mixes the line endings: the carriage return before a line feed goes, and the unterminated
    // "c" gains a line feed.
    const Hunks added = generate_hunks_from_content(std::nullopt, "a\r\nb\nc").value();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].header, "@@ -0,0 +1,3 @@\n");
    EXPECT_EQ(added[0].lines,
              (std::vector<DiffLine>{{T::Addition, std::nullopt, 1, "a\n", false},
                                     {T::Addition, std::nullopt, 2, "b\n", false},
                                     {T::Addition, std::nullopt, 3, "c\n", false}}));
    const Hunks deleted = generate_hunks_from_content("x\n\n", std::nullopt).value();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].header, "@@ -1,2 +0,0 @@\n");
    EXPECT_EQ(deleted[0].lines.at(1), (DiffLine{T::Deletion, 2, std::nullopt, "\n", false}));
    // An empty text and an absent one both end without hunks, by different paths: the first
    // reaches one_sided, the second returns before it.
    EXPECT_TRUE(generate_hunks_from_content(std::nullopt, "").value().empty());
    EXPECT_TRUE(generate_hunks_from_content(std::nullopt, std::nullopt).value().empty());
}

TEST(HunksFromContent, TwoTextsGivePlainHeadersAndTheEndOfFileMarkerAsContext) {
    const Hunks hunks = generate_hunks_from_content("one\ntwo\n", "one\nTWO").value();
    ASSERT_EQ(hunks.size(), 1u);
    // No line feed at the end, which tells headers built in hunks_of_patch from those of
    // one_sided.
    EXPECT_EQ(hunks[0].header, "@@ -1,2 +1,2 @@");
    ASSERT_EQ(hunks[0].lines.size(), 4u);
    EXPECT_EQ(hunks[0].lines[0], (DiffLine{T::Context, 1, 1, "one\n", false}));
    EXPECT_EQ(hunks[0].lines[1], (DiffLine{T::Deletion, 2, std::nullopt, "two\n", true}));
    // The addition keeps its missing line feed; the marker after it is a line of its own.
    EXPECT_EQ(hunks[0].lines[2], (DiffLine{T::Addition, std::nullopt, 2, "TWO", true}));
    EXPECT_EQ(hunks[0].lines[3].line_type, T::Context);
    EXPECT_EQ(hunks[0].lines[3].content, "\n\\ No newline at end of file\n");
}

TEST(WholeFileHunks, DeletedAndUntrackedFilesAgainstATree) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, "gone.txt", "1\n2\n3", "three lines, no final line feed");
    // Removed from disk only, not from the index, so its status is deleted in the working tree.
    std::filesystem::remove(dir / "gone.txt");
    Sandbox::write_file(dir / "empty.txt", "");
    Sandbox::write_file(dir / "new.txt", "n\n");
    const Repository repository = std::move(repo::open(dir)).value();
    const ResolvedTarget head =
        std::move(resolve_target(repository, DiffTarget::of_revision("HEAD"))).value();
    const ResolvedTarget work =
        std::move(resolve_target(repository, DiffTarget::working_tree())).value();

    const Hunks deleted =
        generate_diff_hunks(repository, dir, "gone.txt", "gone.txt", head, work).value();
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0].header, "@@ -1,3 +0,0 @@\n");
    ASSERT_EQ(deleted[0].lines.size(), 3u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        // The committed text ends in "3" without a line feed, yet the third line is expected as
        // "3\n", because one_sided terminates every line.
        EXPECT_EQ(deleted[0].lines[i], (DiffLine{T::Deletion, i + 1, std::nullopt,
                                                 std::to_string(i + 1) + "\n", false}));
    }
    // An empty working-tree file is diffed from its texts, and there are no lines to form a hunk.
    EXPECT_TRUE(
        generate_diff_hunks(repository, dir, "empty.txt", "empty.txt", head, work).value().empty());
    // Never staged, so it is shown as wholly added although neither HEAD nor the index knows it.
    const Hunks added =
        generate_diff_hunks(repository, dir, "new.txt", "new.txt", head, work).value();
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0].header, "@@ -0,0 +1,1 @@\n");
}

// The differing paths alone select the text route: the old text comes from old.c in HEAD, the new
// one from new.c on disk, including the edit made after the move.
TEST(WholeFileHunks, ARenameWithEditsIsDiffedAsTwoTexts) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, "old.c", "int a;\nint b;\nint c;\n", "add old.c");
    sandbox.git(dir, "mv old.c new.c");
    Sandbox::write_file(dir / "new.c", "int a;\nint B;\nint c;\n");
    const Repository repository = std::move(repo::open(dir)).value();
    const ResolvedTarget head =
        std::move(resolve_target(repository, DiffTarget::of_revision("HEAD"))).value();
    const ResolvedTarget work =
        std::move(resolve_target(repository, DiffTarget::working_tree())).value();
    const Hunks hunks = generate_diff_hunks(repository, dir, "new.c", "old.c", head, work).value();
    ASSERT_EQ(hunks.size(), 1u);
    // The header without a line feed shows that the hunk came from the in-memory patch. A one-path
    // diff of new.c could not have found the old lines.
    EXPECT_EQ(hunks[0].header, "@@ -1,3 +1,3 @@");
    EXPECT_EQ(hunks[0].lines[1], (DiffLine{T::Deletion, 2, std::nullopt, "int b;\n", true}));
}

}  // namespace
}  // namespace tarvic::git::diff
