// The JSON forms of the diff and history records: key order, the three omission rules, and the
// pretty layout of the same members.
#include "git/queries/records_json.h"

#include <gtest/gtest.h>

namespace tarvic::git::records {
namespace {

// Compares the exact text that to_json gives for hand-built records, so a renamed key, a changed
// order or a different rule for absent values fails here. Each record is tried with its optional
// members unset and set. The later tests run the same records through the pretty layout, which
// reworks the finished compact text, and through text that is not valid UTF-8. No repository is
// needed.
TEST(RecordsJson, ChangedFileLeavesOutAnAbsentOldPathWhileFileDiffWritesNull) {
    ChangedFile modified{"src/a.c", FileStatus::Modified, 3, 1, std::nullopt};
    EXPECT_EQ(to_json(modified),
              R"({"path":"src/a.c","status":"modified","additions":3,"deletions":1})");
    ChangedFile renamed{"b.txt", FileStatus::Renamed, 0, 0, "a.txt"};
    EXPECT_EQ(
        to_json(renamed),
        R"({"path":"b.txt","status":"renamed","additions":0,"deletions":0,"oldPath":"a.txt"})");

    // Only the path is set: the status defaults to modified, the old path shows as null, and the
    // absent message and contents leave no keys.
    FileDiff diff;
    diff.path = "a.txt";
    EXPECT_EQ(to_json(diff),
              R"({"path":"a.txt","oldPath":null,"status":"modified","isBinary":false,"hunks":[]})");
}

TEST(RecordsJson, BinaryFileDiffCarriesItsMessageAndNoContent) {
    FileDiff diff;
    diff.path = "logo.png";
    diff.old_path = "old/logo.png";
    diff.status = FileStatus::Renamed;
    // The writer does not derive the message from this flag; both are set by hand and written
    // independently.
    diff.is_binary = true;
    diff.error_message = "Binary file changed";
    EXPECT_EQ(to_json(diff),
              R"({"path":"logo.png","oldPath":"old/logo.png","status":"renamed","isBinary":true,)"
              R"("errorMessage":"Binary file changed","hunks":[]})");
}

TEST(RecordsJson, HunkLinesWriteNullNumbersAndTheChangeFlagOnlyWhenSet) {
    // The header keeps its line break, which must come out as an escaped \n in the JSON.
    DiffHunk hunk{2, 1, 2, 2, "@@ -2 +2,2 @@\n", {}};
    hunk.lines.push_back({DiffLineType::Deletion, 2, std::nullopt, "old\n", true});
    // The quotes inside the content check escaping. As an added line it has no old number, so that
    // side is null.
    hunk.lines.push_back({DiffLineType::Addition, std::nullopt, 2, "new \"q\"\n", true});
    // With the flag false the isChanged key is missing, not written as false.
    hunk.lines.push_back({DiffLineType::Addition, std::nullopt, 3, "\tmore\n", false});
    EXPECT_EQ(
        to_json(hunk),
        R"({"oldStart":2,"oldLines":1,"newStart":2,"newLines":2,"header":"@@ -2 +2,2 @@\n",)"
        R"("lines":[)"
        R"({"lineType":"deletion","oldLineNumber":2,"newLineNumber":null,"content":"old\n",)"
        R"("isChanged":true},)"
        R"({"lineType":"addition","oldLineNumber":null,"newLineNumber":2,)"
        R"("content":"new \"q\"\n","isChanged":true},)"
        R"({"lineType":"addition","oldLineNumber":null,"newLineNumber":3,"content":"\tmore\n"}]})");
}

TEST(RecordsJson, DiffStatsListAndTruncationOnlyWhenPresent) {
    // A default record still writes its three totals as 0, but neither the list nor the truncation
    // flag.
    EXPECT_EQ(to_json(DiffStats{}), R"({"files":0,"additions":0,"deletions":0})");
    // The total says 25 while one file is listed: the writer copies the totals and does not count
    // the list.
    DiffStats stats{25, 40, 2, {{"a", FileStatus::Added, 0, 0, std::nullopt}}, true};
    EXPECT_EQ(to_json(stats),
              R"({"files":25,"additions":40,"deletions":2,"filesList":[{"path":"a","status":)"
              R"("added","additions":0,"deletions":0}],"filesTruncated":true})");
}

