// What a cut-off command left, as the artifact commands meet it on real repositories: the
// refusals advise the command as the refused one was started, and status names the state first
// on standard error, its report as it was.
#include "commands/git_cut_off.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "commands/git_artifact.h"
#include "commands/git_workflow.h"
#include "git/handles.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::commands::git {
namespace {

namespace stdfs = std::filesystem;
namespace mark = ::tarvic::git::checkout_mark;
using ::tarvic::git::testing::Sandbox;
using ::tarvic::git::testing::shell_quote;

constexpr const char* ID = "TRV-abc123";
constexpr const char* BRANCH = "refs/heads/artifact/TRV-abc123";
constexpr const char* PROGRAM = "tarvic --project '/home/me/my proj'";

// No origin here: the daemon is never asked.
const CredentialSource NO_DAEMON = [](std::string_view) {
    return Result<std::optional<std::string>, ::tarvic::git::credential_lookup::DaemonFailure>(
        std::optional<std::string>());
};

class GitCutOffTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = sandbox.make_repository("app");
        Sandbox::write_file(root / ".git/info/exclude", ".worktrees\n");
        worktree = root / ".worktrees" / ID;
    }

    // The artifact's worktree; an unfinished one is locked "initializing" by no process.
    void add_worktree(bool unfinished) {
        sandbox.git(root, std::string("worktree add -q ") +
                              (unfinished ? "--lock --reason initializing " : "") + "-b artifact/" +
                              ID + " " + shell_quote(worktree.string()));
    }

    // The mark `command` of the artifact leaves in the checkout when cut off while it moved HEAD
    // from `from_head` to `head`, both at HEAD's commit.
    void leave_mark(const stdfs::path& checkout, const std::string& command,
                    const std::string& from_head, const std::string& head) {
        const auto commit = *::tarvic::git::ObjectId::from_hex(sandbox.rev(checkout, "HEAD"));
        const mark::Kind kind = from_head == head ? mark::Kind::Advance : mark::Kind::Switch;
        const mark::Mark left{{command, ID}, kind, commit, commit, from_head, head, {}};
        Sandbox::write_file(mark::mark_path(*::tarvic::git::repo::open(checkout)),
                            mark::to_text(left));
    }

    // The refusal the sync mark of the worktree gives, with the program that starts it.
    std::string cut_off_text(const std::string& program) {
        return "A tarvic command was cut off while it changed the files of " + worktree.string() +
               "; run `" + program + " artifact sync " + ID + "` again to finish it. Nothing " +
               "was changed.";
    }

    Sandbox sandbox;
    stdfs::path root;
    stdfs::path worktree;
};

// Each command that would change the artifact's files, started as `program` gives.
std::vector<std::pair<std::string, std::function<HandlerResult()>>> commands_of(
    const stdfs::path& root, std::string_view program) {
    const auto format = OutputFormat::Human;
    const std::optional<std::string> id(ID);
    return {
        {"commit", [=] { return handle_commit(id, "m", root, root, format, program); }},
        {"sync -m",
         [=] { return handle_sync(id, std::string("m"), root, root, format, NO_DAEMON, program); }},
        {"discard", [=] { return handle_discard(id, root, root, format, program); }},
        {"start-working",
         [=] {
             return handle_start_working(ID, std::string("main"), std::nullopt, root, format,
                                         NO_DAEMON, program);
         }},
        {"stop-working",
         [=] {
             return handle_stop_working(id, false, false, root, root, format, NO_DAEMON, program);
         }},
    };
}

TEST_F(GitCutOffTest, TheRefusalsAdviseTheCommandAsTheRefusedOneWasStarted) {
    add_worktree(/*unfinished=*/true);
    const auto never = [](const std::string& program) {
        return "Parse error: The worktree of " + std::string(ID) + " was never finished; run `" +
               program + " artifact start-working " + ID + "` again. Nothing was changed.";
    };
    for (const auto& [name, call] : commands_of(root, PROGRAM)) {
        // Discard resets the worktree git has; start-working gives the unfinished one back.
        if (name == "discard" || name == "start-working") continue;
        auto refused = call();
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error().message(), never(PROGRAM)) << name;
    }
    auto plain = handle_commit(std::string(ID), "m", root, root, OutputFormat::Human);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().message(), never("tarvic"));

    sandbox.git(root, "worktree unlock " + shell_quote(worktree.string()));
    leave_mark(worktree, "sync", BRANCH, BRANCH);
    for (const auto& [name, call] : commands_of(root, PROGRAM)) {
        // The mark's own command finishes the checkout.
        if (name == "sync -m") continue;
        auto refused = call();
        ASSERT_FALSE(refused.ok()) << name;
        EXPECT_EQ(refused.error().message(), "Parse error: " + cut_off_text(PROGRAM)) << name;
    }
    plain = handle_commit(std::string(ID), "m", root, root, OutputFormat::Human);
    ASSERT_FALSE(plain.ok());
    EXPECT_EQ(plain.error().message(), "Parse error: " + cut_off_text("tarvic"));
}

TEST_F(GitCutOffTest, StatusNamesTheCutOffStateFirstAndReportsAsBefore) {
    // The report in both forms and what was written to standard error meanwhile.
    const auto status = [&] {
        std::string out;
        ::testing::internal::CaptureStderr();
        for (const auto format : {OutputFormat::Json, OutputFormat::Human}) {
            auto report = handle_status(std::string(ID), root, root, format, PROGRAM);
            EXPECT_TRUE(report.ok()) << report.error().message();
            if (report.ok()) out += *report;
        }
        return std::pair(out, ::testing::internal::GetCapturedStderr());
    };
    add_worktree(/*unfinished=*/true);
    const std::string never = "The worktree of " + std::string(ID) + " was never finished; run `" +
                              PROGRAM + " artifact start-working " + ID + "` again.\n";
    EXPECT_EQ(status().second, never + never);

    sandbox.git(root, "worktree unlock " + shell_quote(worktree.string()));
    const auto clean = status();
    EXPECT_EQ(clean.second, "");
    leave_mark(worktree, "sync", BRANCH, BRANCH);
    const std::string line =
        cut_off_text(PROGRAM).substr(0, cut_off_text(PROGRAM).find(" Nothing"));
    EXPECT_EQ(status(), std::pair(clean.first, line + "\n" + line + "\n"));

    // Without a worktree the code root's checkout is the one read: a stop-working cut off while
    // it switched it to the base.
    sandbox.git(root, "worktree remove --force " + shell_quote(worktree.string()));
    sandbox.git(root, "checkout -q artifact/" + std::string(ID));
    const auto on_branch = status();
    leave_mark(root, "stop-working", BRANCH, "refs/heads/main");
    const std::string switched = "A tarvic command was cut off while it changed the files of " +
                                 root.string() + "; run `" + PROGRAM + " artifact stop-working " +
                                 ID + "` again to finish it.\n";
    EXPECT_EQ(status(), std::pair(on_branch.first, switched + switched));
}

}  // namespace
}  // namespace tarvic::commands::git
