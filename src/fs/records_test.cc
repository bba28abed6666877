// Tests of actions and pipelines in the file-system store: saving, reading, listing, deleting and
// renaming, on temporary project directories.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "fs/provider.h"
#include "fs/test_support.h"
#include "tests/support/temp_project.h"

namespace tarvic::fs {
namespace {

using testing::error_of;
using testing::FileSizeLimit;
using testing::put;
using testing::remove_artifact;
using testing::remove_record;
using testing::rename_record;
using testing::save_artifact;
using testing::TempProject;

// "ok", or the failure's kind and text.
std::string outcome(const CreateResult& result) {
    if (result.ok()) return "ok";
    // The prefix puts the error's kind in the text, so one string comparison checks both the kind
    // and the message.
    return (result.error().kind == CreateError::Kind::NameTaken ? "taken: " : "failed: ") +
           result.error().message;
}

// GoogleTest builds a new fixture for each test, so each one starts with an empty project of its
// own. That is why tests can compare p.tree() with a full listing instead of looking for single
// files.
class RecordsTest : public ::testing::Test {
  protected:
    // Each call loads another provider on the same directory. The concurrent test relies on this
    // to give every thread its own.
    FsProjectProvider store() {
        auto loaded = FsProjectProvider::load(p.dir(), p.dir());
        EXPECT_TRUE(loaded.ok());
        return std::move(loaded).value();
    }
    TempProject p;
};

// A valid pipeline with two stages. Templates and actions accept this text as well, so the tests
// that loop over all three kinds use it for each of them.
const char* const PIPELINE = "---\nstages:\n  - value: todo\n  - value: done\n---\nFlow.\n";

TEST_F(RecordsTest, ActionLifecycle) {
    FsProjectProvider s = store();
    // put() first asks for the record's lock. Nothing has this name yet, so it falls back to
    // create_record_raw; the later put of "review" finds the record and replaces its text under
    // the lock.
    ASSERT_TRUE(put(s, RecordKind::Action, "review", "Review the change.").ok());
    ASSERT_TRUE(put(s, RecordKind::Action, "Build", "---\ncommand: make\n---\n").ok());
    // Written straight to disk, because put() would refuse text that does not read back as an
    // action.
    p.write("actions/broken.md", "---\nmodes: {a: run}\n---\n");
    EXPECT_EQ(p.read("actions/review.md"), "Review the change.");

    std::optional<Action> review = s.get_action("review");
    ASSERT_TRUE(review);
    EXPECT_EQ(review->name, "review");
    EXPECT_EQ(review->body, "Review the change.");
    EXPECT_EQ(review->path, p.path("actions/review.md").string());
    EXPECT_EQ(FsProjectProvider::action_path(p.dir(), "review"), p.path("actions/review.md"));
    EXPECT_EQ(FsProjectProvider::pipeline_path(p.dir(), "dev"), p.path("pipelines/dev.md"));
    // A file that cannot be read as an action and a file that is not there give the same answer,
    // nullopt.
    EXPECT_EQ(s.get_action("broken"), std::nullopt);
    EXPECT_EQ(s.get_action("missing"), std::nullopt);

    std::vector<Action> actions = s.list_actions();
    // Three files are in the folder, but broken.md is left out, so the list holds two. The size is
    // asserted because the next lines index into it.
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].name, "Build");
    EXPECT_EQ(actions[1].name, "review");

    ASSERT_TRUE(put(s, RecordKind::Action, "review", "Review again.").ok());
    EXPECT_EQ(p.read("actions/review.md"), "Review again.");
    ASSERT_TRUE(remove_record(s, RecordKind::Action, "review").ok());
    EXPECT_FALSE(p.exists("actions/review.md"));
    // The helper passes on a refused lock and a failed delete alike as text, so a second removal
    // must report the missing record by its kind and name.
    EXPECT_EQ(error_of(remove_record(s, RecordKind::Action, "review")),
              "Action 'review' not found.");
}

