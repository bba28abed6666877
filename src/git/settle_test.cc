// Settling a working tree that a checkout from A to B left half-way, on a real repository: only
// the file the checkout was writing is taken for its partial work, and only while it holds the
// start of the version being written as the checkout writes it; any other file that holds
// neither version is someone's, kept and named.
#include "git/settle.h"

#include <gtest/gtest.h>

#include "git/checkout_mark.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "platform/io.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;

namespace mark = checkout_mark;
namespace journal = checkout_journal;

class SettleTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app = sandbox.make_empty_repository("app");
        write("shared.txt", "one\ntwo\nthree\n");
        write("README.md", "readme\n");
        for (const char* file : {"a.txt", "b.txt", "c.txt", "gone.txt", "lib/x.txt"}) {
            write(file, "old\n");
        }
        sandbox.git(app, "add -A");
        sandbox.git(app, "commit -q -m A");
        sandbox.git(app, "checkout -q -b next");
        write("shared.txt", "one\ntwo\nthree\nfour\n");
        write("README.md", "readme, second\n");
        for (const char* file : {"a.txt", "b.txt", "c.txt", "added/new.txt", "lib/x.txt"}) {
            write(file, "new version\n");
        }
        sandbox.git(app, "rm -q gone.txt");
        sandbox.git(app, "add -A");
        sandbox.git(app, "commit -q -m B");
        sandbox.git(app, "checkout -q main");
        a = commit("main");
        b = commit("next");
    }

    void write(const std::string& file, const std::string& text) {
        Sandbox::write_file(app / file, text);
    }
    std::string read(const std::string& file) { return Sandbox::read_file(app / file); }
    ObjectId commit(const std::string& revision) {
        return *ObjectId::from_hex(sandbox.git_output(app, "rev-parse " + revision));
    }
    // The file the checkout was writing when it was cut off: B's version of `file`.
    journal::Partial partial(const std::string& file) { return {file, commit("next:" + file)}; }

    // Settles the tree on B as finishing an advance from A does, under a mark whose journal then
    // holds what settling wrote.
    std::vector<std::string> settle_on_b(std::vector<journal::Partial> partial) {
        const Repository repository = *repo::open(app);
        auto underway = mark::Underway::begin(repository, {{"sync", "DEMO-a"},
                                                           mark::Kind::Advance,
                                                           a,
                                                           b,
                                                           "refs/heads/main",
                                                           "refs/heads/main",
                                                           {}});
        EXPECT_TRUE(underway.ok()) << underway.error().text();
        const ObjectId known[] = {a, b};
        // The record of a checkout cut off while it wrote the first of its files.
        std::string recorded = partial.empty() ? "" : "checkout\n";
        for (const journal::Partial& file : partial) {
            recorded += journal::write_line(file.blob, file.path);
        }
        auto kept = settle::settle(repository, b, known, recorded, *underway);
        EXPECT_TRUE(kept.ok()) << kept.error().text();
        written = Sandbox::read_file(mark::mark_path(repository));
        EXPECT_TRUE(underway->done().ok());
        return kept.ok() ? *kept : std::vector<std::string>{"(failed)"};
    }

    // The files that differ from the index.
    std::string changed() { return sandbox.git_output(app, "diff --name-only"); }

    Sandbox sandbox;
    std::filesystem::path app;
    ObjectId a;
    ObjectId b;
    // The mark's text once settling wrote.
    std::string written;
};

// A checkout cut off after a.txt, while it wrote b.txt; then someone emptied c.txt, shortened
// shared.txt to a start of both its versions and rewrote README.md.
TEST_F(SettleTest, OnlyThePartialFileIsTakenForTheCheckoutsWork) {
    write("a.txt", "new version\n");
    write("b.txt", "new v");
    write("c.txt", "");
    write("shared.txt", "one\ntwo\n");
    write("README.md", "mine\n");
    EXPECT_EQ(settle_on_b({partial("b.txt")}),
              (std::vector<std::string>{"README.md", "c.txt", "shared.txt"}));
    for (const char* file : {"a.txt", "b.txt", "added/new.txt"}) {
        EXPECT_EQ(read(file), "new version\n") << file;
    }
    EXPECT_FALSE(std::filesystem::exists(app / "gone.txt"));
    EXPECT_EQ(read("c.txt"), "");
    EXPECT_EQ(read("shared.txt"), "one\ntwo\n");
    EXPECT_EQ(read("README.md"), "mine\n");
    // The index holds B: only the kept files are changes against it.
    EXPECT_EQ(sandbox.git_output(app, "diff-index --cached --name-only next"), "");
    EXPECT_EQ(changed(), "README.md\nc.txt\nshared.txt");
    // Settling's own checkout is recorded, whole, in the mark: a settle cut off is finished too.
    EXPECT_NE(written.find(journal::write_line(commit("next:b.txt"), "b.txt")), std::string::npos);
    EXPECT_EQ(journal::partial_files(written), std::vector<journal::Partial>{});
    EXPECT_NE(written.find("lock index\nunlock index\n"), std::string::npos);
}

