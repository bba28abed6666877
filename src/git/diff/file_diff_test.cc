// One file's diff on real repositories: status by side, renames by the old path, the binary and
// size limits at their edges, the reserved directory, and paths that could leave the repository.
#include "git/diff/file_diff.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "git/queries/records_json.h"
#include "git/test_repo.h"

namespace tarvic::git::file_diff {
namespace {

using testing::Sandbox;

// Most tests commit the old text and then write the new one without staging it, so the difference
// lies between these two sides.
const DiffParams AGAINST_HEAD{DiffTarget::of_revision("HEAD"), DiffTarget::working_tree(), false};

// Each line ends in a line feed, so the text has exactly `count` lines by count_lines. Two calls
// with different words share no line, which makes a rewrite change every line.
std::string numbered_lines(std::size_t count, const std::string& word = "line") {
    std::string text;
    for (std::size_t i = 1; i <= count; ++i) text += word + " " + std::to_string(i) + "\n";
    return text;
}

TEST(FileDiff, ModifiedFileIsWrittenWithBothTextsAndItsHunks) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, "a.txt", "one\ntwo\nthree\n", "add a");
    Sandbox::write_file(dir / "a.txt", "one\n2\nthree\n");
    auto diff = get_file_diff(dir, "a.txt", std::nullopt, AGAINST_HEAD);
    ASSERT_TRUE(diff.ok()) << diff.error();
    // The whole record is compared, so a key added or dropped shows here: no errorMessage is
    // written when there is none, and isChanged stands only on the changed lines. This header ends
    // in a line feed, while the one in the rename test below does not.
    EXPECT_EQ(
        records::to_json(*diff),
        R"({"path":"a.txt","oldPath":null,"status":"modified","isBinary":false,)"
        R"("originalContent":"one\ntwo\nthree\n","modifiedContent":"one\n2\nthree\n",)"
        R"("hunks":[{"oldStart":1,"oldLines":3,"newStart":1,"newLines":3,)"
        R"("header":"@@ -1,3 +1,3 @@\n","lines":[)"
        R"({"lineType":"context","oldLineNumber":1,"newLineNumber":1,"content":"one\n"},)"
        R"({"lineType":"deletion","oldLineNumber":2,"newLineNumber":null,"content":"two\n",)"
        R"("isChanged":true},)"
        R"({"lineType":"addition","oldLineNumber":null,"newLineNumber":2,"content":"2\n",)"
        R"("isChanged":true},)"
        R"({"lineType":"context","oldLineNumber":3,"newLineNumber":3,"content":"three\n"}]}]})");
}

// Neither the removal nor the new file is staged: the status comes from which sides can be read,
// not from what the index says.
TEST(FileDiff, StatusFollowsWhichSidesHaveTheFile) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, "gone.txt", "bye\n", "add gone");
    std::filesystem::remove(dir / "gone.txt");
    Sandbox::write_file(dir / "new.txt", "hi\n");

    auto deleted = get_file_diff(dir, "gone.txt", std::nullopt, AGAINST_HEAD);
    ASSERT_TRUE(deleted.ok()) << deleted.error();
    EXPECT_EQ(deleted->status, FileStatus::Deleted);
    EXPECT_EQ(deleted->original_content, "bye\n");
    // A missing side has no content at all, which is not the same as the empty text of an emptied
    // file.
    EXPECT_EQ(deleted->modified_content, std::nullopt);

    auto added = get_file_diff(dir, "new.txt", std::nullopt, AGAINST_HEAD);
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(added->status, FileStatus::Added);
    EXPECT_EQ(added->original_content, std::nullopt);

    auto neither = get_file_diff(dir, "none.txt", std::nullopt, AGAINST_HEAD);
    ASSERT_FALSE(neither.ok());
    EXPECT_EQ(neither.error(), "File not found in either base or head");
}