TEST_F(RecordsTest, PipelineLifecycle) {
    FsProjectProvider s = store();
    ASSERT_TRUE(put(s, RecordKind::Pipeline, "dev", PIPELINE).ok());
    EXPECT_EQ(p.read("pipelines/dev.md"), PIPELINE);
    ASSERT_TRUE(put(s, RecordKind::Pipeline, "ops", "---\nstages: [{value: a}]\n---\n").ok());
    // The list opened by "[" is never closed, so this front matter does not parse. The file must
    // neither be returned by name nor be counted among the two listed below.
    p.write("pipelines/bad.md", "---\nstages: [\n---\n");

    std::optional<Pipeline> dev = s.get_pipeline("dev");
    ASSERT_TRUE(dev);
    EXPECT_EQ(dev->id, "dev");
    EXPECT_EQ(dev->stages.size(), 2u);
    EXPECT_EQ(s.get_pipeline("bad"), std::nullopt);
    std::vector<Pipeline> pipelines = s.list_pipelines();
    ASSERT_EQ(pipelines.size(), 2u);
    EXPECT_EQ(pipelines[0].id, "dev");
    EXPECT_EQ(pipelines[1].id, "ops");

    ASSERT_TRUE(remove_record(s, RecordKind::Pipeline, "ops").ok());
    EXPECT_EQ(error_of(remove_record(s, RecordKind::Pipeline, "ops")), "Pipeline 'ops' not found.");
}

TEST_F(RecordsTest, InvalidPipelinesAreNotWritten) {
    FsProjectProvider s = store();
    ASSERT_TRUE(put(s, RecordKind::Pipeline, "dev", PIPELINE).ok());
    // This text is well-formed but breaks a rule of pipelines: two stages share the value 'a'. As
    // "dev" exists, this put and the next go through the lock and the save, while the one for
    // "new" goes through the create, so both ways of writing are checked.
    EXPECT_EQ(error_of(put(s, RecordKind::Pipeline, "dev",
                           "---\nstages:\n  - value: a\n  - value: a\n---\n")),
              "pipeline 'dev' has duplicate stage value 'a'");
    EXPECT_EQ(error_of(put(s, RecordKind::Pipeline, "dev", "---\nstages:\n  - display: {}\n---\n")),
              "Parse error: Failed to parse pipeline metadata: missing field `value`");
    EXPECT_TRUE(error_of(put(s, RecordKind::Pipeline, "new", "---\nstages: [\n---\n"))
                    .starts_with("Parse error: Failed to parse frontmatter: "));
    // Still the first text after two refused saves, so the check comes before the old file is
    // touched.
    EXPECT_EQ(p.read("pipelines/dev.md"), PIPELINE);
    EXPECT_FALSE(p.exists("pipelines/new.md"));
}

// What the store would leave out when it reads the folder is never written: the reader's error,
// the old file unchanged, no new file made.
TEST_F(RecordsTest, TextsThatDoNotReadBackAsTheirKindAreNotWritten) {
    FsProjectProvider s = store();
    struct Case {
        // The folder is given beside the kind so that the test can look at the files directly,
        // without asking the store where they are.
        RecordKind kind;
        const char* folder;
        const char* text;
        const char* error;
    };
    const Case cases[] = {
        {RecordKind::Template, "templates", "---\nschema: [1\n---\nbad",
         "Parse error: Failed to parse frontmatter: did not find expected ',' or ']' at line 3 "
         "column 1, while parsing a flow sequence at line 2 column 9"},
        {RecordKind::Template, "templates", "---\nschema: 3\n---\n",
         "Parse error: Failed to parse template metadata: invalid type: integer `3`, expected a "
         "map"},
        {RecordKind::Action, "actions", "---\nmodes: 3\n---\n",
         "Parse error: Failed to parse action metadata: invalid type: integer `3`, expected a map"},
        {RecordKind::Action, "actions", "---\ncommand: [\n---\n",
         "Parse error: Failed to parse frontmatter: did not find expected node content at line 3 "
         "column 1, while parsing a flow node at line 3 column 1"},
    };
    // Each bad text is tried both ways: as a replacement for "old" and as a new record "new". Both
    // must give the same message.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string old_file = std::string(c.folder) + "/old.md";
        // The old record must be there before put() runs, or put() would create it instead of
        // taking the lock and saving.
        p.write(old_file, "---\n---\nOld.\n");
        EXPECT_EQ(error_of(put(s, c.kind, "old", c.text)), c.error);
        EXPECT_EQ(p.read(old_file), "---\n---\nOld.\n");
        // Calls the create directly to see the error's kind: bad text is "failed", not "taken".
        EXPECT_EQ(outcome(s.create_record_raw(c.kind, "new", c.text)),
                  std::string("failed: ") + c.error);
        EXPECT_FALSE(p.exists(std::string(c.folder) + "/new.md"));
    }
}

