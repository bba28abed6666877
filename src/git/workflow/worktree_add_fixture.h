// The repository that the tests of adding a worktree share: four files on "main", the branch of
// the worktree they add, and the states an add cut off leaves.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "git/recovery/add_record.h"
#include "git/recovery/checkout_journal.h"
#include "git/repo.h"
#include "git/test_repo.h"
#include "git/workflow/worktree.h"

namespace tarvic::git::testing {

namespace fs = std::filesystem;

inline constexpr const char* ADDED_ID = "TRV-abc123";
inline constexpr const char* ADDED_BRANCH = "artifact/TRV-abc123";

class WorktreeAddTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = sandbox.make_repository("app");
        for (const char* name : {"a.txt", "src/b.txt", "src/deep/c.txt", "z.txt"}) {
            sandbox.commit_file(root, name, std::string(name) + " on main\n", name);
        }
        fs::create_directories(root / ".worktrees");
        folder = folder_of(ADDED_ID);
        entry = entry_of(ADDED_ID);
        sandbox.git(root, std::string("branch ") + ADDED_BRANCH);
    }

    fs::path folder_of(const std::string& id) { return root / ".worktrees" / id; }
    fs::path entry_of(const std::string& id) { return root / ".git" / "worktrees" / id; }

    // The worktree of `id` added on its branch "artifact/{id}", made first when missing.
    Result<std::vector<std::string>, GitRemoteError> add(const std::string& id = ADDED_ID) {
        const std::string branch = "artifact/" + id;
        sandbox.git(root, "branch -q " + branch, true);
        return worktree::add_worktree(*repo::open(root), id, branch, folder_of(id));
    }
    Result<std::optional<fs::path>, GitRemoteError> find() {
        return worktree::find_existing_worktree(*repo::open(root), ADDED_ID);
    }

    // The worktree as an add cut off during its checkout leaves it: locked "initializing" by a
    // process that is gone, its index not yet written, some files not yet there.
    void make_unfinished() {
        sandbox.git(root, std::string("worktree add -q --lock --reason initializing ") +
                              folder.string() + " " + ADDED_BRANCH);
        fs::remove(entry / "index");
        fs::remove(folder / "src" / "deep" / "c.txt");
        fs::remove(folder / "z.txt");
    }

    // The worktree as an add cut off while its checkout wrote `partial` leaves it: the files
    // before it whole, `partial` holding `held`, none after it, no index; its record names every
    // file and those before `partial` as written. Answers the record.
    std::string cut_off_at(const std::string& partial, const std::string& held) {
        sandbox.git(root, std::string("worktree add -q --lock --reason initializing ") +
                              folder.string() + " " + ADDED_BRANCH);
        fs::remove(entry / "index");
        std::string record = "checkout\n";
        std::string done;
        bool reached = false;
        std::istringstream files(sandbox.git_output(root, "ls-tree -r --name-only main"));
        for (std::string file; std::getline(files, file);) {
            record += checkout_journal::write_line(
                *ObjectId::from_hex(sandbox.rev(root, "main:" + file)), file);
            if (file == partial) {
                reached = true;
                Sandbox::write_file(folder / file, held);
            } else if (reached) {
                fs::remove(folder / file);
            } else {
                done += "done\n";
            }
        }
        Sandbox::write_file(add_record::path_in(entry), record + done);
        return record + done;
    }

    // The contents of the tree's files in the worktree, one "path: content" line each, the
    // repository's first file (README.md) aside.
    std::string contents() {
        std::string text;
        std::istringstream files(sandbox.git_output(root, "ls-tree -r --name-only main"));
        for (std::string file; std::getline(files, file);) {
            if (file == "README.md") continue;
            text += file + ": " +
                    (fs::exists(folder / file) ? Sandbox::read_file(folder / file)
                                               : std::string("(none)\n"));
        }
        return text;
    }

    // The loose object file of the blob at `path` on main.
    fs::path blob_file(const std::string& path) {
        const std::string id = sandbox.rev(root, "main:" + path);
        return root / ".git" / "objects" / id.substr(0, 2) / id.substr(2);
    }

    Sandbox sandbox;
    fs::path root;
    fs::path folder;
    fs::path entry;
};

}  // namespace tarvic::git::testing