// The mark of an advance written and the checkout not yet at a file; then someone shortened
// shared.txt to a start of both its versions and rewrote README.md.
TEST_F(SettleTest, AStartOfAVersionIsKeptWhenNoCheckoutWasWritingIt) {
    write("shared.txt", "one\ntwo\n");
    write("README.md", "mine\n");
    EXPECT_EQ(settle_on_b({}), (std::vector<std::string>{"README.md", "shared.txt"}));
    EXPECT_EQ(read("shared.txt"), "one\ntwo\n");
    EXPECT_EQ(read("a.txt"), "new version\n");
    EXPECT_EQ(changed(), "README.md\nshared.txt");
}

TEST_F(SettleTest, ThePartialFileIsFinishedOnlyWhileItHoldsAStartOfItsVersion) {
    const struct {
        std::string held;
        bool finished;
        bool executable = false;
    } cases[] = {
        {"", true},
        {"new vers", true},
        {"new version\n", true},
        {"new versoin", false},
        {"new version\nand more\n", false},
        // The version the checkout came from is no start of the one it wrote.
        {"ol", false},
        // Made executable since: someone's.
        {"new v", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.held);
        sandbox.git(app, "checkout -q -f main");
        write("b.txt", c.held);
        if (c.executable) {
            std::filesystem::permissions(app / "b.txt", std::filesystem::perms::owner_exec,
                                         std::filesystem::perm_options::add);
        }
        const auto kept = settle_on_b({partial("b.txt")});
        EXPECT_EQ(kept,
                  c.finished ? std::vector<std::string>{} : std::vector<std::string>{"b.txt"});
        EXPECT_EQ(read("b.txt"), c.finished ? "new version\n" : c.held);
    }
}

// With core.autocrlf a checkout writes CRLF line ends: a file half-written that way is the
// checkout's, a whole one holds its version, and the same bytes with LF ends are someone's.
TEST_F(SettleTest, VersionsAreComparedAsTheCheckoutWritesThem) {
    sandbox.git(app, "config core.autocrlf true");
    for (const char* file :
         {"shared.txt", "README.md", "a.txt", "b.txt", "c.txt", "gone.txt", "lib/x.txt"}) {
        std::filesystem::remove(app / file);
    }
    sandbox.git(app, "checkout -q -- .");
    ASSERT_EQ(read("README.md"), "readme\r\n");
    write("shared.txt", "one\r\ntwo\r\nth");
    write("a.txt", "old\r\n");
    write("b.txt", "new version\r\n");
    write("c.txt", "old\n");
    EXPECT_EQ(settle_on_b({partial("shared.txt")}), std::vector<std::string>{"c.txt"});
    EXPECT_EQ(read("shared.txt"), "one\r\ntwo\r\nthree\r\nfour\r\n");
    EXPECT_EQ(read("a.txt"), "new version\r\n");
    EXPECT_EQ(read("b.txt"), "new version\r\n");
    EXPECT_EQ(read("c.txt"), "old\n");
}

// A folder the checkout writes in (lib/, in both versions; added/, only in B's), replaced since
// by a link to a folder elsewhere or by a file: nothing is read or written through it, and the
// folder is named as kept, the rest settled.
TEST_F(SettleTest, NothingIsReadOrWrittenThroughAFolderSomeoneReplaced) {
    const std::filesystem::path elsewhere = sandbox.root() / "elsewhere";
    for (const bool link : {true, false}) {
        SCOPED_TRACE(link ? "links" : "files");
        sandbox.git(app, "checkout -q -f main");
        std::filesystem::remove_all(app / "lib");
        std::filesystem::remove_all(elsewhere);
        // A's version of lib/x.txt, which a checkout would take for its own and write over.
        Sandbox::write_file(elsewhere / "x.txt", "old\n");
        for (const char* folder : {"lib", "added"}) {
            if (link) {
                std::filesystem::create_directory_symlink(elsewhere, app / folder);
            } else {
                write(folder, "mine\n");
            }
        }
        EXPECT_EQ(settle_on_b({}), (std::vector<std::string>{"added", "lib"}));
        EXPECT_EQ(Sandbox::read_file(elsewhere / "x.txt"), "old\n");
        EXPECT_FALSE(std::filesystem::exists(elsewhere / "new.txt"));
        EXPECT_EQ(std::filesystem::is_symlink(app / "lib"), link);
        if (!link) {
            EXPECT_EQ(read("lib"), "mine\n");
        }
        EXPECT_EQ(read("a.txt"), "new version\n");
    }
}

// A folder made where B adds a file: one holding a file is kept with it, an empty one gives way.
TEST_F(SettleTest, AFolderAtAPathTheCheckoutWritesIsKeptUnlessEmpty) {
    for (const bool empty : {false, true}) {
        SCOPED_TRACE(empty ? "empty" : "holding a file");
        sandbox.git(app, "checkout -q -f main");
        std::filesystem::remove_all(app / "added");
        std::filesystem::create_directories(app / "added/new.txt");
        if (!empty) write("added/new.txt/mine.txt", "precious\n");
        EXPECT_EQ(settle_on_b({}),
                  empty ? std::vector<std::string>{} : std::vector<std::string>{"added/new.txt"});
        if (empty) {
            EXPECT_EQ(read("added/new.txt"), "new version\n");
        } else {
            EXPECT_EQ(read("added/new.txt/mine.txt"), "precious\n");
        }
        EXPECT_EQ(read("a.txt"), "new version\n");
    }
}

}  // namespace
}  // namespace tarvic::git
