// Tests of the project registry queries and of discovery, on rows inserted with SQL.
#include "db/discovery.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <string>

#include "core/test_special_files.h"
#include "db/projects.h"
#include "db/test_util.h"

namespace tarvic::db {
namespace {

using testing::exec;
using testing::TempDir;

// Runs project discovery against real files and a fresh database, then compares the whole result
// or the exact error text. The Discovery fixture opens a database in a temporary directory, fills
// it with rows through plain SQL and sends queries through discover. The other tests skip the
// fixture: one opens the per-user database through the environment, and the LoadProjectId tests
// read YAML files from directories of their own. The current directory and the environment belong
// to the whole process, so a test that changes either one puts it back.
void write_file(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the text is on file before the
    // next call reads it. Opening truncates, which lets a test write a second version over the
    // first.
    std::ofstream(path) << text;
}

// Restores the current directory when dropped.
class ChangeDir {
  public:
    // The old directory is saved before the body runs. If the change throws, the object was never
    // built, so no destructor runs and the directory stays as it was.
    explicit ChangeDir(const std::filesystem::path& to) : m_old(std::filesystem::current_path()) {
        std::filesystem::current_path(to);
    }
    // A ChangeDir local to a test body is dropped before the fixture's members, so the process has
    // left the temporary directory by the time m_dir is destroyed.
    ~ChangeDir() { std::filesystem::current_path(m_old); }

  private:
    std::filesystem::path m_old;
};

// Four projects cover the cases: p-app has a code root, p-root has one that encloses the checkout
// of p-lib, p-lib has no root but a repository, and p-nofile lacks project.yaml. A new fixture is
// built for each test, so an UPDATE in one does not reach another.
class Discovery : public ::testing::Test {
  protected:
    void SetUp() override {
        auto opened = open_at(m_dir / "tarvic.db");
        // A fatal failure here returns before m_db is filled, and the test body is then not run,
        // so the bodies may dereference m_db without a check.
        ASSERT_TRUE(opened.ok()) << opened.error().message();
        m_db.emplace(std::move(opened).value());
        // Code paths are registry texts only; project directories are real.
        add_project("p-app", "app", "'/w/app'");
        add_project("p-root", "root", "'/v'");
        add_project("p-lib", "lib", "NULL");
        add_repository("p-lib", "/v/lib");
        add_project("p-nofile", "nofile", "'/m'", /*with_file=*/false);
    }

    std::filesystem::path project_dir(const std::string& name) { return m_dir / name; }

    // code_root is pasted in as SQL, not as a value: the caller passes "'/w/app'" with its quotes,
    // or a bare NULL. Nothing is escaped, so the id and the path must not contain a single quote.
    void add_project(const std::string& id, const std::string& dir, const std::string& code_root,
                     bool with_file = true) {
        // The directory is made even without a file, so for p-nofile the absent project.yaml is
        // the one thing that stops it from being found.
        std::filesystem::create_directories(project_dir(dir));
        if (with_file) write_file(project_dir(dir) / "project.yaml", "id: " + id + "\n");
        exec(*m_db, "INSERT INTO projects (id, tarvic_path, path, name) VALUES ('" + id + "', '" +
                        project_dir(dir).string() + "', " + code_root + ", 'n')");
    }
    // Call it after add_project, because project_id references projects(id). The columns left out
    // take their defaults: repo_id is NULL and local_only is 0.
    void add_repository(const std::string& id, const std::string& local_path) {
        exec(*m_db, "INSERT INTO project_repositories (project_id, local_path) VALUES ('" + id +
                        "', '" + local_path + "')");
    }

    // Uses the variant that takes a database, so these tests leave the per-user one alone.
    DiscoveryResult<DiscoveredProject> discover(std::optional<std::filesystem::path> path) {
        return discovery::discover_project_with_db(*m_db, path);
    }

