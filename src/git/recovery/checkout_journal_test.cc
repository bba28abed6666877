// The record of a real checkout's writing: what it announces is what it then writes, in that
// order, a record cut short names the one file that may be half-written, and at every moment of
// a checkout that removes entries to write them again (a mode or a type that changes) the record
// tells each removed entry from one written whole.
#include "git/recovery/checkout_journal.h"

#include <fcntl.h>
#include <git2.h>
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "git/repo.h"
#include "git/test_repo.h"
#include "platform/fd.h"
#include "platform/io.h"

namespace tarvic::git {
namespace {

using testing::Sandbox;
namespace journal = checkout_journal;

class CheckoutJournalTest : public ::testing::Test {
  protected:
    void SetUp() override {
        app = sandbox.make_empty_repository("app");
        for (const char* file : {"a.txt", "b%\n.txt", "d/c.txt", "gone.txt", "same.txt"}) {
            Sandbox::write_file(app / file, std::string("old ") + file + "\n");
        }
        sandbox.git(app, "add -A");
        sandbox.git(app, "commit -q -m A");
        sandbox.git(app, "checkout -q -b next");
        for (const char* file : {"a.txt", "b%\n.txt", "d/c.txt", "z/new.txt"}) {
            Sandbox::write_file(app / file, std::string("new ") + file + "\n");
        }
        sandbox.git(app, "rm -q gone.txt");
        sandbox.git(app, "add -A");
        sandbox.git(app, "commit -q -m B");
        sandbox.git(app, "checkout -q main");
    }

    ObjectId blob(const std::string& revision) {
        return *ObjectId::from_hex(sandbox.git_output(app, "rev-parse " + shell_quote(revision)));
    }

    // Checks `next` out with a recorder appending to the record file, calling `look` (when
    // given) after each progress report, once the recorder took it; answers the record.
    std::string check_out_next(const std::function<void()>& look = {}) {
        auto repository = repo::open(app);
        EXPECT_TRUE(repository.ok());
        auto fd = platform::open_fd(sandbox / "record", O_WRONLY | O_CREAT | O_APPEND, 0644);
        EXPECT_TRUE(fd.ok());
        journal::Recorder recorder(fd->get(), app);
        git_checkout_options options;
        git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
        options.checkout_strategy = GIT_CHECKOUT_SAFE;
        recorder.install(options);
        struct Looking {
            git_checkout_progress_cb recorded;
            void* recorder;
            const std::function<void()>& look;
        } looking{options.progress_cb, options.progress_payload, look};
        if (look) {
            options.progress_cb = [](const char* path, std::size_t done, std::size_t total,
                                     void* payload) {
                auto& self = *static_cast<Looking*>(payload);
                self.recorded(path, done, total, self.recorder);
                self.look();
            };
            options.progress_payload = &looking;
        }
        git_object* tree = nullptr;
        EXPECT_EQ(git_revparse_single(&tree, repository->get(), "next^{tree}"), 0);
        EXPECT_EQ(git_checkout_tree(repository->get(), tree, &options), 0);
        git_object_free(tree);
        EXPECT_TRUE(recorder.whole());
        return *platform::read_file(sandbox / "record");
    }

    static std::string shell_quote(const std::string& text) { return testing::shell_quote(text); }

