// Tests of the file-system store against symbolic links and special files below the project
// directory: a linked file or directory is absent for every read, listing and search, no write goes
// through one, and a FIFO, socket or device is read as nothing.
#include <gtest/gtest.h>

#include <functional>

#include "core/test_special_files.h"
#include "fs/provider.h"
#include "fs/test_support.h"
#include "tests/support/temp_project.h"

namespace tarvic::fs {
namespace {

using testing::artifact_doc;
using testing::error_of;
using testing::put;
using testing::remove_artifact;
using testing::remove_record;
using testing::rename_record;
using testing::save_artifact;
using testing::TempProject;

// Checks FsProjectProvider on directories that contain symbolic links, FIFOs and sockets. The
// fixture tests share one layout, a project folder beside an outside folder: they act through the
// store, then compare error texts and the files with what was there before. The later tests build
// directories of their own, because they need special files or a particular "project.yaml". The
// last one runs in a child process, whose output and exit code carry the result.
const char* const PIPELINE = "---\nstages:\n  - value: todo\n---\n";

// A project beside an "outside" folder holding documents of every kind, with links to them from
// each folder of the project and a linked artifact type directory.
class LinksTest : public ::testing::Test {
  protected:
    // Writes the documents first, then the links, then takes the snapshot, so that "before"
    // includes the links. Links carry the names a lookup would try: X-1 is asked for as
    // "artifacts/task/X-1.md" and would be found if the link were followed. One ordinary document
    // of each kind stays in the project, so that a skipped link can be told from a listing that
    // failed altogether.
    LinksTest() {
        outside("secret.md", artifact_doc("X-1", "Outside"));
        outside("dir/X-2.md", artifact_doc("X-2", "Outside too"));
        outside("template.md", "---\ndisplay: {icon: bug}\n---\n");
        outside("user.md", "---\nuniqueId: u9\nname: Mallory\n---\n");
        outside("action.md", "Leak it.");
        outside("pipeline.md", PIPELINE);
        inside("artifacts/task/T-1.md", artifact_doc("T-1", "Inside"));
        inside("templates/task.md", "---\n---\n");
        inside("actions/run.md", "Run it.");
        inside("pipelines/dev.md", PIPELINE);
        inside("users/ann.md", "---\nuniqueId: u1\nname: Ann\n---\n");
        link("outside/secret.md", "artifacts/task/X-1.md");
        // Here the link is the type directory, and X-2.md below it is a regular file, so a check
        // of the last path component alone would miss it.
        link("outside/dir", "artifacts/linked");
        link("outside/template.md", "templates/linked.md");
        link("outside/user.md", "users/linked.md");
        link("outside/action.md", "actions/linked.md");
        link("outside/pipeline.md", "pipelines/linked.md");
        before = p.tree();
    }
    void outside(const std::string& relative, const std::string& text) {
        p.write("outside/" + relative, text);
        m_outside.emplace_back(relative, text);
    }
    void inside(const std::string& relative, const std::string& text) {
        p.write("project/" + relative, text);
    }
    // The target comes first, as in create_symlink, which throws if the link's name already
    // exists; a folder must be removed before a link can take its place.
    void link(const std::string& target, const std::string& relative) {
        std::filesystem::create_symlink(p.path(target), p.path("project/" + relative));
    }
    // EXPECT_TRUE is used because the ASSERT macros need a function returning void. The store is
    // moved out, since its unique_ptr member rules out a copy.
    FsProjectProvider store() {
        auto loaded = FsProjectProvider::load(p.path("project"), p.path("project"));
        EXPECT_TRUE(loaded.ok());
        return std::move(loaded).value();
    }
    // Compares just the files written by outside(), so a new file appearing in the outside folder
    // needs a check of its own in the test.
    void expect_outside_unchanged() {
        for (const auto& [relative, text] : m_outside) {
            EXPECT_EQ(p.read("outside/" + relative), text) << relative;
        }
    }

    TempProject p{"top"};
    std::string before;

