#include "dev/diff.h"

#include <gtest/gtest.h>

#include "git/types.h"

namespace tarvic::dev {
namespace {

using git::DiffLine;
using git::DiffLineType;

DiffLine context(std::uint32_t old_no, std::uint32_t new_no) {
    return {DiffLineType::Context, old_no, new_no, "ctx\n", false};
}
DiffLine add(std::uint32_t new_no, std::string text) {
    return {DiffLineType::Addition, std::nullopt, new_no, std::move(text), true};
}
DiffLine del(std::uint32_t old_no, std::string text) {
    return {DiffLineType::Deletion, old_no, std::nullopt, std::move(text), true};
}

git::DiffHunk hunk(std::uint32_t new_start, std::vector<DiffLine> lines) {
    git::DiffHunk h;
    h.new_start = new_start;
    h.lines = std::move(lines);
    return h;
}

TEST(HunkToSubhunks, SplitsAtContextAndBlankLines) {
    const auto blocks = hunk_to_subhunks(
        hunk(10, {context(9, 10), add(11, "A1\n"), add(12, "A2\n"), add(13, "\n"), add(14, "B1\n"),
                  context(10, 15), del(20, "X\n"), context(11, 16)}));
    const std::vector<DiffHunkOut> want = {
        {0, 0, 11, 2, "", "A1\nA2"},
        {0, 0, 14, 1, "", "B1"},
        {20, 1, 16, 0, "X", ""},
    };
    EXPECT_EQ(blocks, want);
}

TEST(HunkToSubhunks, LeadingBlanksStayDeletionsTakeTheirPlace) {
    // Blank lines at the start of a run stay in it; CRLF endings go.
    EXPECT_EQ(hunk_to_subhunks(hunk(1, {add(1, "\n"), add(2, " \r\n"), add(3, "text\r\n")})),
              (std::vector<DiffHunkOut>{{0, 0, 1, 3, "", "\n \ntext"}}));
    // A deletion-only block after context 41 starts at 42; at the hunk's start, the hunk's.
    EXPECT_EQ(hunk_to_subhunks(hunk(7, {context(40, 41), del(41, "gone\n")}))[0].new_start, 42u);
    EXPECT_EQ(hunk_to_subhunks(hunk(7, {del(5, "gone")}))[0].new_start, 7u);
    // Mixed deletion and addition, a last line without ending taken whole.
    EXPECT_EQ(hunk_to_subhunks(hunk(3, {del(3, "old\n"), add(3, "new")})),
              (std::vector<DiffHunkOut>{{3, 1, 3, 1, "old", "new"}}));
    // A changed blank line between two paragraphs belongs to neither.
    EXPECT_EQ(hunk_to_subhunks(hunk(1, {add(1, "p\n"), del(2, "\n"), add(2, "q\n")})).size(), 2u);
    // Only a no-newline marker: no block.
    EXPECT_TRUE(hunk_to_subhunks(
                    hunk(1, {{DiffLineType::NoNewline, std::nullopt, std::nullopt, "", false}}))
                    .empty());
}

}  // namespace
}  // namespace tarvic::dev