// A record file that cannot be written is named in the error.
TEST_F(RecordsTest, AFailedWriteNamesTheFile) {
    FsProjectProvider s = store();
    for (const char* file : {"templates/ro.md", "actions/ro.md", "pipelines/ro.md"}) {
        // The file has to be written before its mode becomes 0444, which takes write permission
        // away from its owner too.
        p.write(file, PIPELINE);
        ::chmod(p.path(file).c_str(), 0444);
    }
    const std::string reason = ": Permission denied";
    for (RecordKind kind : {RecordKind::Template, RecordKind::Action, RecordKind::Pipeline}) {
        const char* folder = kind == RecordKind::Template ? "templates"
                             : kind == RecordKind::Action ? "actions"
                                                          : "pipelines";
        const std::string file = std::string(folder) + "/ro.md";
        // The expected text holds the full path of the record's own file, so an error naming some
        // temporary file instead would not match.
        EXPECT_EQ(error_of(put(s, kind, "ro", PIPELINE)),
                  "Cannot write " + p.path(file).string() + reason);
        // A file emptied before the write failed would show up here.
        EXPECT_EQ(p.read(file), PIPELINE);
    }
}

TEST_F(RecordsTest, Renames) {
    FsProjectProvider s = store();
    ASSERT_TRUE(put(s, RecordKind::Action, "a", "A").ok());
    ASSERT_TRUE(put(s, RecordKind::Action, "b", "B").ok());

    // A rename moves the text under the new name and frees the old one, so the next attempt to
    // rename "a" finds nothing.
    ASSERT_TRUE(rename_record(s, RecordKind::Action, "a", "c").ok());
    EXPECT_EQ(p.read("actions/c.md"), "A");
    EXPECT_FALSE(p.exists("actions/a.md"));
    EXPECT_EQ(error_of(rename_record(s, RecordKind::Action, "a", "d")), "Action 'a' not found.");
    // The new name belongs to another record. The rename is refused and both files keep their own
    // text, "B" and "A".
    EXPECT_EQ(error_of(rename_record(s, RecordKind::Action, "c", "b")),
              "Action 'b' already exists.");
    EXPECT_EQ(p.read("actions/b.md"), "B");
    EXPECT_EQ(p.read("actions/c.md"), "A");

    // Renaming a record to the name it already has succeeds; its own file must not count as the
    // name being taken.
    ASSERT_TRUE(rename_record(s, RecordKind::Action, "c", "c").ok());
    EXPECT_EQ(p.read("actions/c.md"), "A");
    // The whole listing is compared, so a lock file or temporary file left inside the project
    // would fail the test.
    EXPECT_EQ(p.tree(), "actions\nactions/b.md\nactions/c.md\n");
}

TEST_F(RecordsTest, CaseOnlyRenameChangesTheName) {
    FsProjectProvider s = store();
    ASSERT_TRUE(put(s, RecordKind::Action, "Deploy", "D").ok());
    ASSERT_TRUE(rename_record(s, RecordKind::Action, "Deploy", "deploy").ok());
    // The listing shows the name as the directory stores it. Opening "deploy.md" would prove less,
    // since a file system that ignores letter case would also find "Deploy.md" that way.
    EXPECT_EQ(p.tree(), "actions\nactions/deploy.md\n");
    EXPECT_EQ(p.read("actions/deploy.md"), "D");
    EXPECT_EQ(s.get_action("deploy")->name, "deploy");

    // Where letter case matters, another file may hold the new name: it is never replaced.
    ASSERT_TRUE(put(s, RecordKind::Pipeline, "Dev", PIPELINE).ok());
    ASSERT_TRUE(put(s, RecordKind::Pipeline, "dev", "---\nstages: [{value: x}]\n---\n").ok());
    // A rename that differs only in case must still tell its own file from another one. Here
    // "Dev.md" and "dev.md" are two files with different texts, so "dev" counts as taken.
    EXPECT_EQ(error_of(rename_record(s, RecordKind::Pipeline, "Dev", "dev")),
              "Pipeline 'dev' already exists.");
    EXPECT_EQ(p.read("pipelines/Dev.md"), PIPELINE);
    EXPECT_EQ(p.read("pipelines/dev.md"), "---\nstages: [{value: x}]\n---\n");
}