  private:
    std::vector<std::pair<std::string, std::string>> m_outside;
};

TEST_F(LinksTest, LinkedArtifactsAreAbsentForEveryOperation) {
    FsProjectProvider s = store();
    EXPECT_EQ(s.load_artifact("X-1"), std::nullopt);
    EXPECT_EQ(s.load_artifact("X-2"), std::nullopt);
    ASSERT_TRUE(s.load_artifact("T-1"));
    std::vector<std::string> ids;
    for (const Artifact& hit : s.search_artifacts({})) ids.push_back(hit.id.value_or(""));
    EXPECT_EQ(ids, std::vector<std::string>{"T-1"});
    // With a type in the query, scan_prepared_artifacts lists one type directory by name instead
    // of the whole project, which is a second way to reach the linked folder.
    ArtifactQuery linked_type;
    linked_type.artifact_type = "linked";
    EXPECT_TRUE(s.search_artifacts(linked_type).empty());
    const std::string not_found = "' not found. Check the ID and try again.";
    EXPECT_EQ(error_of(save_artifact(s, "X-1", "overwritten")), "Artifact 'X-1" + not_found);
    EXPECT_EQ(error_of(save_artifact(s, "X-2", "overwritten")), "Artifact 'X-2" + not_found);
    EXPECT_EQ(error_of(remove_artifact(s, "X-1")), "Artifact 'X-1" + not_found);
    EXPECT_EQ(error_of(remove_artifact(s, "X-2")), "Artifact 'X-2" + not_found);
    // A read finds no such artifact, yet the name is occupied: the exclusive create fails with
    // file_exists, which create_artifact_raw reports as an existing artifact.
    EXPECT_EQ(
        error_of(s.create_artifact_raw("task", "X-1", "new")),
        "Artifact 'X-1' already exists at " + p.path("project/artifacts/task/X-1.md").string());
    // The link is named as what it is.
    EXPECT_EQ(error_of(s.create_artifact_raw("linked", "X-3", "new")),
              "Cannot write " + p.path("project/artifacts/linked/X-3.md").string() + ": " +
                  p.path("project/artifacts/linked").string() + " is a symbolic link");
    EXPECT_EQ(p.tree(), before);
    expect_outside_unchanged();
    EXPECT_FALSE(p.exists("outside/dir/X-3.md"));
}

TEST_F(LinksTest, LinkedTemplatesUsersActionsAndPipelinesAreAbsent) {
    FsProjectProvider s = store();
    EXPECT_EQ(s.get_template("linked"), nullptr);
    // The folder holds two names, "task" and the link: a failed listing would give 0, a followed
    // link 2.
    EXPECT_EQ(s.list_templates().size(), 1u);
    EXPECT_EQ(s.get_user("u9"), nullptr);
    EXPECT_EQ(s.list_users().size(), 1u);
    EXPECT_EQ(s.get_action("linked"), std::nullopt);
    EXPECT_EQ(s.list_actions().size(), 1u);
    EXPECT_EQ(s.get_pipeline("linked"), std::nullopt);
    EXPECT_EQ(s.list_pipelines().size(), 1u);

    // No writer gets the lock of a link, so none writes through one.
    for (RecordKind kind : {RecordKind::Template, RecordKind::Action, RecordKind::Pipeline}) {
        auto lock = s.lock_record(kind, "linked");
        ASSERT_FALSE(lock.ok());
        EXPECT_EQ(lock.error().kind, LockError::Kind::NotFound);
    }
    EXPECT_EQ(error_of(remove_record(s, RecordKind::Template, "linked")),
              "Template 'linked' not found.");
    EXPECT_EQ(error_of(remove_record(s, RecordKind::Action, "linked")),
              "Action 'linked' not found.");
    EXPECT_EQ(error_of(remove_record(s, RecordKind::Pipeline, "linked")),
              "Pipeline 'linked' not found.");
    EXPECT_EQ(error_of(rename_record(s, RecordKind::Action, "linked", "mine")),
              "Action 'linked' not found.");
    EXPECT_EQ(error_of(rename_record(s, RecordKind::Pipeline, "linked", "mine")),
              "Pipeline 'linked' not found.");
    // Now the link is the target of the rename. As a source it counted as not found; as a target
    // it counts as taken, so that it is not replaced.
    EXPECT_EQ(error_of(rename_record(s, RecordKind::Action, "run", "linked")),
              "Action 'linked' already exists.");
    EXPECT_EQ(error_of(rename_record(s, RecordKind::Pipeline, "dev", "linked")),
              "Pipeline 'linked' already exists.");
    for (RecordKind kind : {RecordKind::Template, RecordKind::Action, RecordKind::Pipeline}) {
        const std::string content = kind == RecordKind::Pipeline ? PIPELINE : "x";
        auto created = s.create_record_raw(kind, "linked", content);
        ASSERT_FALSE(created.ok());
        EXPECT_EQ(created.error().kind, CreateError::Kind::NameTaken);
        // The name is taken: a create must not replace the link.
        EXPECT_TRUE(s.record_file_exists(kind, "linked"));
    }
    EXPECT_EQ(p.tree(), before);
    expect_outside_unchanged();
}

// Points the five folders at the outside folder itself, whose contents fit the lookups: if
// followed, "actions" would offer action.md and "artifacts" would offer the type "dir" with X-2 in
// it. The snapshot is not compared at the end, because the test changes the tree itself.
TEST_F(LinksTest, LinkedFoldersAreAbsentAndNeverWrittenThrough) {
    for (const char* folder : {"templates", "actions", "pipelines", "users", "artifacts"}) {
        // remove_all deletes a symbolic link and not its target, so clearing away the fixture's
        // own links leaves the outside documents in place.
        std::filesystem::remove_all(p.path("project") / folder);
        link("outside", folder);
    }
    FsProjectProvider s = store();
    EXPECT_TRUE(s.list_templates().empty());
    EXPECT_TRUE(s.list_users().empty());
    EXPECT_TRUE(s.list_actions().empty());
    EXPECT_TRUE(s.list_pipelines().empty());
    EXPECT_TRUE(s.search_artifacts({}).empty());
    EXPECT_EQ(s.get_action("action"), std::nullopt);
    // A write names the file and the folder on its way that is a link.
    const auto refused = [&](const char* folder, const char* file) {
        return "Cannot write " + p.path("project").string() + "/" + folder + "/" + file + ": " +
               p.path("project").string() + "/" + folder + " is a symbolic link";
    };
    // No "new.md" exists outside, so a write through this link would add a file; "template.md" in
    // the next check does exist, so there it would overwrite one. The checks at the end look for
    // both.
    EXPECT_EQ(error_of(put(s, RecordKind::Action, "new", "x")), refused("actions", "new.md"));
    EXPECT_EQ(error_of(put(s, RecordKind::Template, "template", "x")),
              refused("templates", "template.md"));
    // The message names "artifacts", the first link on the way, although the file would lie one
    // level deeper in "dir".
    EXPECT_EQ(error_of(s.create_artifact_raw("dir", "X-4", "x")),
              refused("artifacts", "dir/X-4.md"));
    auto created = s.create_record_raw(RecordKind::Pipeline, "pipeline2", PIPELINE);
    ASSERT_FALSE(created.ok());
    EXPECT_EQ(created.error().message, refused("pipelines", "pipeline2.md"));
    // Unlike a link inside a real folder, whose name counts as taken, a file behind a linked
    // folder does not exist even for this check.
    EXPECT_FALSE(s.record_file_exists(RecordKind::Action, "action"));
    EXPECT_EQ(error_of(remove_record(s, RecordKind::Action, "action")),
              "Action 'action' not found.");
    expect_outside_unchanged();
    EXPECT_FALSE(p.exists("outside/new.md"));
    EXPECT_FALSE(p.exists("outside/dir/X-4.md"));
    EXPECT_FALSE(p.exists("outside/pipeline2.md"));
}

// Opening a FIFO for reading normally blocks until some process opens it for writing, so a store
// that opened these files like documents would hang rather than fail an expectation. The vector
// keeps the watchdogs alive until the test ends.
TEST(SpecialFiles, AreReadAsNothingAndNeverWaitedOn) {
    TempProject p("special");
    p.write("artifacts/task/T-1.md", artifact_doc("T-1", "Real"));
    std::vector<std::unique_ptr<tarvic::testing::FifoWatchdog>> watchdogs;
    for (const char* fifo : {"artifacts/task/F-1.md", "templates/fifo.md", "users/fifo.md",
                             "actions/fifo.md", "pipelines/fifo.md"}) {
        std::filesystem::create_directories(p.path(fifo).parent_path());
        tarvic::testing::make_fifo(p.path(fifo));
        watchdogs.push_back(std::make_unique<tarvic::testing::FifoWatchdog>(p.path(fifo)));
    }
    tarvic::testing::make_socket(p.path("actions/socket.md"));
    auto loaded = FsProjectProvider::load(p.dir(), p.dir());
    ASSERT_TRUE(loaded.ok());
    const FsProjectProvider& s = *loaded;
    EXPECT_TRUE(s.list_templates().empty());
    EXPECT_TRUE(s.list_users().empty());
    EXPECT_TRUE(s.list_actions().empty());
    EXPECT_TRUE(s.list_pipelines().empty());
    EXPECT_EQ(s.get_action("fifo"), std::nullopt);
    EXPECT_EQ(s.get_action("socket"), std::nullopt);
    EXPECT_EQ(s.get_pipeline("fifo"), std::nullopt);
    EXPECT_EQ(s.load_artifact("F-1"), std::nullopt);
    EXPECT_EQ(s.search_artifacts({}).size(), 1u);
    EXPECT_EQ(error_of(save_artifact(s, "F-1", "x")),
              "Artifact 'F-1' not found. Check the ID and try again.");
    // The name is taken all the same.
    EXPECT_EQ(error_of(s.create_artifact_raw("task", "F-1", "x")),
              "Artifact 'F-1' already exists at " + p.path("artifacts/task/F-1.md").string());
    EXPECT_FALSE(s.create_record_raw(RecordKind::Action, "fifo", "x").ok());
}

// A "project.yaml" that is there but cannot be read stops the store from being built, naming the
// file: its settings (the alias above all) never silently give way to defaults. One that is not
// UTF-8 is one that does not parse: the warning, and no settings.
TEST(ProjectSettings, ThereButUnreadableIsAnError) {
    // These settings parse, so a store that followed the link would load with the alias OUT and
    // fail the ASSERT_FALSE below.
    TempProject outside("outside");
    outside.write("project.yaml", "alias: OUT\n");
    // Each case puts something other than a regular file at the given path and gives the reason
    // that must end the message. The dangling link is a case of its own because a check that
    // follows links sees no file there: the settings would pass for missing and give way to
    // defaults.
    const struct {
        const char* label;
        std::function<void(const std::filesystem::path&)> make;
        const char* reason;
    } cases[] = {
        {"link",
         [&](const auto& file) {
             std::filesystem::create_symlink(outside.path("project.yaml"), file);
         },
         "it is a symbolic link"},
        {"dangling link",
         [&](const auto& file) { std::filesystem::create_symlink(outside.path("nowhere"), file); },
         "it is a symbolic link"},
        {"directory", [](const auto& file) { std::filesystem::create_directory(file); },
         "Is a directory"},
        {"fifo", [](const auto& file) { tarvic::testing::make_fifo(file); }, "Not a regular file"},
    };
    for (const auto& c : cases) {
        TempProject p("wid");
        c.make(p.path("project.yaml"));
        const tarvic::testing::FifoWatchdog watchdog(p.path("project.yaml"));
        auto loaded = FsProjectProvider::load(p.dir(), p.dir());
        ASSERT_FALSE(loaded.ok()) << c.label;
        EXPECT_EQ(loaded.error().message(),
                  "I/O error: Cannot read " + p.path("project.yaml").string() + ": " + c.reason)
            << c.label;
    }
}

TEST(ProjectSettings, NotUtf8WarnsAsTextThatDoesNotParse) {
    // In this style the child starts the test program anew and repeats the test from its first
    // line, so it has a temporary project of its own.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempProject p("wid");
    p.write("project.yaml", "alias: \xff\xfe\n");
    auto load = [&] {
        auto loaded = FsProjectProvider::load(p.dir(), p.dir());
        // A failed expectation in the child would not count in the parent, so the checks are
        // folded into the exit code. WID comes from the directory "wid", which shows that no alias
        // was taken from the file.
        const bool as_expected =
            loaded.ok() && !loaded->get_project().config && loaded->get_project_alias() == "WID";
        // std::exit does not destroy local objects, so the directory held by "p" has to be removed
        // by hand.
        std::error_code ignored;
        std::filesystem::remove_all(p.dir().parent_path(), ignored);
        std::exit(as_expected ? 0 : 1);
    };
    // The file is read twice, by load and by get_project_alias, but the anchored pattern accepts a
    // single warning line.
    EXPECT_EXIT(load(), ::testing::ExitedWithCode(0),
                "^Warning: Failed to parse project\\.yaml: stream did not contain valid UTF-8\n$");
}

}  // namespace
}  // namespace tarvic::fs