    Sandbox sandbox;
    std::filesystem::path app;
};

TEST_F(CheckoutJournalTest, TheRecordAnnouncesTheFilesInTheOrderTheyAreWritten) {
    const std::string record = check_out_next();
    const std::vector<std::string> files = {"a.txt", "b%\n.txt", "d/c.txt", "z/new.txt"};
    std::string expected = "checkout\n";
    for (const std::string& file : files) {
        expected += journal::write_line(blob("next:" + file), file);
    }
    for (std::size_t i = 0; i < files.size(); ++i) expected += "done\n";
    EXPECT_EQ(record, expected);
    EXPECT_NE(record.find("write " + blob("next:b%\n.txt").hex() + " b%25%0A.txt\n"),
              std::string::npos);
    EXPECT_TRUE(journal::partial_files(record).empty());
}

TEST_F(CheckoutJournalTest, ARecordCutShortNamesTheFileBeingWritten) {
    const std::string record = check_out_next();
    const std::size_t announced_end = record.find("done\n");
    const journal::Partial second{"b%\n.txt", blob("next:b%\n.txt")};
    const struct {
        std::string text;
        std::vector<journal::Partial> partial;
    } cases[] = {
        // Cut before the first file was written whole: that file.
        {record.substr(0, announced_end), {{"a.txt", blob("next:a.txt")}}},
        // Cut after one: the second, whatever an unfinished line after it says.
        {record.substr(0, announced_end + 5), {second}},
        {record.substr(0, announced_end + 5) + "do", {second}},
        // A later record that wrote the file whole takes it back; one that did not, does not.
        {record.substr(0, announced_end + 5) + "checkout\n" +
             journal::write_line(blob("next:b%\n.txt"), "b%\n.txt") + "done\n",
         {}},
        {record.substr(0, announced_end + 5) + "checkout\n" +
             journal::write_line(blob("next:d/c.txt"), "d/c.txt"),
         {second, {"d/c.txt", blob("next:d/c.txt")}}},
        // Lines of another text before the first record are not a record's.
        {"command sync\n" + record.substr(0, announced_end + 10),
         {{"d/c.txt", blob("next:d/c.txt")}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(journal::partial_files(c.text), c.partial) << c.text;
    }
}

// Entries libgit2 removes before it writes them again: a file made executable, links becoming
// files and files becoming links, a link pointed elsewhere; beside them a file changed in place.
class RemovedEntriesTest : public CheckoutJournalTest {
  protected:
    void SetUp() override { app = sandbox.make_retyped_repository("app"); }

    std::string at(const std::string& path) { return Sandbox::entry_at(app / path); }
};

TEST_F(RemovedEntriesTest, TheRecordTellsRemovalsFromWrites) {
    const std::vector<std::string> paths = {"exec.sh", "moved-link", "plain.txt", "to-file",
                                            "to-link"};
    std::map<std::string, std::string> final;
    // What a cut at each moment leaves: the record so far, and what stands at each path.
    std::vector<std::pair<std::string, std::map<std::string, std::string>>> moments;
    const std::string record = check_out_next([&] {
        std::map<std::string, std::string> now;
        for (const std::string& path : paths) now[path] = at(path);
        moments.emplace_back(*platform::read_file(sandbox / "record"), std::move(now));
    });
    for (const std::string& path : paths) final[path] = at(path);
    ASSERT_EQ(final["exec.sh"], "file x echo new\n");
    ASSERT_EQ(final["to-link"], "link exec.sh");

    // Files first, then links, each in the checkout's order; the removals in that order too.
    std::string expected = "checkout\n";
    for (const char* file : {"exec.sh", "plain.txt", "to-file", "moved-link", "to-link"}) {
        expected += journal::write_line(blob(std::string("next:") + file), file);
    }
    expected += "removed exec.sh\nremoved moved-link\nremoved to-file\nremoved to-link\n";
    for (std::size_t i = 0; i < paths.size(); ++i) expected += "done\n";
    EXPECT_EQ(record, expected);

    // At every moment, an entry not reported written whole is absent, as it was, or the one being
    // written; every other holds what the checkout wrote. An entry removed is recorded so.
    ASSERT_GE(moments.size(), 1 + 4 + 5u);
    for (const auto& [text, now] : moments) {
        SCOPED_TRACE(text);
        std::map<std::string, journal::Unwritten> unwritten;
        for (const auto& entry : journal::unwritten_files(text)) unwritten[entry.path] = entry;
        for (const std::string& path : paths) {
            const auto found = unwritten.find(path);
            if (found == unwritten.end()) {
                EXPECT_EQ(now.at(path), final.at(path)) << path;
            } else if (now.at(path) == "absent") {
                EXPECT_TRUE(found->second.removed) << path;
            }
            if (found != unwritten.end() && found->second.removed) {
                EXPECT_NE(now.at(path), final.at(path)) << path;
            }
        }
    }
    // Cut once every removal was reported: all five unwritten, the four removed recorded so, the
    // first file the one being written.
    const std::string removals_done = moments[4].first;
    const std::vector<journal::Unwritten> unwritten = {
        {"exec.sh", blob("next:exec.sh"), true, true},
        {"plain.txt", blob("next:plain.txt"), false, false},
        {"to-file", blob("next:to-file"), true, false},
        {"moved-link", blob("next:moved-link"), true, false},
        {"to-link", blob("next:to-link"), true, false},
    };
    EXPECT_EQ(journal::unwritten_files(removals_done), unwritten);
    const std::vector<journal::Partial> partial = {{"exec.sh", blob("next:exec.sh")}};
    EXPECT_EQ(journal::partial_files(removals_done), partial);
}

}  // namespace
}  // namespace tarvic::git
