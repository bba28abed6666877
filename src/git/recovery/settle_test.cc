// Settling a working tree that a checkout from A to B left half-way, on a real repository: only
// the file the checkout was writing is taken for its partial work, and only while it holds the
// start of the version being written as the checkout writes it; any other file that holds
// neither version is someone's, kept and named.
#include "git/recovery/settle.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <optional>
#include <sstream>

#include "git/recovery/checkout_mark.h"
#include "git/recovery/lock_files.h"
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
        // The record of a checkout cut off while it wrote the first of its files.
        std::string recorded = partial.empty() ? "" : "checkout\n";
        for (const journal::Partial& file : partial) {
            recorded += journal::write_line(file.blob, file.path);
        }
        return settle_recorded(a, b, recorded);
    }

    // Settles the tree on `to` as finishing an advance from `from` does that the checkouts in
    // `recorded` left.
    std::vector<std::string> settle_recorded(const ObjectId& from, const ObjectId& to,
                                             const std::string& recorded) {
        const Repository repository = *repo::open(app);
        auto underway = mark::MarkedCheckout::begin(repository, {{"sync", "DEMO-a"},
                                                                 mark::Kind::Advance,
                                                                 from,
                                                                 to,
                                                                 "refs/heads/main",
                                                                 "refs/heads/main",
                                                                 {}});
        EXPECT_TRUE(underway.ok()) << underway.error().text();
        const ObjectId known[] = {from, to};
        auto kept = settle::settle(repository, to, known, recorded, *underway);
        EXPECT_TRUE(kept.ok()) << kept.error().text();
        written = Sandbox::read_file(mark::mark_path(repository));
        const std::filesystem::path lock = app / ".git" / "index.lock";
        lock_after_settle = lock_files::identity_of(lock);
        EXPECT_TRUE(underway->done().ok());
        EXPECT_FALSE(std::filesystem::exists(lock));
        return kept.ok() ? *kept : std::vector<std::string>{"(failed)"};
    }

    // The files that differ from the index.
    std::string changed() { return sandbox.git_output(app, "diff --name-only"); }

    Sandbox sandbox;
    std::filesystem::path app;
    ObjectId a;
    ObjectId b;
    // The mark's text once settling wrote, and the index's lock then.
    std::string written;
    std::optional<lock_files::Identity> lock_after_settle;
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
    // The index's lock is held, its identity recorded, from before the first file changes, and
    // still once the index is written: the branch moves after settling, and only then does the
    // lock go.
    EXPECT_LT(written.find("lock index\ntook index "), written.find("checkout\n"));
    ASSERT_TRUE(lock_after_settle);
    EXPECT_NE(written.find(lock_files::took_line("index", *lock_after_settle)), std::string::npos);
    EXPECT_TRUE(written.ends_with("done\nindex\n")) << written;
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
// checkout's, a whole one holds its version, and so does one with LF ends, which git stores as
// that version; other bytes are someone's.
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
    write("lib/x.txt", "mine\n");
    EXPECT_EQ(settle_on_b({partial("shared.txt")}), std::vector<std::string>{"lib/x.txt"});
    EXPECT_EQ(read("shared.txt"), "one\r\ntwo\r\nthree\r\nfour\r\n");
    for (const char* file : {"a.txt", "b.txt", "c.txt"}) {
        EXPECT_EQ(read(file), "new version\r\n") << file;
    }
    EXPECT_EQ(read("lib/x.txt"), "mine\n");
}

// Files written with CRLF ends under core.autocrlf, unset since: a checkout now writes LF ends,
// and git would store the CRLF ones as other blobs, yet the index, their stat data unchanged,
// takes them for A's versions, as git and a checkout not cut off do. They hold A's version; a
// file someone changed since is theirs.
TEST_F(SettleTest, AFileTheIndexStillTakesForItsVersionHoldsIt) {
    const std::vector<std::string> files = {"shared.txt", "README.md", "a.txt",    "b.txt",
                                            "c.txt",      "gone.txt",  "lib/x.txt"};
    sandbox.git(app, "config core.autocrlf true");
    for (const std::string& file : files) std::filesystem::remove(app / file);
    sandbox.git(app, "checkout -q -- .");
    // Stamped well before the index is written again, which then trusts their stat data.
    const auto past = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    for (const std::string& file : files) std::filesystem::last_write_time(app / file, past);
    sandbox.git(app, "update-index -q --refresh");
    sandbox.git(app, "config --unset core.autocrlf");
    ASSERT_EQ(read("a.txt"), "old\r\n");
    ASSERT_EQ(sandbox.git_output(app, "status --porcelain"), "");
    write("lib/x.txt", "old\r\nmine\r\n");
    EXPECT_EQ(settle_on_b({}), std::vector<std::string>{"lib/x.txt"});
    for (const char* file : {"a.txt", "b.txt", "c.txt"}) {
        EXPECT_EQ(read(file), "new version\n") << file;
    }
    EXPECT_EQ(read("shared.txt"), "one\ntwo\nthree\nfour\n");
    EXPECT_FALSE(std::filesystem::exists(app / "gone.txt"));
    EXPECT_EQ(read("lib/x.txt"), "old\r\nmine\r\n");
    EXPECT_EQ(changed(), "lib/x.txt");
}

