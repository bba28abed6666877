// Index files whose checksum is right but whose entries git would not write (stat data or modes
// changed and the checksum made again, an object id that no object has): the changed-file list
// read through the index file gives what libgit2 alone gives for the same repository.
#include <git2.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "git/diff/changed_files.h"
#include "git/diff/workdir_diff.h"
#include "git/handles.h"
#include "git/repo.h"
#include "git/sha1.h"
#include "git/test_repo.h"

namespace tarvic::git::diff {
namespace {

using testing::Sandbox;

std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_bytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Writes the index again with the entry of `path` changed by `change` (given the entry's first
// byte), ending in the checksum of what it now holds.
void change_entry(const std::filesystem::path& dir, const std::string& path,
                  const std::function<void(char*)>& change) {
    const std::filesystem::path file = dir / ".git/index";
    std::string bytes = read_bytes(file);
    // The fixed part of an entry (62 bytes) comes right before its path.
    const std::size_t name = bytes.find(std::string(path) + '\0', 12);
    ASSERT_NE(name, std::string::npos);
    change(bytes.data() + name - 62);
    const auto sum = sha1(std::string_view(bytes).substr(0, bytes.size() - OBJECT_ID_SIZE));
    bytes.replace(bytes.size() - OBJECT_ID_SIZE, OBJECT_ID_SIZE,
                  std::string(sum.begin(), sum.end()));
    write_bytes(file, bytes);
}

std::uint32_t field(const char* at) {
    const auto* b = reinterpret_cast<const unsigned char*>(at);
    return std::uint32_t{b[0]} << 24 | std::uint32_t{b[1]} << 16 | std::uint32_t{b[2]} << 8 | b[3];
}

void set_field(char* at, std::uint32_t value) {
    for (int k = 0; k < 4; ++k) at[k] = static_cast<char>(value >> (24 - 8 * k));
}

// The stat field at `offset` of the entry, one more than it was.
std::function<void(char*)> bumped(std::size_t offset) {
    return [offset](char* entry) { set_field(entry + offset, field(entry + offset) + 1); };
}

std::function<void(char*)> mode(std::uint32_t value) {
    return [value](char* entry) { set_field(entry + 24, value); };
}

// "additions<TAB>deletions<TAB>path" for each file of the changed-file list against HEAD.
std::string ours(const std::filesystem::path& dir) {
    auto files = changed_files::get_changed_files(
        dir, {DiffTarget::of_revision("HEAD"), DiffTarget::working_tree(), false});
    if (!files.ok()) return "error";
    std::string out;
    for (const ChangedFile& file : *files) {
        out += std::to_string(file.additions) + "\t" + std::to_string(file.deletions) + "\t" +
               file.path + "\n";
    }
    return out;
}

// The same lines made by libgit2 alone: its diff of HEAD's tree with the working directory
// through the index, and each delta's patch.
std::string libgit2s(const std::filesystem::path& dir) {
    auto opened = repo::open(dir);
    if (!opened.ok()) return "error";
    git_object* tree = nullptr;
    if (git_revparse_single(&tree, opened->get(), "HEAD^{tree}") < 0) return "error";
    const ObjectPtr held_tree(tree);
    git_diff_options options;
    git_diff_options_init(&options, GIT_DIFF_OPTIONS_VERSION);
    options.flags = workdir_flags();
    git_diff* raw = nullptr;
    if (git_diff_tree_to_workdir_with_index(&raw, opened->get(), reinterpret_cast<git_tree*>(tree),
                                            &options) < 0) {
        return "error";
    }
    const DiffPtr diff(raw);
    if (git_diff_find_similar(diff.get(), nullptr) < 0) return "error";
    std::string out;
    for (std::size_t i = 0; i < git_diff_num_deltas(diff.get()); ++i) {
        git_patch* patch = nullptr;
        if (git_patch_from_diff(&patch, diff.get(), i) < 0) return "error";
        std::size_t additions = 0;
        std::size_t deletions = 0;
        git_patch_line_stats(nullptr, &additions, &deletions, patch);
        git_patch_free(patch);
        out += std::to_string(additions) + "\t" + std::to_string(deletions) + "\t" +
               git_diff_get_delta(diff.get(), i)->new_file.path + "\n";
    }
    return out;
}

void set_time(const std::filesystem::path& file, std::chrono::hours age) {
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
}

TEST(IndexEntriesComparison, EntriesGitDoesNotWriteGiveLibgit2sAnswer) {
    const std::chrono::hours year(24 * 365);
    const struct Change {
        const char* name;
        std::function<void(char*)> change;
    } changes[] = {
        {"change time", bumped(0)},
        {"change time's nanoseconds", bumped(4)},
        {"modification time", bumped(8)},
        {"modification time's nanoseconds", bumped(12)},
        {"device", bumped(16)},
        {"inode", bumped(20)},
        {"user", bumped(28)},
        {"group", bumped(32)},
        {"size", bumped(36)},
        {"executable mode", mode(0100755)},
        {"group-writable mode", mode(0100664)},
        {"link mode", mode(0120000)},
        {"an id no object has", [](char* entry) { entry[40] = static_cast<char>(~entry[40]); }},
    };
    for (const bool edited : {false, true}) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(c.name) + (edited ? ", file edited" : ", file as committed"));
            Sandbox sandbox;
            const auto dir = sandbox.make_repository("app");
            std::filesystem::create_directories(dir / "sub");
            for (const auto& [file, text] :
                 {std::pair{"a.txt", "1\n2\n3\n"}, {"b.txt", "b\n"}, {"sub/c.txt", "c\nc\n"}}) {
                sandbox.commit_file(dir, file, text, std::string("add ") + file);
            }
            for (const char* file : {"README.md", "a.txt", "b.txt", "sub/c.txt"}) {
                set_time(dir / file, year);
            }
            sandbox.git(dir, "update-index --refresh");
            change_entry(dir, "a.txt", c.change);
            if (edited) {
                Sandbox::write_file(dir / "a.txt", "1\nX\n3\n4\n");
                set_time(dir / "a.txt", year / 2);
            }
            EXPECT_EQ(ours(dir), libgit2s(dir));
        }
    }
}

}  // namespace
}  // namespace tarvic::git::diff