// A rename takes no name other than the new one: files named like a rename's temporary are
// other records, left as they are.
TEST_F(RecordsTest, RenamesUseNoThirdName) {
    FsProjectProvider s = store();
    ASSERT_TRUE(put(s, RecordKind::Action, "Deploy", "D").ok());
    // One planted file for each spelling, since a temporary name could be built from the old name
    // or the new one. The first rename changes only the case and the second changes the whole
    // name, so both kinds run beside these files.
    p.write("actions/Deploy.tmp-rename.md", "someone else's file");
    p.write("actions/deploy.tmp-rename.md", "another file");
    ASSERT_TRUE(rename_record(s, RecordKind::Action, "Deploy", "deploy").ok());
    ASSERT_TRUE(rename_record(s, RecordKind::Action, "deploy", "ship").ok());
    EXPECT_EQ(p.read("actions/ship.md"), "D");
    EXPECT_EQ(p.read("actions/Deploy.tmp-rename.md"), "someone else's file");
    EXPECT_EQ(p.read("actions/deploy.tmp-rename.md"), "another file");
    EXPECT_EQ(p.tree(),
              "actions\nactions/Deploy.tmp-rename.md\nactions/deploy.tmp-rename.md\n"
              "actions/ship.md\n");
}

TEST_F(RecordsTest, RenamePipelineKeepsTheText) {
    FsProjectProvider s = store();
    ASSERT_TRUE(put(s, RecordKind::Pipeline, "dev", PIPELINE).ok());
    ASSERT_TRUE(put(s, RecordKind::Pipeline, "ops", PIPELINE).ok());
    EXPECT_EQ(error_of(rename_record(s, RecordKind::Pipeline, "dev", "ops")),
              "Pipeline 'ops' already exists.");
    ASSERT_TRUE(rename_record(s, RecordKind::Pipeline, "dev", "flow").ok());
    EXPECT_EQ(p.read("pipelines/flow.md"), PIPELINE);
    // The text holds no id, so the pipeline's id can only follow the file's name: "dev" becomes
    // "flow" without an edit to the text.
    EXPECT_EQ(s.get_pipeline("flow")->id, "flow");
    // The new name is checked as well as the old one; "../flow" would otherwise point outside the
    // pipelines folder.
    EXPECT_EQ(error_of(rename_record(s, RecordKind::Pipeline, "flow", "../flow")),
              "Name '../flow' contains unsafe path characters. Must not contain '/', '\\', or "
              "'..'.");
    // An empty old name gets its own message instead of being reported as a record that was not
    // found.
    EXPECT_EQ(error_of(rename_record(s, RecordKind::Pipeline, "", "x")), "Name cannot be empty.");
    EXPECT_EQ(p.tree(), "pipelines\npipelines/flow.md\npipelines/ops.md\n");
}

