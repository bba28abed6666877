// The index forms git reads and libgit2 refuses are told from the file's bytes as libgit2 itself
// tells them: each form git writes on request, and each one made here, is checked against what
// libgit2 answers for the very file and against git reading it.
#include "git/diff/index_form.h"

#include <git2.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "git/handles.h"
#include "git/objects/sha1.h"
#include "git/repo.h"
#include "git/test_repo.h"

namespace tarvic::git::diff {
namespace {

using testing::Sandbox;

// The bytes before the checksum, sealed with their own.
std::string sealed(std::string body) {
    // Summed before the append, since append changes body in place and the sum must cover only
    // what comes before it.
    const auto sum = sha1(body);
    return body.append(sum.begin(), sum.end());
}

// The index with an extension added after the others.
std::string with_extension(const std::string& bytes, std::string_view name, std::string data) {
    // The old checksum is cut off first: an extension has to stand before the checksum, and
    // sealed() then makes one that covers the addition too. Bytes shorter than a checksum would
    // make the length wrap round.
    std::string body = bytes.substr(0, bytes.size() - OBJECT_ID_SIZE);
    body += name;
    // The data's size as four bytes, highest first: "data" has 4 bytes, so the shifts by 24, 16, 8
    // and 0 give 0, 0, 0, 4. Empty data gives four zero bytes and nothing after them.
    for (int k = 0; k < 4; ++k) body += static_cast<char>(data.size() >> (24 - 8 * k));
    return sealed(body + data);
}

// Overwrites the checksum where it stands, so the length and all that comes before it stay as they
// were. Needs at least OBJECT_ID_SIZE bytes.
std::string with_checksum(std::string bytes, char fill) {
    std::memset(bytes.data() + bytes.size() - OBJECT_ID_SIZE, fill, OBJECT_ID_SIZE);
    return bytes;
}

// Whether libgit2 reads the index of the repository.
bool libgit2_reads(const std::filesystem::path& dir) {
    // Opened anew at each call: a repository handle keeps the index it has loaded, and this must
    // answer for the file as it is on disk now.
    const Repository repository = std::move(repo::open(dir)).value();
    git_index* raw = nullptr;
    const int code = git_repository_index(&raw, repository.get());
    const IndexPtr index(raw);
    return code == 0;
}

struct Case {
    const char* name;
    // git's commands in a repository of files in folders, then a change to the bytes it wrote.
    std::vector<const char*> commands;
    // Empty where the index is tested just as git wrote it.
    std::function<std::string(const std::string&)> change;
    std::optional<UnreadableIndex> expected;
};

const std::vector<Case>& cases() {
    using enum UnreadableForm;
    static const std::vector<Case> all = {
        {"version 2", {}, {}, std::nullopt},
        {"version 3", {"update-index --skip-worktree z/d.txt"}, {}, std::nullopt},
        {"version 4", {"update-index --index-version 4"}, {}, std::nullopt},
        {"untracked cache", {"update-index --untracked-cache", "status"}, {}, std::nullopt},
        {"split", {"update-index --split-index"}, {}, UnreadableIndex{SplitIndex, {}}},
        {"split, version 4",
         {"update-index --index-version 4", "update-index --split-index"},
         {},
         UnreadableIndex{SplitIndex, {}}},
        {"sparse",
         {"sparse-checkout init --cone --sparse-index", "sparse-checkout set aa"},
         {},
         UnreadableIndex{SparseIndex, {}}},
        {"unknown extension",
         {},
         [](const std::string& bytes) { return with_extension(bytes, "abcd", "data"); },
         UnreadableIndex{UnknownExtension, "abcd"}},
        {"unknown extension, version 4",
         {"update-index --index-version 4"},
         [](const std::string& bytes) { return with_extension(bytes, "xy\x01z", ""); },
         UnreadableIndex{UnknownExtension, "xy\x01z"}},
        {"optional extension",
         {},
         [](const std::string& bytes) { return with_extension(bytes, "ABCD", "data"); },
         std::nullopt},
        {"zero checksum",
         {},
         [](const std::string& bytes) { return with_checksum(bytes, 0); },
         UnreadableIndex{Checksum, {}}},
        {"wrong checksum",
         {"update-index --index-version 4"},
         [](const std::string& bytes) { return with_checksum(bytes, 1); },
         UnreadableIndex{Checksum, {}}},
        // libgit2 meets the extension first.
        {"unknown extension and wrong checksum",
         {},
         [](const std::string& bytes) {
             // The extension goes in first, since with_extension seals what it returns: the other
             // way round, the wrong checksum would be replaced by a right one.
             return with_checksum(with_extension(bytes, "abcd", ""), 1);
         },
         UnreadableIndex{UnknownExtension, "abcd"}},
    };
    return all;
}

TEST(IndexForm, TellsWhatLibgit2RefusesAndGitReads) {
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // A new repository for each case, so that no form or setting of the index carries over to
        // the next.
        Sandbox sandbox;
        const auto dir = sandbox.make_repository("app");
        // One file at the root and one in each of two folders: the sparse case keeps "aa" and
        // leaves "z" outside, so there is a folder to stand as one entry.
        for (const char* file : {"a1.txt", "aa/b.txt", "z/d.txt"}) {
            Sandbox::write_file(dir / file, file);
        }
        sandbox.git(dir, "add -A");
        sandbox.git(dir, "commit -q -m files");
        // Staged but not committed, so that git has one name to print below when it can read the
        // index. A file at the root stays inside the sparse checkout.
        Sandbox::write_file(dir / "a1.txt", "staged");
        sandbox.git(dir, "add a1.txt");
        for (const char* command : c.commands) sandbox.git(dir, command);
        const auto file = dir / ".git/index";
        // After git's last write to the index: a later one would write the file afresh and lose
        // the change.
        if (c.change) Sandbox::write_file(file, c.change(Sandbox::read_file(file)));

        EXPECT_EQ(unreadable_form(Sandbox::read_file(file)), c.expected);
        EXPECT_EQ(unreadable_index_file(file), c.expected);
        // Keeps the table true to the linked libgit2: a form it comes to read, or to refuse, fails
        // here even where unreadable_form still agrees with the table.
        EXPECT_EQ(libgit2_reads(dir), !c.expected.has_value());
        // git reads every one of them but an extension it does not know either.
        const bool git_knows = !c.expected || c.expected->form != UnreadableForm::UnknownExtension;
        // Empty output stands for git refusing the index, as a1.txt is staged in each case.
        EXPECT_EQ(sandbox.git_output(dir, "diff --cached --name-only"), git_knows ? "a1.txt" : "");
    }
}

TEST(IndexForm, LeavesWhatIsNoIndexToLibgit2) {
    Sandbox sandbox;
    const auto dir = sandbox.make_repository("app");
    // Starting from a form that is told, as the assertion below makes sure, each empty answer
    // further down comes from the damage and not from a plain index.
    sandbox.git(dir, "update-index --split-index");
    const std::string split = Sandbox::read_file(dir / ".git/index");
    ASSERT_TRUE(unreadable_form(split).has_value());
    std::string other_signature = split;
    other_signature[0] = 'X';
    std::string version_5 = split;
    // The version is the big-endian number in bytes 4 to 7, so this makes it 5, one past the last
    // version stepped over.
    version_5[7] = 5;
    std::string too_many = split;
    // The low byte of the entry count in bytes 8 to 11: far more entries than so small a file has
    // room for.
    too_many[11] = 100;
    // Cut inside the extension: its size runs past the checksum.
    const std::string cut = sealed(split.substr(0, split.size() - OBJECT_ID_SIZE - 4));
    // 31 bytes are one short of a 12-byte header and a 20-byte checksum.
    for (const std::string& bytes :
         {std::string(), split.substr(0, 31), other_signature, sealed(version_5.substr(0, 52)),
          sealed(too_many.substr(0, too_many.size() - OBJECT_ID_SIZE)), cut}) {
        EXPECT_EQ(unreadable_form(bytes), std::nullopt) << bytes.size();
    }
    EXPECT_EQ(unreadable_index_file(dir / ".git/none"), std::nullopt);
}

TEST(IndexForm, NamesTheFormAndTheWayOut) {
    using enum UnreadableForm;
    // In the unknown extension's row the quote (0x27) and the newline (0x0a) come out as \x27 and
    // \x0a, so a name can neither close its quotes nor break the line.
    const struct {
        UnreadableIndex found;
        const char* text;
    } rows[] = {
        {{SplitIndex, {}},
         "Cannot sync: the index of /w uses git's split index, which this program cannot read; run "
         "`git update-index --no-split-index` (and `git config core.splitIndex false`) and try "
         "again"},
        {{SparseIndex, {}},
         "Cannot sync: the index of /w uses a sparse index, which this program cannot read; run "
         "`git sparse-checkout init --no-sparse-index` and try again"},
        {{UnknownExtension, "ab'\n"},
         "Cannot sync: the index of /w uses an extension it does not know ('ab\\x27\\x0a'), which "
         "this program cannot read; run `git read-tree HEAD` (it unstages every staged change; "
         "the files stay as they are) and try again"},
        {{Checksum, {}},
         "Cannot sync: the index of /w uses a checksum that does not match, which this program "
         "cannot read; run `git update-index --force-write-index` and try again"},
    };
    for (const auto& row : rows) {
        const std::string text = unreadable_index_text("sync", "/w", row.found);
        EXPECT_EQ(text, row.text);
        // Ties the two functions together: the message is known by its start and the phrase after
        // the form, so rewording either must keep both in step.
        EXPECT_TRUE(is_unreadable_index_text(text));
    }
    // Has the same start but not the phrase, so the start alone must not be enough.
    EXPECT_FALSE(is_unreadable_index_text("Cannot pull: you have uncommitted changes."));
}

}  // namespace
}  // namespace tarvic::git::diff