// The rename is staged, yet get_file_diff does not look for renames itself. Without the old path,
// new.txt is sought in HEAD under its own name, is not there, and counts as added.
TEST(FileDiff, ARenameIsFoundOnlyThroughItsOldPath) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, "old.txt", "a\nb\nc\n", "add old");
    sandbox.git(dir, "mv old.txt new.txt");
    Sandbox::write_file(dir / "new.txt", "a\nB\nc\n");

    auto renamed = get_file_diff(dir, "new.txt", "old.txt", AGAINST_HEAD);
    ASSERT_TRUE(renamed.ok()) << renamed.error();
    EXPECT_EQ(renamed->status, FileStatus::Renamed);
    EXPECT_EQ(renamed->old_path, "old.txt");
    ASSERT_EQ(renamed->hunks.size(), 1u);
    EXPECT_EQ(renamed->hunks[0].header, "@@ -1,3 +1,3 @@");

    auto without = get_file_diff(dir, "new.txt", std::nullopt, AGAINST_HEAD);
    ASSERT_TRUE(without.ok());
    EXPECT_EQ(without->status, FileStatus::Added);
    EXPECT_EQ(without->old_path, std::nullopt);

    // An old path that is not there is not used.
    auto wrong = get_file_diff(dir, "new.txt", "never.txt", AGAINST_HEAD);
    // never.txt gives no old text, so the lookup falls back to new.txt, which HEAD does not have
    // either. The status is Added, and the unused old path is not reported.
    ASSERT_TRUE(wrong.ok());
    EXPECT_EQ(wrong->status, FileStatus::Added);
    EXPECT_EQ(wrong->old_path, std::nullopt);
}

TEST(FileDiff, BinaryOnEitherSideGivesTheBinaryMessageAndNoContent) {
    struct Case {
        const char* name;
        std::string before;
        std::string after;
    };
    // The zero byte stands at offset 8500 of 9000. A zero is valid UTF-8, so the second half of
    // the binary test passes as well, and only the reach of looks_binary decides.
    std::string late_zero(9000, 'a');
    late_zero[8500] = '\0';
    // The length 7 is given because a string built from the bare literal would end at its zero
    // byte. In the last case no zero is present: 0xe9 followed by a line feed is not valid UTF-8,
    // which alone makes the file binary.
    const Case cases[] = {
        {"zero-after.txt", "text\n", std::string("bin\0ary", 7)},
        {"zero-before.txt", std::string("bin\0ary", 7), "text\n"},
        {"latin1.txt", "caf\n", "caf\xe9\n"},
    };
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    for (const Case& c : cases) {
        sandbox.commit_file(dir, c.name, c.before, "add");
        Sandbox::write_file(dir / c.name, c.after);
        auto diff = get_file_diff(dir, c.name, std::nullopt, AGAINST_HEAD);
        ASSERT_TRUE(diff.ok()) << c.name;
        // The record has neither originalContent nor modifiedContent, since get_file_diff returns
        // before it stores the texts.
        EXPECT_EQ(records::to_json(*diff),
                  std::string(R"({"path":")") + c.name +
                      R"(","oldPath":null,"status":"modified","isBinary":true,)"
                      R"("errorMessage":"Binary file changed","hunks":[]})");
    }
    // A zero byte past the probe is text.
    sandbox.commit_file(dir, "late.txt", "x\n", "add late");
    Sandbox::write_file(dir / "late.txt", late_zero);
    auto late = get_file_diff(dir, "late.txt", std::nullopt, AGAINST_HEAD);
    ASSERT_TRUE(late.ok());
    EXPECT_FALSE(late->is_binary);
}