    // Declared before m_db and therefore destroyed after it: the database closes while the
    // directory that holds its file is still there.
    TempDir m_dir;
    std::optional<Database> m_db;
};

std::string not_found() { return DiscoveryError::project_not_found().message(); }

TEST_F(Discovery, ByCodePath) {
    struct Case {
        const char* query;
        const char* project;  // nullptr: not found
        const char* code_root;
    };
    // A root matches on whole path components, not on leading characters. "/w/application" begins
    // with "/w/app" but lies outside it, and "/v/libx" misses "/v/lib" and falls back to "/v".
    const Case cases[] = {
        {"/w/app/src/main.rs", "p-app", "/w/app"},
        {"/w/app", "p-app", "/w/app"},
        {"/w/app/", "p-app", "/w/app"},
        {"/w/application", nullptr, nullptr},
        {"/v/lib/x", "p-lib", "/v/lib"},  // the longer repository checkout wins over "/v"
        {"/v/libx", "p-root", "/v"},
        {"/v", "p-root", "/v"},
        {"/m/x", nullptr, nullptr},  // registered, but its directory has no project.yaml
        {"/nowhere", nullptr, nullptr},
    };
    for (const Case& c : cases) {
        auto found = discover(std::filesystem::path(c.query));
        if (!c.project) {
            ASSERT_FALSE(found.ok()) << c.query;
            EXPECT_EQ(found.error().message(), not_found());
            continue;
        }
        ASSERT_TRUE(found.ok()) << c.query << ": " << found.error().message();
        // An optional without a value is unequal to any string, so a missing id fails here too.
        EXPECT_EQ(found->project_id, c.project) << c.query;
        EXPECT_EQ(found->code_root, std::filesystem::path(c.code_root)) << c.query;
    }
    // The table checks the id and the root but not project_dir. This query lies under both "/v"
    // and "/v/lib", so it also shows that the directory comes from the same row as the winning
    // checkout.
    auto lib = discover(std::filesystem::path("/v/lib/x"));
    ASSERT_TRUE(lib.ok());
    EXPECT_EQ(lib->project_dir, project_dir("lib"));
}

TEST_F(Discovery, ById) {
    // This is read as an id because it holds no separator and the current directory has no entry
    // of that name.
    auto found = discover(std::filesystem::path("p-app"));
    ASSERT_TRUE(found.ok()) << found.error().message();
    EXPECT_EQ(*found, (DiscoveredProject{project_dir("app"), "/w/app", "p-app"}));

    // The registered path is NULL, so there is no code root: a lookup by id does not fall back on
    // the repository checkout "/v/lib".
    auto without_root = discover(std::filesystem::path("p-lib"));
    ASSERT_TRUE(without_root.ok());
    EXPECT_EQ(*without_root, (DiscoveredProject{project_dir("lib"), std::nullopt, "p-lib"}));

    // An id whose row exists but whose directory has no project.yaml gives the same error as an id
    // that was never registered.
    for (const char* missing : {"p-42", "p-nofile", ""}) {
        auto result = discover(std::filesystem::path(missing));
        ASSERT_FALSE(result.ok()) << missing;
        EXPECT_EQ(result.error().message(), not_found());
    }
}

TEST_F(Discovery, ByProjectDirectory) {
    // The code root can only come from the row here, as project.yaml holds nothing but the id.
    auto registered = discover(project_dir("app"));
    ASSERT_TRUE(registered.ok());
    EXPECT_EQ(*registered, (DiscoveredProject{project_dir("app"), "/w/app", "p-app"}));

    // No row exists for this directory, so the id is taken from the file and the code root stays
    // empty.
    write_file(m_dir / "loose/project.yaml", "id: p-loose\nname: Loose\n");
    auto unregistered = discover(m_dir / "loose");
    ASSERT_TRUE(unregistered.ok());
    EXPECT_EQ(*unregistered, (DiscoveredProject{m_dir / "loose", std::nullopt, "p-loose"}));

    write_file(m_dir / "noid/project.yaml", "name: No id\n");
    auto without_id = discover(m_dir / "noid");
    ASSERT_TRUE(without_id.ok());
    EXPECT_EQ(*without_id, (DiscoveredProject{m_dir / "noid", std::nullopt, std::nullopt}));

    // The unclosed list cannot be parsed, yet the directory is still found, just without an id.
    // load_project_id reports a Config error for the same text.
    write_file(m_dir / "broken/project.yaml", "id: [\n");
    auto broken = discover(m_dir / "broken");
    ASSERT_TRUE(broken.ok());
    EXPECT_EQ(*broken, (DiscoveredProject{m_dir / "broken", std::nullopt, std::nullopt}));
}

// However the path is spelt, the project directory found is the same one, with no "." or ".."
// and no link in it: what is derived from it (the alias among others) does not depend on the form.
TEST_F(Discovery, ThePathFoundIsCanonical) {
    // Entering "sub" makes ".." mean the project directory itself, and "../../link" climbs to
    // m_dir and comes back through the link.
    std::filesystem::create_directories(project_dir("app") / "sub");
    std::filesystem::create_symlink(project_dir("app"), m_dir / "link");
    // Computed rather than assumed equal to project_dir("app"), since the temporary directory may
    // itself be reached through a link.
    const std::filesystem::path canonical = std::filesystem::canonical(project_dir("app"));
    ChangeDir in(project_dir("app") / "sub");
    for (const char* form : {"..", "../.", "../sub/..", "../../link"}) {
        auto found = discover(std::filesystem::path(form));
        ASSERT_TRUE(found.ok()) << form;
        EXPECT_EQ(*found, (DiscoveredProject{canonical, "/w/app", "p-app"})) << form;
    }
}

TEST_F(Discovery, WithoutAPathUsesTheCurrentDirectory) {
    // The current directory has to exist, so this test needs a real code root in place of the text
    // "/w/app".
    std::filesystem::create_directories(m_dir / "code/src");
    exec(*m_db,
         "UPDATE projects SET path = '" + (m_dir / "code").string() + "' WHERE id = 'p-app'");
    {
        // The search climbs from "code/src" to the registered "code", and the result names that
        // root, not the directory it started in. The block ends before the second ChangeDir, so
        // that one saves the true starting directory.
        ChangeDir in(m_dir / "code/src");
        auto found = discover(std::nullopt);
        ASSERT_TRUE(found.ok()) << found.error().message();
        EXPECT_EQ(*found, (DiscoveredProject{project_dir("app"), m_dir / "code", "p-app"}));
    }
    // The current directory's own project.yaml is not consulted.
    ChangeDir in(project_dir("lib"));
    // Passed as an explicit path, this directory would be found. Without a path only the
    // registered code locations count, and it lies inside none of them.
    auto found = discover(std::nullopt);
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message(), not_found());
}

// A code path given relative to the current directory, or through a link, finds what the
// current directory there finds.
TEST_F(Discovery, ACodePathInAnyFormFindsItsProject) {
    std::filesystem::create_directories(m_dir / "code/src");
    std::filesystem::create_symlink(m_dir / "code", m_dir / "link");
    // The row stores the resolved form. "../../link" names m_dir/link, which is not registered as
    // spelt, so it matches only after its link is resolved to "code".
    const std::filesystem::path code = std::filesystem::canonical(m_dir / "code");
    exec(*m_db, "UPDATE projects SET path = '" + code.string() + "' WHERE id = 'p-app'");
    ChangeDir in(code / "src");
    for (const char* form : {".", "..", "../src/..", "../../link"}) {
        auto found = discover(std::filesystem::path(form));
        ASSERT_TRUE(found.ok()) << form << ": " << found.error().message();
        EXPECT_EQ(*found, (DiscoveredProject{project_dir("app"), code, "p-app"})) << form;
    }
}

TEST_F(Discovery, ARowThatDoesNotReadIsADatabaseError) {
    // The column has INTEGER affinity, but SQLite keeps text that does not look like a number as
    // text, so the bad value is stored and fails only when read. Index 4 counts from zero: id,
    // tarvic_path, path, name, is_git_repo.
    exec(*m_db, "UPDATE projects SET is_git_repo = 'yes' WHERE id = 'p-app'");
    auto found = discover(std::filesystem::path("/w/app/x"));
    ASSERT_FALSE(found.ok());
    EXPECT_EQ(found.error().message(),
              "Database error: Database query failed: SQLite error: Invalid column type Text at "
              "index: 4, name: is_git_repo");
}

TEST_F(Discovery, ProjectDbReadsWholeRows) {
    // The flag is set to 2 to show that it reads as true without being exactly 1.
    exec(*m_db,
         "UPDATE projects SET is_git_repo = 2, last_opened_at = 'then', added_at = 'now' "
         "WHERE id = 'p-app'");
    auto row = ProjectDb(*m_db).get("p-app");
    ASSERT_TRUE(row.ok()) << row.error().message();
    ASSERT_TRUE(row->has_value());
    EXPECT_EQ(**row, (ProjectRow{"p-app", project_dir("app").string(), "/w/app", "n", true, "then",
                                 "now"}));
    // An unknown id is a successful read with an empty optional, not an error.
    EXPECT_FALSE(ProjectDb(*m_db).get("p-none")->has_value());

    // The second half of the pair is the registered path that matched, here "/v/lib", not the path
    // asked for.
    auto match = ProjectDb(*m_db).find_by_path_prefix("/v/lib/a/b");
    ASSERT_TRUE(match.ok() && match->has_value());
    EXPECT_EQ((*match)->first.id, "p-lib");
    EXPECT_EQ((*match)->second, "/v/lib");
}

TEST(DiscoveryOpen, AnUnopenableDatabaseIsReported) {
    TempDir dir;
    // A plain file stands where the data directory should be, so no directory can be created
    // beneath it.
    write_file(dir / "blocker", "x");
    const char* old = ::getenv("XDG_DATA_HOME");
    // Copied before setenv, which may invalidate the pointer that getenv returned. Afterwards old
    // is only tested for null, to tell an unset variable from an empty one.
    std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", (dir / "blocker").c_str(), 1);
    auto found = discovery::discover_project(std::filesystem::path("/anything"));
    // Restored ahead of the assertions, because a failed ASSERT returns from the test at once.
    old ? ::setenv("XDG_DATA_HOME", saved.c_str(), 1) : ::unsetenv("XDG_DATA_HOME");
    ASSERT_FALSE(found.ok());
    // rfind with position 0 tests for a prefix. The rest of the message is the system's own text
    // and is left open.
    EXPECT_EQ(found.error().message().rfind(
                  "Database error: Failed to open database: Migration failed: Failed to create "
                  "database directory: ",
                  0),
              0u)
        << found.error().message();
}

TEST(LoadProjectId, Cases) {
    struct Case {
        const char* project_yaml;    // nullptr: no file
        const char* workspace_yaml;  // nullptr: no file
        const char* id;              // nullptr: an error
        std::string message;
    };
    // When project.yaml exists it decides alone: without a usable id it gives a Config error even
    // beside a workspace.yaml that has one. A workspace.yaml that is broken or has no string id
    // counts as no project. A number is not accepted as an id, while a tagged string is.
    const Case cases[] = {
        {"id: p-1\nname: One\n", "id: w-1\n", "p-1", ""},
        {"id: \"  spaced \"\n", nullptr, "  spaced ", ""},
        {"id: !custom p-tagged\n", nullptr, "p-tagged", ""},
        {"id: 42\n", nullptr, nullptr, "Config error: No 'id' field in project.yaml"},
        {"id: ~\n", nullptr, nullptr, "Config error: No 'id' field in project.yaml"},
        {"- id\n", nullptr, nullptr, "Config error: No 'id' field in project.yaml"},
        {"name: x\n", "id: w-1\n", nullptr, "Config error: No 'id' field in project.yaml"},
        {nullptr, "id: w-1\n", "w-1", ""},
        {nullptr, "id: [\n", nullptr, not_found()},
        {nullptr, "id: 7\n", nullptr, not_found()},
        {nullptr, nullptr, nullptr, not_found()},
    };
    for (const Case& c : cases) {
        // A new directory for each case keeps the files of the case before from being read.
        TempDir dir;
        if (c.project_yaml) write_file(dir / "project.yaml", c.project_yaml);
        if (c.workspace_yaml) write_file(dir / "workspace.yaml", c.workspace_yaml);
        auto id = discovery::load_project_id(dir.path());
        std::string label = c.project_yaml ? c.project_yaml : "-";
        if (c.id) {
            ASSERT_TRUE(id.ok()) << label << id.error().message();
            EXPECT_EQ(*id, c.id);
        } else {
            ASSERT_FALSE(id.ok()) << label;
            EXPECT_EQ(id.error().message(), c.message) << label;
        }
    }
}

TEST(LoadProjectId, UnreadableOrAmbiguousProjectFiles) {
    TempDir dir;
    write_file(dir / "project.yaml", "id: [\n");
    auto broken = discovery::load_project_id(dir.path());
    ASSERT_FALSE(broken.ok());
    EXPECT_EQ(broken.error().kind(), DiscoveryError::Kind::Config);
    EXPECT_EQ(broken.error().message().rfind("Config error: Failed to parse project.yaml: ", 0),
              0u);

    // Two ids are refused as a parse error instead of letting the first or the last one win.
    write_file(dir / "project.yaml", "id: a\nid: b\n");
    auto twice = discovery::load_project_id(dir.path());
    ASSERT_FALSE(twice.ok());
    EXPECT_EQ(twice.error().message().rfind(
                  "Config error: Failed to parse project.yaml: duplicate entry with key \"id\"", 0),
              0u)
        << twice.error().message();

    // The file must go first, since a directory cannot be created under a name in use. Something
    // that exists but cannot be read gives an Io error, not "not found".
    std::filesystem::remove(dir / "project.yaml");
    std::filesystem::create_directory(dir / "project.yaml");
    auto directory = discovery::load_project_id(dir.path());
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().kind(), DiscoveryError::Kind::Io);
    EXPECT_EQ(directory.error().message(),
              "I/O error: Cannot read " + (dir / "project.yaml").string() + ": Is a directory");
}