TEST_F(RecordsTest, CreatesNeverReplace) {
    FsProjectProvider s = store();
    struct Case {
        RecordKind kind;
        const char* file;
        const char* taken;
    };
    const Case cases[] = {
        {RecordKind::Template, "templates/x.md", "taken: Template 'x' already exists."},
        {RecordKind::Action, "actions/x.md", "taken: Action 'x' already exists."},
        {RecordKind::Pipeline, "pipelines/x.md", "taken: Pipeline 'x' already exists."},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(outcome(s.create_record_raw(c.kind, "x", PIPELINE)), "ok") << c.file;
        // The second text differs from the first, so the read below would show it if this create
        // had replaced the file.
        EXPECT_EQ(outcome(s.create_record_raw(c.kind, "x", "---\nstages: []\n---\n")), c.taken);
        EXPECT_EQ(p.read(c.file), PIPELINE);
        // A file that does not read as a record holds its name just the same.
        p.write(std::string(c.file).replace(std::string(c.file).find("x.md"), 4, "junk.md"),
                "---\n[\n---\n");
        // The junk file has broken front matter, yet the create must not treat its name as free
        // and overwrite it. Only the prefix is compared, as the kind of error is what matters
        // here.
        EXPECT_TRUE(outcome(s.create_record_raw(c.kind, "junk", PIPELINE)).starts_with("taken: "));
    }
    // A bad name is a "failed" result, not "taken": the caller has to choose a valid name, and no
    // record holds this one.
    EXPECT_EQ(outcome(s.create_record_raw(RecordKind::Action, "a/b", "x")),
              "failed: Name 'a/b' contains unsafe path characters. Must not contain '/', '\\', "
              "or '..'.");
    EXPECT_EQ(outcome(s.create_record_raw(RecordKind::Pipeline, "dup",
                                          "---\nstages:\n  - value: a\n  - value: a\n---\n")),
              "failed: pipeline 'dup' has duplicate stage value 'a'");
    EXPECT_FALSE(p.exists("pipelines/dup.md"));
}

TEST_F(RecordsTest, AFailedCreateLeavesNothing) {
    FsProjectProvider s = store();
    {
        // The text is 11 bytes long and the limit is 4, so the write cannot finish. The limit
        // holds for the whole process, hence the block that lifts it as soon as the create has
        // been checked.
        FileSizeLimit limit(4);
        EXPECT_EQ(outcome(s.create_record_raw(RecordKind::Action, "big", "a long text")),
                  "failed: Cannot write " + p.path("actions/big.md").string() + ": File too large");
    }
    // Empty means that not even the "actions" folder is left behind, as tree() lists folders too.
    EXPECT_EQ(p.tree(), "");
}

TEST_F(RecordsTest, OfManyCreatesOfOneNameAtOnceOneWins) {
    constexpr int WRITERS = 8;
    for (RecordKind kind : {RecordKind::Template, RecordKind::Action, RecordKind::Pipeline}) {
        // A starting gate: each thread counts itself down and then spins until the count reaches
        // zero, so that the creates overlap as much as possible. The counters are declared outside
        // the inner block because the threads use them until they are joined.
        std::atomic<int> waiting{WRITERS};
        std::atomic<int> created{0};
        std::atomic<int> taken{0};
        {
            // Leaving this block destroys the jthreads, which joins them, so both counts are final
            // when they are checked.
            std::vector<std::jthread> writers;
            for (int i = 0; i < WRITERS; ++i) {
                // The index is captured by value because the loop goes on changing it while the
                // threads run. The kind can be a reference, since the threads are joined before
                // the outer loop moves on.
                writers.emplace_back([&, i] {
                    // With a provider for each thread, state held inside a single provider object
                    // cannot decide who wins.
                    FsProjectProvider own = store();
                    const std::string text =
                        "---\nstages: [{value: w" + std::to_string(i) + "}]\n---\n";
                    --waiting;
                    while (waiting.load() > 0) std::this_thread::yield();
                    auto result = own.create_record_raw(kind, "same", text);
                    if (result.ok()) {
                        ++created;
                    } else if (result.error().kind == CreateError::Kind::NameTaken) {
                        // An error of another kind is counted nowhere, so the sums below would
                        // fall short of 8 and the test would fail.
                        ++taken;
                    }
                });
            }
        }
        EXPECT_EQ(created.load(), 1);
        EXPECT_EQ(taken.load(), WRITERS - 1);
    }
    const std::string tree = p.tree();
    // One file for each kind and nothing else: the seven losers must not leave temporary files
    // behind.
    EXPECT_EQ(tree,
              "actions\nactions/same.md\npipelines\npipelines/same.md\ntemplates\n"
              "templates/same.md\n");
    // Which writer wins is not fixed, so only the part of the text that all writers share is
    // compared.
    EXPECT_TRUE(p.read("pipelines/same.md").starts_with("---\nstages: [{value: w"));
}

}  // namespace
}  // namespace tarvic::fs
