// Tests of the file-system store: the project record, templates, users, artifacts and search, on
// temporary project directories.
#include "fs/provider.h"

#include <gtest/gtest.h>

#include "core/updater.h"
#include "fs/test_support.h"
#include "tests/support/temp_project.h"

namespace tarvic::fs {
namespace {

using testing::artifact_doc;
using testing::error_of;
using testing::FileSizeLimit;
using testing::put;
using testing::remove_artifact;
using testing::remove_record;
using testing::rename_record;
using testing::save_artifact;
using testing::TempProject;

// Runs the store on temporary project directories and checks the exact documents, error texts and
// aliases it gives. The tests write files, open a store through this helper, act, and compare what
// the store returns or what lies on disk. The two can differ: templates and users are kept from
// their first reading, while artifacts and the alias are read again. Without a code root the
// project directory serves as one, so its name supplies the default project name and alias.
FsProjectProvider open_store(const TempProject& p, std::filesystem::path code_root = {}) {
    auto store = FsProjectProvider::load(code_root.empty() ? p.dir() : code_root, p.dir());
    EXPECT_TRUE(store.ok()) << store.error().message();
    return std::move(store).value();
}

TEST(FsProjectProvider, ProjectWithoutSettings) {
    TempProject p("my-app");
    FsProjectProvider store = open_store(p);
    const config::Project& project = store.get_project();
    EXPECT_EQ(project.config, std::nullopt);
    // build_project sets the id from the settings alone, so it stays empty here, whereas the name
    // falls back to the last component of the code root.
    EXPECT_EQ(project.id, "");
    EXPECT_EQ(project.name, "my-app");
    EXPECT_EQ(project.path, p.dir().string());
    EXPECT_TRUE(project.repositories.empty());
    ASSERT_TRUE(project.primary_repository);
    EXPECT_EQ(project.primary_repository->repository, config::RepositoryConfig{});
    EXPECT_EQ(project.primary_repository->local_path, p.dir().string());
    EXPECT_FALSE(project.primary_repository->marker);
    EXPECT_FALSE(project.is_git_repo);
    // The expected alias drops the hyphen of "my-app" and takes the first three letters in upper
    // case.
    EXPECT_EQ(store.get_project_alias(), "MYA");
}

TEST(FsProjectProvider, NameAndAliasFromTheCodeRoot) {
    TempProject p;
    struct Case {
        std::filesystem::path code_root;
        std::string name;
        std::string alias;
    };
    // The code roots need not exist, as load merely tests for ".git" below them. last_component
    // skips empty and "." parts, so "/work/2024-01/" gives "2024-01", whose digits leave nothing
    // for an alias. The root, a final ".." and a name that is not UTF-8 give no component, hence
    // "project" and PRO. The literals are split after the hex escapes because an escape would
    // otherwise take in the following "e" or "abc" as more hex digits.
    std::vector<Case> cases = {
        {"/", "project", "PRO"},
        {"/work/2024-01/", "2024-01", ""},
        {"/work/x9y/.", "x9y", "XY"},
        {"/work/..", "project", "PRO"},
        {"/work/stra\xc3\x9f"
         "e",
         "stra\xc3\x9f"
         "e",
         "STR"},
        {"/work/\xff"
         "abc",
         "project", "PRO"},
    };
    for (const Case& c : cases) {
        FsProjectProvider store = open_store(p, c.code_root);
        EXPECT_EQ(store.get_project().name, c.name) << c.code_root;
        EXPECT_EQ(store.get_project_alias(), c.alias) << c.code_root;
    }
}

TEST(FsProjectProvider, ProjectFromSettings) {
    TempProject p("code");
    p.write("project.yaml", "id: p-42\nname: Rocket\nalias: abc\n");
    // A ".git" file counts as much as a directory, since build_project asks lstat just whether the
    // name exists. Linked worktrees and submodules of git have such a file.
    p.write(".git", "gitdir: elsewhere\n");
    FsProjectProvider store = open_store(p);
    EXPECT_EQ(store.get_project().id, "p-42");
    EXPECT_EQ(store.get_project().name, "Rocket");
    ASSERT_TRUE(store.get_project().config);
    EXPECT_EQ(store.get_project().config->alias, "abc");
    EXPECT_TRUE(store.get_project().is_git_repo);
    EXPECT_EQ(store.get_project_alias(), "abc");

    // The alias is read again on every call; the name never stands in for it.
    p.write("project.yaml", "name: Rocket\n");
    // COD comes from the directory "code"; the name Rocket would have given ROC. The settings kept
    // from loading still hold "abc", but get_project_alias falls back on them just when the new
    // read fails.
    EXPECT_EQ(store.get_project_alias(), "COD");
}

TEST(FsProjectProvider, BrokenSettingsWarnOncePerProcess) {
    // The warning appears once per process, so the child must not inherit the state of a process
    // that has already printed it. This style starts the program anew instead of merely forking.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    TempProject p("abc");
    p.write("project.yaml", "id: [unclosed\n");
    auto load_twice = [&] {
        FsProjectProvider store = open_store(p);
        // get_project_alias reads the broken file a second time, which is where a repeated warning
        // would come from.
        const bool as_expected = !store.get_project().config && store.get_project_alias() == "ABC";
        // The death-test child ends without unwinding, so it removes its own directory first.
        std::error_code ignored;
        std::filesystem::remove_all(p.dir().parent_path(), ignored);
        std::exit(as_expected ? 0 : 1);
    };
    // The pattern leaves the parser's wording open but cannot cross a line end, so a second
    // warning would fail the match.
    EXPECT_EXIT(load_twice(), ::testing::ExitedWithCode(0),
                "^Warning: Failed to parse project\\.yaml: [^\n]*\n$");
}

TEST(FsProjectProvider, TemplatesAndUsersAreReadOnce) {
    TempProject p;
    p.write("templates/task.md", "---\ncolor: red\n---\n# Task\n");
    p.write("templates/bad.md", "---\nschema: [\n---\n");
    // Makes "dir.md" a directory whose name ends like a template's. It must be left out, as must
    // the broken bad.md and notes.txt, which brings the template count down to 1.
    p.write("templates/dir.md/inner.md", "x");
    p.write("templates/notes.txt", "x");
    p.write("users/a.md", "---\nuniqueId: u1\nname: First\n---\n");
    // Has the same uniqueId as a.md. The checks below expect the entry from b.md to win, and two
    // users in all, u1 and u2.
    p.write("users/b.md", "---\nuniqueId: u1\nname: Second\n---\n");
    p.write("users/c.md", "---\nuniqueId: u2\nname: Other\n---\n");
    p.write("users/broken.md", "no front matter");
    FsProjectProvider store = open_store(p);

    // This first lookup makes records() read templates and users together; the store answers from
    // that copy from here on.
    ASSERT_NE(store.get_template("task"), nullptr);
    EXPECT_EQ(store.get_template("task")->color, "red");
    EXPECT_EQ(store.get_template("Task"), nullptr);
    EXPECT_EQ(store.list_templates().size(), 1u);
    ASSERT_NE(store.get_user("u1"), nullptr);
    EXPECT_EQ(store.get_user("u1")->metadata.name, "Second");
    EXPECT_EQ(store.list_users().size(), 2u);

    // The new template reaches the disk but not the store's copy. The removal below is the
    // reverse: the file is gone while "task" is still returned, and a second removal goes by the
    // disk and finds nothing.
    ASSERT_TRUE(put(store, RecordKind::Template, "epic", "---\ncolor: blue\n---\n").ok());
    EXPECT_EQ(p.read("templates/epic.md"), "---\ncolor: blue\n---\n");
    EXPECT_EQ(store.get_template("epic"), nullptr);
    ASSERT_TRUE(remove_record(store, RecordKind::Template, "task").ok());
    EXPECT_NE(store.get_template("task"), nullptr);
    EXPECT_FALSE(p.exists("templates/task.md"));
    EXPECT_EQ(error_of(remove_record(store, RecordKind::Template, "task")),
              "Template 'task' not found.");
}

TEST(FsProjectProvider, MissingDirectoriesGiveEmptyLists) {
    TempProject p;
    // A plain file where a directory belongs has to give an empty list, just as a missing
    // directory does.
    p.write("actions", "a file, not a directory");
    FsProjectProvider store = open_store(p);
    EXPECT_TRUE(store.list_templates().empty());
    EXPECT_TRUE(store.list_users().empty());
    EXPECT_TRUE(store.list_actions().empty());
    EXPECT_TRUE(store.list_pipelines().empty());
    EXPECT_TRUE(store.search_artifacts({}).empty());
}

TEST(FsProjectProvider, ArtifactLifecycle) {
    TempProject p;
    FsProjectProvider store = open_store(p);
    const std::string first = artifact_doc("TRV-1", "First");
    // Neither "artifacts" nor "artifacts/task" exists yet; create_artifact_raw makes them before
    // it creates the file.
    ASSERT_TRUE(store.create_artifact_raw("task", "TRV-1", first).ok());
    EXPECT_EQ(p.read("artifacts/task/TRV-1.md"), first);

    EXPECT_EQ(error_of(store.create_artifact_raw("task", "TRV-1", "second")),
              "Artifact 'TRV-1' already exists at " + p.path("artifacts/task/TRV-1.md").string());
    EXPECT_EQ(p.read("artifacts/task/TRV-1.md"), first);

    std::optional<Artifact> loaded = store.load_artifact("TRV-1");
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->title, "First");
    EXPECT_EQ(loaded->content, first);
    // load_artifact leaves the path empty; scan_prepared_artifacts is what fills it in.
    EXPECT_EQ(loaded->path, "");

