// Tests of actions and pipelines in the file-system store: saving, reading, listing, deleting and
// renaming, on temporary project directories.
#include <gtest/gtest.h>

#include "fs/provider.h"
#include "testing/temp_project.h"

namespace tarvic::fs {
namespace {

using testing::TempProject;

std::string error_of(const StoreResult& result) { return result.ok() ? "ok" : result.error(); }

class RecordsTest : public ::testing::Test {
  protected:
    FsProjectProvider store() {
        auto loaded = FsProjectProvider::load(p.dir(), p.dir());
        EXPECT_TRUE(loaded.ok());
        return std::move(loaded).value();
    }
    TempProject p;
};

const char* const PIPELINE = "---\nstages:\n  - value: todo\n  - value: done\n---\nFlow.\n";

TEST_F(RecordsTest, ActionLifecycle) {
    FsProjectProvider s = store();
    ASSERT_TRUE(s.save_action_raw("review", "Review the change.").ok());
    ASSERT_TRUE(s.save_action_raw("Build", "---\ncommand: make\n---\n").ok());
    p.write("actions/broken.md", "---\nmodes: {a: run}\n---\n");
    EXPECT_EQ(p.read("actions/review.md"), "Review the change.");

    std::optional<Action> review = s.get_action("review");
    ASSERT_TRUE(review);
    EXPECT_EQ(review->name, "review");
    EXPECT_EQ(review->body, "Review the change.");
    EXPECT_EQ(review->path, p.path("actions/review.md").string());
    EXPECT_EQ(FsProjectProvider::action_path(p.dir(), "review"), p.path("actions/review.md"));
    EXPECT_EQ(FsProjectProvider::pipeline_path(p.dir(), "dev"), p.path("pipelines/dev.md"));
    EXPECT_EQ(s.get_action("broken"), std::nullopt);
    EXPECT_EQ(s.get_action("missing"), std::nullopt);

    std::vector<Action> actions = s.list_actions();
    ASSERT_EQ(actions.size(), 2u);
    EXPECT_EQ(actions[0].name, "Build");
    EXPECT_EQ(actions[1].name, "review");

    ASSERT_TRUE(s.save_action_raw("review", "Review again.").ok());
    EXPECT_EQ(p.read("actions/review.md"), "Review again.");
    ASSERT_TRUE(s.delete_action("review").ok());
    EXPECT_FALSE(p.exists("actions/review.md"));
    EXPECT_EQ(error_of(s.delete_action("review")), "Action 'review' not found.");
}

TEST_F(RecordsTest, PipelineLifecycle) {
    FsProjectProvider s = store();
    ASSERT_TRUE(s.save_pipeline_raw("dev", PIPELINE).ok());
    EXPECT_EQ(p.read("pipelines/dev.md"), PIPELINE);
    ASSERT_TRUE(s.save_pipeline_raw("ops", "---\nstages: [{value: a}]\n---\n").ok());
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

    ASSERT_TRUE(s.delete_pipeline("ops").ok());
    EXPECT_EQ(error_of(s.delete_pipeline("ops")), "Pipeline 'ops' not found.");
}

TEST_F(RecordsTest, InvalidPipelinesAreNotWritten) {
    FsProjectProvider s = store();
    ASSERT_TRUE(s.save_pipeline_raw("dev", PIPELINE).ok());
    EXPECT_EQ(
        error_of(s.save_pipeline_raw("dev", "---\nstages:\n  - value: a\n  - value: a\n---\n")),
        "pipeline 'dev' has duplicate stage value 'a'");
    EXPECT_EQ(error_of(s.save_pipeline_raw("dev", "---\nstages:\n  - display: {}\n---\n")),
              "Parse error: Failed to parse pipeline metadata: missing field `value`");
    EXPECT_TRUE(error_of(s.save_pipeline_raw("new", "---\nstages: [\n---\n"))
                    .starts_with("Parse error: Failed to parse frontmatter: "));
    EXPECT_EQ(p.read("pipelines/dev.md"), PIPELINE);
    EXPECT_FALSE(p.exists("pipelines/new.md"));
}

TEST_F(RecordsTest, Renames) {
    FsProjectProvider s = store();
    ASSERT_TRUE(s.save_action_raw("a", "A").ok());
    ASSERT_TRUE(s.save_action_raw("b", "B").ok());

    ASSERT_TRUE(s.rename_action("a", "c").ok());
    EXPECT_EQ(p.read("actions/c.md"), "A");
    EXPECT_FALSE(p.exists("actions/a.md"));
    EXPECT_EQ(error_of(s.rename_action("a", "d")), "Action 'a' not found.");
    EXPECT_EQ(error_of(s.rename_action("c", "b")), "Action 'b' already exists.");
    EXPECT_EQ(p.read("actions/b.md"), "B");
    EXPECT_EQ(p.read("actions/c.md"), "A");

    ASSERT_TRUE(s.rename_action("c", "c").ok());
    EXPECT_EQ(p.read("actions/c.md"), "A");
    EXPECT_EQ(p.tree(), "actions\nactions/b.md\nactions/c.md\n");
}

TEST_F(RecordsTest, CaseOnlyRenameGoesThroughATemporaryName) {
    FsProjectProvider s = store();
    ASSERT_TRUE(s.save_action_raw("Deploy", "D").ok());
    ASSERT_TRUE(s.rename_action("Deploy", "deploy").ok());
    EXPECT_EQ(p.tree(), "actions\nactions/deploy.md\n");
    EXPECT_EQ(p.read("actions/deploy.md"), "D");
    EXPECT_EQ(s.get_action("deploy")->name, "deploy");

    // Where letter case matters, another file may hold the new name: it is never replaced.
    ASSERT_TRUE(s.save_pipeline_raw("Dev", PIPELINE).ok());
    ASSERT_TRUE(s.save_pipeline_raw("dev", "---\nstages: [{value: x}]\n---\n").ok());
    EXPECT_EQ(error_of(s.rename_pipeline("Dev", "dev")), "Pipeline 'dev' already exists.");
    EXPECT_EQ(p.read("pipelines/Dev.md"), PIPELINE);
    EXPECT_EQ(p.read("pipelines/dev.md"), "---\nstages: [{value: x}]\n---\n");
}

TEST_F(RecordsTest, CaseOnlyRenameRefusesAnOccupiedTemporaryName) {
    FsProjectProvider s = store();
    ASSERT_TRUE(s.save_action_raw("Deploy", "D").ok());
    p.write("actions/Deploy.tmp-rename.md", "someone else's file");
    EXPECT_EQ(error_of(s.rename_action("Deploy", "deploy")), "File exists");
    EXPECT_EQ(p.read("actions/Deploy.md"), "D");
    EXPECT_EQ(p.read("actions/Deploy.tmp-rename.md"), "someone else's file");
}

TEST_F(RecordsTest, RenamePipelineKeepsTheText) {
    FsProjectProvider s = store();
    ASSERT_TRUE(s.save_pipeline_raw("dev", PIPELINE).ok());
    ASSERT_TRUE(s.save_pipeline_raw("ops", PIPELINE).ok());
    EXPECT_EQ(error_of(s.rename_pipeline("dev", "ops")), "Pipeline 'ops' already exists.");
    ASSERT_TRUE(s.rename_pipeline("dev", "flow").ok());
    EXPECT_EQ(p.read("pipelines/flow.md"), PIPELINE);
    EXPECT_EQ(s.get_pipeline("flow")->id, "flow");
    EXPECT_EQ(error_of(s.rename_pipeline("flow", "../flow")),
              "Name '../flow' contains unsafe path characters. Must not contain '/', '\\', or "
              "'..'.");
    EXPECT_EQ(error_of(s.rename_pipeline("", "x")), "Name cannot be empty.");
    EXPECT_EQ(p.tree(), "pipelines\npipelines/flow.md\npipelines/ops.md\n");
}

}  // namespace
}  // namespace tarvic::fs
