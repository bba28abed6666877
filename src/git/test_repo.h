// Real repositories for the git tests, made with the git command line in a fresh directory that is
// removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "testing/temp_dir.h"

namespace tarvic::git::testing {

// Single quotes around the text for the shell, inner quotes escaped.
inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

class Sandbox {
  public:
    Sandbox() {
        // Git and libgit2 read no configuration of the machine or the person running the tests.
        ::setenv("HOME", m_root.c_str(), 1);
        ::setenv("GIT_CONFIG_NOSYSTEM", "1", 1);
        ::setenv("GIT_AUTHOR_NAME", "Test", 1);
        ::setenv("GIT_AUTHOR_EMAIL", "test@example.com", 1);
        ::setenv("GIT_COMMITTER_NAME", "Test", 1);
        ::setenv("GIT_COMMITTER_EMAIL", "test@example.com", 1);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path operator/(const std::string& name) const { return m_root / name; }

    // Runs `git ARGS` in `dir` (ARGS already quoted as needed); the test fails when git does,
    // unless `may_fail`.
    void git(const std::filesystem::path& dir, const std::string& args, bool may_fail = false) {
        const std::string command =
            "git -C " + shell_quote(dir.string()) + " " + args + " >/dev/null 2>&1";
        const int status = std::system(command.c_str());
        if (!may_fail) {
            EXPECT_EQ(status, 0) << command;
        }
    }

    // A repository at `dir` on branch "main" with one commit.
    std::filesystem::path make_repository(const std::string& name) {
        const std::filesystem::path dir = m_root / name;
        std::filesystem::create_directories(dir);
        git(dir, "init -q -b main");
        commit_file(dir, "README.md", "hello\n", "first");
        return dir;
    }

    void commit_file(const std::filesystem::path& dir, const std::string& file,
                     const std::string& content, const std::string& message) {
        std::ofstream(dir / file, std::ios::binary) << content;
        git(dir, "add " + shell_quote(file));
        git(dir, "commit -q -m " + shell_quote(message));
    }

  private:
    ::tarvic::testing::TempDir m_dir{"git"};
    // Canonical, so that paths the library reports compare equal to ours.
    std::filesystem::path m_root = m_dir.path();
};

}  // namespace tarvic::git::testing