    // The text is saved as given, so "2.0" must come back as written and not as a reformatted
    // number.
    const std::string edited = artifact_doc("TRV-1", "Edited", "estimate: 2.0\n");
    ASSERT_TRUE(save_artifact(store, "TRV-1", edited).ok());
    EXPECT_EQ(p.read("artifacts/task/TRV-1.md"), edited);
    EXPECT_EQ(error_of(save_artifact(store, "TRV-9", "x")),
              "Artifact 'TRV-9' not found. Check the ID and try again.");
    EXPECT_FALSE(p.exists("artifacts/task/TRV-9.md"));

    ASSERT_TRUE(remove_artifact(store, "TRV-1").ok());
    EXPECT_FALSE(p.exists("artifacts/task/TRV-1.md"));
    EXPECT_EQ(store.load_artifact("TRV-1"), std::nullopt);
    EXPECT_EQ(error_of(remove_artifact(store, "TRV-1")),
              "Artifact 'TRV-1' not found. Check the ID and try again.");
}

TEST(FsProjectProvider, EditingThroughTheEditorGivesExactDocuments) {
    TempProject p;
    p.write("templates/task.md",
            "---\nschema:\n  priority: {type: text, defaultValue: low}\n"
            "  owner: {type: user}\n---\n");
    p.write("users/ann.md", "---\nuniqueId: u1\nname: Ann\n---\n");
    FsProjectProvider store = open_store(p);

    std::string id = store.generate_artifact_id();
    // The schema's default fills in "priority", while "owner", with neither a default nor a value,
    // is left out. The body starts as a heading made from the title.
    auto created =
        updater::create_artifact(id, "task", {{"title", FieldValue("Plan")}}, std::nullopt, store);
    ASSERT_TRUE(created.ok());
    ASSERT_TRUE(store.create_artifact_raw("task", id, created->content).ok());
    const std::string path = "artifacts/task/" + id + ".md";
    EXPECT_EQ(p.read(path),
              "---\nid: " + id + "\ntype: task\ntitle: Plan\npriority: low\n---\n# Plan\n\n");

    // The store is passed along because "u1" is written as "u1-Ann", which takes the user's name.
    // The loaded artifact is a temporary that lives to the end of this statement, so its content
    // outlasts the call.
    auto with_owner = updater::put_fields(store.load_artifact(id)->content,
                                          {{"owner", FieldValue("u1")}}, &store);
    ASSERT_TRUE(with_owner.ok());
    ASSERT_TRUE(save_artifact(store, id, with_owner->content).ok());
    // The new heading also changes the title field, from "Plan" to "Plan B".
    auto body =
        updater::update_content_body(store.load_artifact(id)->content, "# Plan B\n\nSteps.");
    ASSERT_TRUE(body.ok());
    ASSERT_TRUE(save_artifact(store, id, body->content).ok());
    // "owner" stands before "priority" although it was added later and comes second in the schema,
    // so a new field is not simply appended.
    EXPECT_EQ(p.read(path), "---\nid: " + id +
                                "\ntype: task\ntitle: Plan B\nowner: u1-Ann\npriority: low\n---\n"
                                "# Plan B\n\nSteps.");
    EXPECT_EQ(store.load_artifact(id)->title, "Plan B");
}

TEST(FsProjectProvider, BrokenArtifactIsAbsentButNeverReplaced) {
    TempProject p;
    p.write("project.yaml", "alias: B\n");
    p.write("artifacts/task/B-000000.md", "---\nid: [\n---\n");
    FsProjectProvider store = open_store(p);
    EXPECT_EQ(store.load_artifact("B-000000"), std::nullopt);
    // Six numbers are enough for one id. It is accepted although the file exists, because a
    // document that does not parse is not loaded as an artifact; the exclusive create is then what
    // keeps the file from being overwritten.
    FixedRandom random({0, 0, 0, 0, 0, 0});
    std::string id = draw_free_artifact_id(store, random);
    EXPECT_EQ(id, "B-000000");
    EXPECT_EQ(
        error_of(store.create_artifact_raw("task", id, "new")),
        "Artifact 'B-000000' already exists at " + p.path("artifacts/task/B-000000.md").string());
    EXPECT_EQ(p.read("artifacts/task/B-000000.md"), "---\nid: [\n---\n");
}

TEST(FsProjectProvider, GenerateArtifactIdSkipsTakenIds) {
    TempProject p;
    p.write("project.yaml", "alias: abc\n");
    p.write("artifacts/bug/abc-000000.md", artifact_doc("abc-000000", "Taken"));
    FsProjectProvider store = open_store(p);
    // The first six numbers spell 000000, which is taken, and the next six spell zyxwvt: 31 is z
    // and 26 is t, with u skipped. The taken id lies under "bug" while the draw names no type, so
    // an id used by one type is not free for another.
    FixedRandom random({0, 0, 0, 0, 0, 0, 31, 30, 29, 28, 27, 26});
    EXPECT_EQ(draw_free_artifact_id(store, random), "abc-zyxwvt");
    std::string id = store.generate_artifact_id();
    EXPECT_TRUE(id.starts_with("abc-")) << id;
    // Four characters for "abc-" and six drawn ones.
    EXPECT_EQ(id.size(), 10u);
}

TEST(FsProjectProvider, FailedWritesLeaveFilesAsTheyWere) {
    TempProject p;
    FsProjectProvider store = open_store(p);
    const std::string original = artifact_doc("TRV-1", "Original");
    ASSERT_TRUE(store.create_artifact_raw("task", "TRV-1", original).ok());
    ASSERT_TRUE(put(store, RecordKind::Template, "task", "short").ok());
    const std::string before = p.tree();
    const std::string large(4096, 'x');
    {
        // The braces bound the life of the limit, so it no longer applies when the files are
        // compared below. The 4096 characters are far more than 64, so a write fails for its size.
        FileSizeLimit limit(64);
        // Each names the file it could not write.
        const auto too_large = [&](const char* file) {
            return "Cannot write " + p.path(file).string() + ": File too large";
        };
        EXPECT_EQ(error_of(save_artifact(store, "TRV-1", large)),
                  too_large("artifacts/task/TRV-1.md"));
        EXPECT_EQ(error_of(put(store, RecordKind::Template, "task", large)),
                  too_large("templates/task.md"));
        EXPECT_EQ(error_of(store.create_artifact_raw("task", "TRV-2", large)),
                  too_large("artifacts/task/TRV-2.md"));
        // "artifacts/epic" does not exist, so it is made before the write fails; remove_made then
        // takes it away again, and no empty folder is left behind.
        EXPECT_EQ(error_of(store.create_artifact_raw("epic", "TRV-3", large)),
                  too_large("artifacts/epic/TRV-3.md"));
        EXPECT_EQ(error_of(put(store, RecordKind::Action, "run", large)),
                  too_large("actions/run.md"));
        EXPECT_EQ(
            error_of(put(store, RecordKind::Pipeline, "dev", "---\nstages: []\n---\n" + large)),
            too_large("pipelines/dev.md"));
    }
    EXPECT_EQ(p.read("artifacts/task/TRV-1.md"), original);
    EXPECT_EQ(p.read("templates/task.md"), "short");
    EXPECT_EQ(p.tree(), before);
}

TEST(FsProjectProvider, RefusedNamesTouchNothing) {
    TempProject p;
    FsProjectProvider store = open_store(p);
    const std::string unsafe =
        "' contains unsafe path characters. Must not contain '/', '\\', "
        "or '..'.";
    EXPECT_EQ(error_of(store.create_artifact_raw("a/b", "X-1", "x")), "Name 'a/b" + unsafe);
    EXPECT_EQ(error_of(store.create_artifact_raw("task", "..", "x")), "Name '.." + unsafe);
    EXPECT_EQ(error_of(store.create_artifact_raw("", "X-1", "x")), "Name cannot be empty.");
    EXPECT_EQ(error_of(put(store, RecordKind::Template, "../x", "x")), "Name '../x" + unsafe);
    EXPECT_EQ(error_of(remove_record(store, RecordKind::Template, "a\\b")), "Name 'a\\b" + unsafe);
    EXPECT_EQ(error_of(remove_artifact(store, "../../x")), "Name '../../x" + unsafe);
    // artifact_path refuses the name before make_directories runs, so a refused create does not
    // even leave an "artifacts" folder.
    EXPECT_EQ(p.tree(), "");
}

TEST(FsProjectProvider, WildcardAndPathCharactersNeverReachAnotherFile) {
    TempProject p;
    FsProjectProvider store = open_store(p);
    ASSERT_TRUE(store.create_artifact_raw("task", "T-1", artifact_doc("T-1", "One")).ok());
    ASSERT_TRUE(put(store, RecordKind::Template, "task", "template").ok());
    ASSERT_TRUE(put(store, RecordKind::Action, "deploy", "action").ok());
    // Taken from "artifacts/task", the name "../../secret" would lead to this file and "../x" to
    // the one written next, so a name that got past the check would have something to find.
    p.write("secret.md", artifact_doc("S-1", "Secret"));
    p.write("artifacts/x.md", artifact_doc("X", "Outside a type"));
    const std::string before = p.tree();

    // The explicit length keeps the NUL in the string. Treated as a C string, the name would be
    // cut to T-1, which exists.
    const std::string nul("T-1\0", 4);
    // As wildcard patterns, "*", "?-1", "T-?" and "[T]-1" would match T-1, and "[" is an
    // unfinished pattern.
    for (std::string_view name :
         {std::string_view("*"), std::string_view("?-1"), std::string_view("T-?"),
          std::string_view("["), std::string_view("[T]-1"), std::string_view("../x"),
          std::string_view("../../secret"), std::string_view(nul)}) {
        EXPECT_EQ(store.load_artifact(name), std::nullopt) << name;
        EXPECT_FALSE(save_artifact(store, name, "overwritten").ok()) << name;
        EXPECT_FALSE(remove_artifact(store, name).ok()) << name;
        EXPECT_EQ(store.get_action(name), std::nullopt) << name;
        EXPECT_EQ(store.get_pipeline(name), std::nullopt) << name;
        EXPECT_FALSE(remove_record(store, RecordKind::Template, name).ok()) << name;
        EXPECT_FALSE(remove_record(store, RecordKind::Action, name).ok()) << name;
        // "other" is an acceptable new name, so the failure has to come from the old one.
        EXPECT_FALSE(rename_record(store, RecordKind::Action, name, "other").ok()) << name;
    }
    EXPECT_EQ(p.tree(), before);
    EXPECT_EQ(p.read("artifacts/task/T-1.md"), artifact_doc("T-1", "One"));

    // Wildcard characters are ordinary characters of a name.
    ASSERT_TRUE(store.create_artifact_raw("task", "*", "---\nid: '*'\n---\n# Star\n").ok());
    // Two artifacts exist now. Taken as a pattern, "*" would match T-1 as well, so the titles show
    // that each name reached its own file.
    ASSERT_TRUE(store.load_artifact("*"));
    EXPECT_EQ(store.load_artifact("*")->title, "Star");
    ASSERT_TRUE(store.load_artifact("T-1"));
    EXPECT_EQ(store.load_artifact("T-1")->title, "One");
}

TEST(FsProjectProvider, ProjectDirectoryWithWildcardCharactersLoads) {
    // As a pattern, "p[1]" matches "p1" and not itself, so a loader that searched by pattern with
    // this directory in front would find nothing, and the lookups and counts below would fail.
    TempProject p("p[1]");
    p.write("templates/task.md", "---\ncolor: red\n---\n");
    p.write("users/a.md", "---\nuniqueId: u1\nname: A\n---\n");
    p.write("actions/run.md", "Run it.");
    p.write("pipelines/dev.md", "---\nstages: [{value: todo}]\n---\n");
    p.write("artifacts/task/T-1.md", artifact_doc("T-1", "One"));
    FsProjectProvider store = open_store(p);
    EXPECT_NE(store.get_template("task"), nullptr);
    EXPECT_NE(store.get_user("u1"), nullptr);
    EXPECT_EQ(store.list_actions().size(), 1u);
    EXPECT_EQ(store.list_pipelines().size(), 1u);
    EXPECT_EQ(store.search_artifacts({}).size(), 1u);
    EXPECT_EQ(store.load_artifact("T-1")->title, "One");
}

}  // namespace
}  // namespace tarvic::fs