TEST(LoadProjectId, SpecialFilesAndLinksAreNotRead) {
    TempDir outside;
    // The target holds a valid id, so following the link would make the load succeed and fail the
    // test.
    write_file(outside / "project.yaml", "id: stolen\n");
    struct Case {
        const char* label;
        std::function<void(const std::filesystem::path&)> make;
        const char* message;
    };
    // The live and the dangling link give the same text, so the answer does not depend on what the
    // link points to.
    const Case cases[] = {
        {"fifo", [](const auto& file) { tarvic::testing::make_fifo(file); }, "Not a regular file"},
        {"socket", [](const auto& file) { tarvic::testing::make_socket(file); },
         "No such device or address"},
        {"link",
         [&](const auto& file) { std::filesystem::create_symlink(outside / "project.yaml", file); },
         "it is a symbolic link"},
        {"dangling link",
         [&](const auto& file) { std::filesystem::create_symlink(outside / "nowhere", file); },
         "it is a symbolic link"},
    };
    for (const Case& c : cases) {
        for (const char* name : {"project.yaml", "workspace.yaml"}) {
            TempDir dir;
            c.make(dir / name);
            // Opening a fifo for reading normally waits for a writer, so a blocking open would
            // hang the test. The watchdog lives until the end of the iteration and so spans the
            // load.
            const tarvic::testing::FifoWatchdog watchdog(dir / name);
            auto id = discovery::load_project_id(dir.path());
            ASSERT_FALSE(id.ok()) << c.label << " " << name;
            // workspace.yaml gives an Io error here as well, unlike one with bad content, which
            // counts as no project.
            EXPECT_EQ(id.error().message(),
                      "I/O error: Cannot read " + (dir / name).string() + ": " + c.message)
                << c.label << " " << name;
        }
    }
}

}  // namespace
}  // namespace tarvic::db