// The limit is tested with "greater than", so a text of exactly MAX_LINES lines is still diffed.
TEST(FileDiff, LineLimitIsInclusive) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    Sandbox::write_file(dir / "limit.txt", numbered_lines(MAX_LINES));
    // "last" has no line feed but still counts as a line, which makes 100001.
    Sandbox::write_file(dir / "over.txt", numbered_lines(MAX_LINES) + "last");
    auto at = get_file_diff(dir, "limit.txt", std::nullopt, AGAINST_HEAD);
    ASSERT_TRUE(at.ok());
    ASSERT_EQ(at->hunks.size(), 1u);
    EXPECT_EQ(at->hunks[0].lines.size(), MAX_LINES);
    // 100000 added lines are also a large diff.
    EXPECT_EQ(at->error_message, "Large diff: 100000 changes. Loading may be slow.");

    auto over = get_file_diff(dir, "over.txt", std::nullopt, AGAINST_HEAD);
    ASSERT_TRUE(over.ok());
    // Past the limit the message takes the place of both the hunks and the texts, while the status
    // is still set.
    EXPECT_EQ(records::to_json(*over),
              R"({"path":"over.txt","oldPath":null,"status":"added","isBinary":false,)"
              R"("errorMessage":"File has too many lines to display diff (100001 lines). )"
              R"(Maximum is 100000 lines.","hunks":[]})");
}

TEST(FileDiff, LargeDiffWarningStartsPastTenThousandChanges) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, "big.txt", numbered_lines(5000), "add big");
    // Here 5001 old lines give way to 5000 new ones, 10001 changes in all, one past the limit. In
    // big.txt 5000 lines replace 5000, exactly 10000, which brings no warning.
    sandbox.commit_file(dir, "bigger.txt", numbered_lines(5001), "add bigger");
    Sandbox::write_file(dir / "big.txt", numbered_lines(5000, "changed"));
    Sandbox::write_file(dir / "bigger.txt", numbered_lines(5000, "changed"));

    auto exact = get_file_diff(dir, "big.txt", std::nullopt, AGAINST_HEAD);
    ASSERT_TRUE(exact.ok());
    EXPECT_EQ(exact->error_message, std::nullopt);
    EXPECT_TRUE(exact->original_content.has_value());
    auto over = get_file_diff(dir, "bigger.txt", std::nullopt, AGAINST_HEAD);
    ASSERT_TRUE(over.ok());
    EXPECT_EQ(over->error_message, "Large diff: 10001 changes. Loading may be slow.");
    // The warning withholds nothing: hunks and texts come with it.
    EXPECT_FALSE(over->hunks.empty());
    EXPECT_TRUE(over->modified_content.has_value());
}

TEST(FileDiff, TheReservedDirectoryIsNeverDiffed) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    std::filesystem::create_directories(dir / ".tarvic");
    Sandbox::write_file(dir / ".tarvic/state", "s\n");
    // The name begins like the reserved directory but is not in it; a bare prefix test would
    // refuse this file as well.
    Sandbox::write_file(dir / ".tarvicrc", "r\n");
    for (const char* path : {".tarvic", ".tarvic/state"}) {
        auto diff = get_file_diff(dir, path, std::nullopt, AGAINST_HEAD);
        ASSERT_FALSE(diff.ok()) << path;
        EXPECT_EQ(diff.error(), "Cannot get diff for .tarvic/ file");
    }
    // Only success matters here: an untracked file beside the reserved directory is diffed as any
    // other.
    EXPECT_TRUE(get_file_diff(dir, ".tarvicrc", std::nullopt, AGAINST_HEAD).ok());
}

