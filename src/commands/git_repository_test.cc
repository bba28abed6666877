// The agents' repository commands on real repositories made with the git command line: the diff
// list and file diff in both layouts, the paths a caller may not name, and the compact status in
// each state (clean, detached, diverged from origin, rebasing).
#include "commands/git_repository.h"

#include <gtest/gtest.h>

#include "git/test_repo.h"

namespace tarvic::commands::git {
namespace {

using ::tarvic::git::testing::Sandbox;

const std::optional<std::string> NONE;

std::string ok_text(const HandlerResult& result) {
    EXPECT_TRUE(result.ok()) << result.error().message();
    return result.ok() ? *result : std::string();
}

TEST(GitDiff, ListsTheWorkingTreesChangesAgainstHeadInBothLayouts) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    EXPECT_EQ(ok_text(handle_git_diff(dir, NONE, NONE, NONE, OutputFormat::Json)), "[]");
    EXPECT_EQ(ok_text(handle_git_diff(dir, NONE, NONE, NONE, OutputFormat::Human)), "[]");

    sandbox.commit_file(dir, "moved.txt", "1\n2\n3\n4\n5\n6\n", "add moved");
    sandbox.git(dir, "mv moved.txt renamed.txt");
    Sandbox::write_file(dir / "README.md", "hello\nworld\n");
    Sandbox::write_file(dir / ".tarvic/state.md", "reserved\n");
    EXPECT_EQ(ok_text(handle_git_diff(dir, NONE, NONE, NONE, OutputFormat::Json)),
              R"([{"path":"README.md","status":"modified","additions":1,"deletions":0},)"
              R"({"path":"renamed.txt","status":"renamed","additions":0,"deletions":0,)"
              R"("oldPath":"moved.txt"}])");
    EXPECT_EQ(ok_text(handle_git_diff(dir, NONE, NONE, NONE, OutputFormat::Raw)),
              "[\n"
              "  {\n"
              "    \"path\": \"README.md\",\n"
              "    \"status\": \"modified\",\n"
              "    \"additions\": 1,\n"
              "    \"deletions\": 0\n"
              "  },\n"
              "  {\n"
              "    \"path\": \"renamed.txt\",\n"
              "    \"status\": \"renamed\",\n"
              "    \"additions\": 0,\n"
              "    \"deletions\": 0,\n"
              "    \"oldPath\": \"moved.txt\"\n"
              "  }\n"
              "]");
}

TEST(GitDiff, TwoBranchesAreDiffedTipToTipWithoutTheWorkingTree) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "checkout -q -b other");
    sandbox.commit_file(dir, "README.md", "hello\nfrom other\n", "other");
    sandbox.git(dir, "checkout -q main");
    Sandbox::write_file(dir / "README.md", "working tree plays no part\n");
    Sandbox::write_file(dir / "untracked.txt", "u\n");
    EXPECT_EQ(ok_text(handle_git_diff(dir, std::string("main"), std::string("other"), NONE,
                                      OutputFormat::Json)),
              R"([{"path":"README.md","status":"modified","additions":1,"deletions":0}])");
    EXPECT_EQ(
        ok_text(handle_git_diff(dir, std::string("main"), std::string("other"),
                                std::string("README.md"), OutputFormat::Json)),
        R"({"path":"README.md","oldPath":null,"status":"modified","isBinary":false,)"
        R"("originalContent":"hello\n","modifiedContent":"hello\nfrom other\n","hunks":[)"
        R"({"oldStart":1,"oldLines":1,"newStart":1,"newLines":2,"header":"@@ -1 +1,2 @@\n",)"
        R"("lines":[{"lineType":"context","oldLineNumber":1,"newLineNumber":1,)"
        R"("content":"hello\n"},{"lineType":"addition","oldLineNumber":null,"newLineNumber":2,)"
        R"("content":"from other\n"}]}]})");
}