// A file whose entry tells git not to look at it (skip-worktree, assume-unchanged) is one
// libgit2's comparison with the index reports unchanged whatever it holds: it is judged by its
// bytes alone. Changed since, it is kept as it is, its setting with it; holding a version, it is
// the checkout's to write, as a checkout not cut off writes it.
TEST_F(SettleTest, AFileGitIsToldNotToLookAtIsJudgedByItsBytes) {
    for (const char* flag : {"skip-worktree", "assume-unchanged"}) {
        SCOPED_TRACE(flag);
        sandbox.git(app, "update-index --no-skip-worktree a.txt c.txt");
        sandbox.git(app, "update-index --no-assume-unchanged a.txt c.txt");
        sandbox.git(app, "checkout -q -f main");
        sandbox.git(app, std::string("update-index --") + flag + " a.txt c.txt");
        write("a.txt", "my settings\n");
        EXPECT_EQ(settle_on_b({}), std::vector<std::string>{"a.txt"});
        EXPECT_EQ(read("a.txt"), "my settings\n");
        EXPECT_EQ(read("c.txt"), "new version\n");
        const char* kept = std::string(flag) == "skip-worktree" ? "S" : "h";
        EXPECT_EQ(sandbox.git_output(app, "ls-files -v a.txt c.txt"),
                  std::string(kept) + " a.txt\nH c.txt");
        EXPECT_EQ(sandbox.git_output(app, "diff-index --cached --name-only next"), "");
    }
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

// B adds `*.txt text eol=crlf` and a line to every .txt file, and new files under gen/. A checkout
// cut off in gen/ wrote .gitattributes, so that a checkout of A's versions would now write CRLF
// ends: the .txt files it had not reached still hold A's version (git stores them as A's blob),
// and only the one someone rewrote is theirs.
TEST_F(SettleTest, AttributesThatArriveWithTheCheckoutMakeNoFileSomeones) {
    sandbox.git(app, "checkout -q next");
    for (int i = 0; i < 20; ++i) write("src/s" + std::to_string(i) + ".txt", "source\n");
    sandbox.git(app, "add -A");
    sandbox.git(app, "commit -q -m sources");
    const ObjectId from = commit("HEAD");
    write(".gitattributes", "*.txt text eol=crlf\n");
    for (int i = 0; i < 20; ++i) {
        write("gen/g" + std::to_string(i) + ".txt", "generated\n");
        write("src/s" + std::to_string(i) + ".txt", "source\nmore\n");
    }
    sandbox.git(app, "add -A");
    sandbox.git(app, "commit -q -m C");
    const ObjectId c = commit("HEAD");
    sandbox.git(app, "checkout -q " + from.hex());
    std::vector<std::string> paths;
    std::istringstream lines(
        sandbox.git_output(app, "diff --name-only " + from.hex() + " " + c.hex()));
    for (std::string line; std::getline(lines, line);) paths.push_back(line);
    ASSERT_EQ(paths.size(), 41u);
    ASSERT_EQ(paths[0], ".gitattributes");
    // The checkout wrote .gitattributes and five files of gen/, and was writing the sixth.
    std::string recorded = "checkout\n";
    for (const std::string& path : paths) {
        recorded += journal::write_line(commit(c.hex() + ":" + path), path);
    }
    write(".gitattributes", "*.txt text eol=crlf\n");
    for (std::size_t i = 1; i < 6; ++i) write(paths[i], "generated\r\n");
    write(paths[6], "gen");
    for (std::size_t i = 0; i < 6; ++i) recorded += "done\n";
    write("src/s7.txt", "mine\n");
    EXPECT_EQ(settle_recorded(from, c, recorded), std::vector<std::string>{"src/s7.txt"});
    EXPECT_EQ(read("src/s7.txt"), "mine\n");
    EXPECT_EQ(read("src/s0.txt"), "source\r\nmore\r\n");
    EXPECT_EQ(read(paths[6]), "generated\r\n");
    EXPECT_EQ(read("gen/g9.txt"), "generated\r\n");
    EXPECT_EQ(changed(), "src/s7.txt");
}

// Entries a checkout removes before it writes them again (a file made executable, links and files
// changing type, a link pointed elsewhere), cut off at several moments, then perhaps changed.
class SettleRemovedTest : public SettleTest {
  protected:
    void SetUp() override {
        app = sandbox.make_retyped_repository("app");
        a = commit("main");
        b = commit("next");
    }
};

TEST_F(SettleRemovedTest, AnEntryRemovedAndNotWrittenAgainIsTheCheckouts) {
    // The order the checkout writes them in (files, then links) and the order it removes them.
    const std::vector<std::string> written = {"exec.sh", "plain.txt", "to-file", "moved-link",
                                              "to-link"};
    const std::string removals =
        "removed exec.sh\nremoved moved-link\nremoved to-file\nremoved to-link\n";
    const std::map<std::string, std::string> on_b = {{"exec.sh", "file x echo new\n"},
                                                     {"plain.txt", "file - new\n"},
                                                     {"to-file", "file - a file now\n"},
                                                     {"moved-link", "link exec.sh"},
                                                     {"to-link", "link exec.sh"}};
    // What the record holds: every removal the checkout reported, none (cut before the first
    // report), or what a build that announced no links and recorded no removals wrote.
    enum class Record { Removals, NoRemovals, OldBuild };
    const struct {
        const char* name;
        Record record;
        std::size_t done;
        // What stands at paths other than B's or A's version once the cut and the user are done.
        std::vector<std::pair<std::string, std::string>> at;
        std::vector<std::string> kept;
    } cases[] = {
        {"every removal made, exec.sh at its first byte",
         Record::Removals,
         0,
         {{"exec.sh", "x "}, {"moved-link", ""}, {"to-file", ""}, {"to-link", ""}},
         {}},
        {"a link becoming a file half-written",
         Record::Removals,
         2,
         {{"exec.sh", "B"},
          {"plain.txt", "B"},
          {"to-file", "- a fi"},
          {"moved-link", ""},
          {"to-link", ""}},
         {}},
        {"a file becoming a link not made yet",
         Record::Removals,
         4,
         {{"exec.sh", "B"},
          {"plain.txt", "B"},
          {"to-file", "B"},
          {"moved-link", "B"},
          {"to-link", ""}},
         {}},
        {"cut between exec.sh's removal and its report",
         Record::NoRemovals,
         0,
         {{"exec.sh", ""}},
         {}},
        {"a record of an earlier build",
         Record::OldBuild,
         0,
         {{"exec.sh", "x "}, {"to-file", ""}},
         {}},
        {"a removed entry written since",
         Record::Removals,
         0,
         {{"exec.sh", "x "}, {"moved-link", ""}, {"to-file", "- mine\n"}, {"to-link", ""}},
         {"to-file"}},
        {"a removed file emptied without the bit the checkout gives it",
         Record::Removals,
         0,
         {{"exec.sh", "- "}, {"moved-link", ""}, {"to-file", ""}, {"to-link", ""}},
         {"exec.sh"}},
        {"an entry written whole, deleted since",
         Record::Removals,
         5,
         {{"plain.txt", ""}},
         {"plain.txt"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sandbox.git(app, "checkout -q -f main");
        std::string recorded = "checkout\n";
        for (const std::string& path : written) {
            if (c.record == Record::OldBuild && path.ends_with("link")) continue;
            recorded += journal::write_line(commit("next:" + path), path);
        }
        if (c.record == Record::Removals) recorded += removals;
        for (std::size_t i = 0; i < c.done; ++i) recorded += "done\n";
        // "" absent, "B" B's version, else a file: its executable bit ("x" or "-") and content.
        std::map<std::string, std::string> before;
        for (const auto& [path, held] : c.at) {
            if (held == "B") {
                sandbox.git(app, "checkout -q next -- " + path);
                continue;
            }
            std::filesystem::remove(app / path);
            if (held.empty()) continue;
            write(path, held.substr(2));
            if (held[0] == 'x') {
                std::filesystem::permissions(app / path, std::filesystem::perms::owner_exec,
                                             std::filesystem::perm_options::add);
            }
            before[path] = Sandbox::entry_at(app / path);
        }
        EXPECT_EQ(settle_recorded(a, b, recorded), c.kept);
        for (const std::string& path : written) {
            const bool kept = std::find(c.kept.begin(), c.kept.end(), path) != c.kept.end();
            if (!kept) {
                EXPECT_EQ(Sandbox::entry_at(app / path), on_b.at(path)) << path;
            } else if (before.contains(path)) {
                EXPECT_EQ(Sandbox::entry_at(app / path), before[path]) << path;
            } else {
                EXPECT_EQ(Sandbox::entry_at(app / path), "absent") << path;
            }
        }
    }
}

}  // namespace
}  // namespace tarvic::git
