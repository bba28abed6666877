// The record of a real checkout's writing: what it announces is what it then writes, in that
// order, and a record cut short names the one file that may be half-written.
#include "git/checkout_journal.h"

#include <fcntl.h>
#include <git2.h>
#include <gtest/gtest.h>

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

    // Checks `next` out with a recorder appending to the record file; answers the record.
    std::string check_out_next() {
        auto repository = repo::open(app);
        EXPECT_TRUE(repository.ok());
        auto fd = platform::open_fd(sandbox / "record", O_WRONLY | O_CREAT | O_APPEND, 0644);
        EXPECT_TRUE(fd.ok());
        journal::Recorder recorder(fd->get());
        git_checkout_options options;
        git_checkout_options_init(&options, GIT_CHECKOUT_OPTIONS_VERSION);
        options.checkout_strategy = GIT_CHECKOUT_SAFE;
        recorder.install(options);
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

}  // namespace
}  // namespace tarvic::git