TEST(GitDiff, OneFilesDiffIsPrettyPrintedForPeople) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    std::filesystem::remove(dir / "README.md");
    EXPECT_EQ(
        ok_text(handle_git_diff(dir, NONE, NONE, std::string("README.md"), OutputFormat::Human)),
        "{\n"
        "  \"path\": \"README.md\",\n"
        "  \"oldPath\": null,\n"
        "  \"status\": \"deleted\",\n"
        "  \"isBinary\": false,\n"
        "  \"originalContent\": \"hello\\n\",\n"
        "  \"hunks\": [\n"
        "    {\n"
        "      \"oldStart\": 1,\n"
        "      \"oldLines\": 1,\n"
        "      \"newStart\": 0,\n"
        "      \"newLines\": 0,\n"
        "      \"header\": \"@@ -1,1 +0,0 @@\\n\",\n"
        "      \"lines\": [\n"
        "        {\n"
        "          \"lineType\": \"deletion\",\n"
        "          \"oldLineNumber\": 1,\n"
        "          \"newLineNumber\": null,\n"
        "          \"content\": \"hello\\n\"\n"
        "        }\n"
        "      ]\n"
        "    }\n"
        "  ]\n"
        "}");
}

// Nothing a caller names reaches past the repository: paths that leave it are refused, a link to
// an outside file is its link text, and the outside file's bytes are in no answer.
TEST(GitDiff, PathsStayInsideTheRepository) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const std::string secret = "OUTSIDE-SECRET-BYTES";
    Sandbox::write_file(sandbox / "secret.txt", secret + "\n");
    std::filesystem::create_symlink(sandbox / "secret.txt", dir / "link");
    const std::string absolute = (sandbox / "secret.txt").string();
    struct Case {
        std::string path;
        std::string error;
    } cases[] = {
        {"../secret.txt", "Path must be relative and inside the repository: ../secret.txt"},
        {"src/../../secret.txt",
         "Path must be relative and inside the repository: src/../../secret.txt"},
        {absolute, "Path must be relative and inside the repository: " + absolute},
        {".tarvic/state.md", "Cannot get diff for .tarvic/ file"},
    };
    for (const Case& c : cases) {
        for (const OutputFormat format : {OutputFormat::Json, OutputFormat::Human}) {
            const auto diff = handle_git_diff(dir, NONE, NONE, c.path, format);
            ASSERT_FALSE(diff.ok()) << c.path;
            EXPECT_EQ(diff.error().message(), "Parse error: Failed to get file diff: " + c.error);
        }
    }
    const std::string link =
        ok_text(handle_git_diff(dir, NONE, NONE, std::string("link"), OutputFormat::Json));
    EXPECT_NE(link.find(R"("status":"added")"), std::string::npos) << link;
    EXPECT_NE(link.find(R"("modifiedContent":")" + absolute + "\""), std::string::npos) << link;
    const std::string list = ok_text(handle_git_diff(dir, NONE, NONE, NONE, OutputFormat::Json));
    EXPECT_EQ(list, R"([{"path":"link","status":"added","additions":1,"deletions":0}])");
    for (const std::string& answer : {link, list}) {
        EXPECT_EQ(answer.find(secret), std::string::npos) << answer;
    }
}

TEST(GitDiff, FailuresNameTheirStep) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    const auto list =
        handle_git_diff(dir, std::string("no-such-rev"), NONE, NONE, OutputFormat::Json);
    ASSERT_FALSE(list.ok());
    EXPECT_TRUE(list.error().message().starts_with("Parse error: Failed to list changed files: "))
        << list.error().message();
    const auto file =
        handle_git_diff(dir, NONE, NONE, std::string("nowhere.txt"), OutputFormat::Json);
    ASSERT_FALSE(file.ok());
    EXPECT_EQ(file.error().message(),
              "Parse error: Failed to get file diff: File not found in either base or head");
}