TEST(RecordsJson, CommitItemOmitsStatisticsAndArtifactIdsWhenAbsent) {
    CommitHistoryItem item;
    item.hash = std::string(40, 'a');
    // Written as given; the writer does not cut it from the hash.
    item.short_hash = "aaaaaaa";
    item.message = "Fix it\n\nArtifact-Id: TRV-abc123";
    item.author = "Ann";
    item.author_email = "ann@example.com";
    // A time before 1970 must keep its sign.
    item.timestamp = -5;
    EXPECT_EQ(to_json(item), R"({"hash":")" + item.hash +
                                 R"(","shortHash":"aaaaaaa","message":"Fix it\n\nArtifact-Id: )"
                                 R"(TRV-abc123","author":"Ann","authorEmail":"ann@example.com",)"
                                 R"("timestamp":-5,"isBranchCommit":false})");
    item.is_branch_commit = true;
    item.additions = 4;
    // Set to zero, not left unset, so the key has to appear as 0. In the first half the same
    // member was absent and had no key.
    item.deletions = 0;
    item.file_count = 1;
    item.files = {{"x", FileStatus::Copied, 0, 0, std::nullopt}};
    item.files_truncated = true;
    item.artifact_ids = {"TRV-abc123"};
    const std::string json = to_json(item);
    // Searches only for the tail from isBranchCommit on, since the members before it are unchanged
    // and already compared in full above.
    EXPECT_NE(json.find(R"("isBranchCommit":true,"additions":4,"deletions":0,"fileCount":1,)"
                        R"("files":[{"path":"x","status":"copied","additions":0,"deletions":0}],)"
                        R"("filesTruncated":true,"artifactIds":["TRV-abc123"]})"),
              std::string::npos)
        << json;
}

TEST(RecordsJson, QueryResultNamesTheArtifactOfAnArtifactBranch) {
    // Not an artifact branch, so the id is null.
    CommitQueryResult main;
    main.branch = "main";
    main.total_count = 7;
    EXPECT_EQ(to_json(main),
              R"({"commits":[],"totalCount":7,"branchCommitCount":0,"unpushedCommitCount":0,)"
              R"("branch":"main","isArtifactBranch":false,"artifactId":null})");
    CommitQueryResult artifact;
    // Nothing follows the slash, so the id is empty but present and must be written as "" and not
    // as null.
    artifact.branch = "artifact/";
    artifact.is_artifact_branch = true;
    artifact.artifact_id = "";
    EXPECT_NE(to_json(artifact).find(R"("isArtifactBranch":true,"artifactId":""})"),
              std::string::npos);
}

TEST(RecordsJson, PrettyLayoutKeepsMembersAndOrder) {
    // The path holds braces, a comma and a colon, which the pretty layout must copy as they are
    // and not treat as structure.
    std::vector<ChangedFile> files = {{"a {b}, c:d", FileStatus::Deleted, 0, 2, std::nullopt}};
    EXPECT_EQ(to_json(files, Layout::Pretty),
              "[\n  {\n    \"path\": \"a {b}, c:d\",\n    \"status\": \"deleted\",\n"
              "    \"additions\": 0,\n    \"deletions\": 2\n  }\n]");
    // An empty array stays on one line in the pretty layout too.
    EXPECT_EQ(to_json(std::vector<ChangedFile>{}, Layout::Pretty), "[]");
    FileDiff diff;
    // The escaped quote must not be taken for the end of the string, or the brackets after it
    // would be laid out as an array.
    diff.path = "q\"[x]";
    EXPECT_EQ(to_json(diff, Layout::Pretty),
              "{\n  \"path\": \"q\\\"[x]\",\n  \"oldPath\": null,\n  \"status\": \"modified\",\n"
              "  \"isBinary\": false,\n  \"hunks\": []\n}");
}

TEST(RecordsJson, InvalidUtf8InTextIsReplaced) {
    // The byte 0xFF occurs in no valid UTF-8 text. It is replaced by U+FFFD, whose three bytes are
    // EF BF BD, and the rest of the name is kept.
    ChangedFile file{"a\xff.txt", FileStatus::Added, 0, 0, std::nullopt};
    EXPECT_TRUE(to_json(file).starts_with("{\"path\":\"a\xEF\xBF\xBD.txt\",")) << to_json(file);
}

}  // namespace
}  // namespace tarvic::git::records