TEST(FileDiff, NothingOutsideTheRepositoryIsRead) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const std::string secret = "OUTSIDE-SECRET-BYTES";
    Sandbox::write_file(sandbox / "secret.txt", secret + "\n");
    std::filesystem::create_symlink(sandbox / "secret.txt", dir / "link");
    std::filesystem::create_directory_symlink(sandbox.root(), dir / "up");

    const std::string refused = "Path must be relative and inside the repository: ";
    // One path climbs out directly, one is absolute, and one starts inside and climbs out later:
    // "sub/../../secret.txt" goes down one level and up two. No directory "sub" is made, so the
    // refusal cannot depend on it existing.
    for (const std::string& path : {std::string("../secret.txt"), (sandbox / "secret.txt").string(),
                                    std::string("sub/../../secret.txt")}) {
        auto diff = get_file_diff(dir, path, std::nullopt, AGAINST_HEAD);
        ASSERT_FALSE(diff.ok()) << path;
        EXPECT_EQ(diff.error(), refused + path);
        // The old path is held to the same rule, even when the path itself is a good one.
        auto renamed = get_file_diff(dir, "README.md", path, AGAINST_HEAD);
        ASSERT_FALSE(renamed.ok());
        EXPECT_EQ(renamed.error(), refused + path);
    }

    auto link = get_file_diff(dir, "link", std::nullopt, AGAINST_HEAD);
    ASSERT_TRUE(link.ok()) << link.error();
    // A link's content is the path it points to, as git stores it, not the bytes of the file at
    // that path.
    EXPECT_EQ(link->modified_content, (sandbox / "secret.txt").string());
    const std::string json = records::to_json(*link);
    // The whole record is searched, so the bytes may not appear in the hunks either. The target's
    // path may appear, and it does not contain the searched text.
    EXPECT_EQ(json.find(secret), std::string::npos) << json;

    // This path looks inside the repository, so path_refusal lets it by, but it passes through a
    // linked directory. The read fails, HEAD has no such file, and with both sides missing the
    // answer is that it was not found, though the file exists.
    auto through = get_file_diff(dir, "up/secret.txt", std::nullopt, AGAINST_HEAD);
    ASSERT_FALSE(through.ok());
    EXPECT_EQ(through.error(), "File not found in either base or head");
}

TEST(FileDiff, ModeChangeAloneHasNoHunks) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.commit_file(dir, "run.sh", "echo hi\n", "add script");
    std::filesystem::permissions(dir / "run.sh", std::filesystem::perms::owner_exec,
                                 std::filesystem::perm_options::add);
    auto diff = get_file_diff(dir, "run.sh", std::nullopt, AGAINST_HEAD);
    ASSERT_TRUE(diff.ok());
    // Modified means only that both sides have the file; the texts are equal here, hence no hunks.
    EXPECT_EQ(diff->status, FileStatus::Modified);
    EXPECT_TRUE(diff->hunks.empty());
}

TEST(FileDiff, AnEmptiedFileUnderAConversionIsDiffedFromItsTexts) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    Sandbox::write_file(dir / ".gitattributes", "* text=auto\n");
    sandbox.commit_file(dir, "emptied.txt", "one\ntwo\n", "add emptied");
    Sandbox::write_file(dir / "emptied.txt", "");
    // The same result is wanted whether the old side is HEAD or the index, both of which hold the
    // two lines.
    for (const DiffParams& params :
         {AGAINST_HEAD, DiffParams{DiffTarget::index(), DiffTarget::working_tree(), false}}) {
        auto diff = get_file_diff(dir, "emptied.txt", std::nullopt, params);
        ASSERT_TRUE(diff.ok()) << diff.error();
        ASSERT_EQ(diff->hunks.size(), 1u);
        // The new range is 0,0 because an empty file has no line to start at.
        EXPECT_EQ(diff->hunks[0].header, "@@ -1,2 +0,0 @@");
        EXPECT_EQ(diff->hunks[0].lines.size(), 2u);
        // The file is still there, so its content is an empty text, not a missing one.
        EXPECT_EQ(diff->modified_content, "");
    }
}

TEST(CountLines, AFinalLineFeedStartsNoLine) {
    EXPECT_EQ(count_lines(""), 0u);
    EXPECT_EQ(count_lines("a"), 1u);
    EXPECT_EQ(count_lines("a\n"), 1u);
    EXPECT_EQ(count_lines("a\nb"), 2u);
    // Each feed ends a line, so two feeds are two empty lines.
    EXPECT_EQ(count_lines("\n\n"), 2u);
}

}  // namespace
}  // namespace tarvic::git::file_diff