TEST(GitStatus, ACleanRepositoryInBothLayouts) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    EXPECT_EQ(ok_text(handle_git_status(dir, OutputFormat::Json)),
              R"({"ahead":0,"behind":0,"branch":"main","changed_files":[],"has_remote":false,)"
              R"("rebase_in_progress":false,"uncommitted_count":0})");
    EXPECT_EQ(ok_text(handle_git_status(dir, OutputFormat::Human)),
              "{\n"
              "  \"ahead\": 0,\n"
              "  \"behind\": 0,\n"
              "  \"branch\": \"main\",\n"
              "  \"changed_files\": [],\n"
              "  \"has_remote\": false,\n"
              "  \"rebase_in_progress\": false,\n"
              "  \"uncommitted_count\": 0\n"
              "}");
}

TEST(GitStatus, ChangedPathsInByteOrderAndCountsAgainstOrigin) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    const auto other = sandbox.clone(sandbox / "app.git", "other");
    sandbox.commit_file(other, "theirs.txt", "t\n", "theirs");
    sandbox.git(other, "push -q origin main");
    sandbox.git(dir, "fetch -q origin");
    sandbox.commit_file(dir, "gone.txt", "g\n", "add gone");
    sandbox.commit_file(dir, "ours.txt", "o\n", "ours");
    std::filesystem::remove(dir / "gone.txt");
    Sandbox::write_file(dir / "README.md", "edited\n");
    Sandbox::write_file(dir / "Zeta.txt", "z\n");
    Sandbox::write_file(dir / "a/b.txt", "b\n");
    Sandbox::write_file(dir / "staged.txt", "s\n");
    sandbox.git(dir, "add staged.txt");
    EXPECT_EQ(ok_text(handle_git_status(dir, OutputFormat::Json)),
              R"({"ahead":2,"behind":1,"branch":"main","changed_files":[)"
              R"({"path":"README.md","status":"modified"},{"path":"Zeta.txt","status":"added"},)"
              R"({"path":"a/b.txt","status":"added"},{"path":"gone.txt","status":"deleted"},)"
              R"({"path":"staged.txt","status":"added"}],"has_remote":true,)"
              R"("rebase_in_progress":false,"uncommitted_count":5})");
}

TEST(GitStatus, ADetachedHeadHasNoBranchAndNoCounts) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository_with_origin("app");
    sandbox.commit_file(dir, "ours.txt", "o\n", "ours");
    sandbox.git(dir, "checkout -q --detach HEAD");
    EXPECT_EQ(ok_text(handle_git_status(dir, OutputFormat::Json)),
              R"({"ahead":0,"behind":0,"branch":null,"changed_files":[],"has_remote":true,)"
              R"("rebase_in_progress":false,"uncommitted_count":0})");
}

// The conflicted path is in none of the four states the list names.
TEST(GitStatus, ARebaseStoppedOnAConflict) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    sandbox.git(dir, "checkout -q -b topic");
    sandbox.commit_file(dir, "README.md", "topic\n", "topic");
    sandbox.git(dir, "checkout -q main");
    sandbox.commit_file(dir, "README.md", "main\n", "main");
    sandbox.git(dir, "checkout -q topic");
    sandbox.git(dir, "rebase -q main", /*may_fail=*/true);
    EXPECT_EQ(ok_text(handle_git_status(dir, OutputFormat::Json)),
              R"({"ahead":0,"behind":0,"branch":"topic","changed_files":[],"has_remote":false,)"
              R"("rebase_in_progress":true,"uncommitted_count":0})");
}

TEST(GitStatus, APathThatIsNoRepositoryIsRefused) {
    Sandbox sandbox;
    const auto plain = sandbox / "plain";
    std::filesystem::create_directories(plain);
    const auto status = handle_git_status(plain, OutputFormat::Json);
    ASSERT_FALSE(status.ok());
    EXPECT_TRUE(status.error().message().starts_with("Parse error: Failed to open repository at '" +
                                                     plain.string() + "': "))
        << status.error().message();
}

}  // namespace
}  // namespace tarvic::commands::git
