// Real repositories for the git tests, made with the git command line in a fresh directory that is
// removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/temp_dir.h"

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
        ::setenv("XDG_CONFIG_HOME", (m_root / ".config").c_str(), 1);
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
        write_file(dir / file, content);
        git(dir, "add " + shell_quote(file));
        git(dir, "commit -q -m " + shell_quote(message));
    }

    // What `git ARGS` in `dir` prints on standard output, without the last line feed.
    std::string git_output(const std::filesystem::path& dir, const std::string& args) {
        const std::string command =
            "git -C " + shell_quote(dir.string()) + " " + args + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n = 0;
            while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
            ::pclose(pipe);
        }
        if (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    // A bare repository at `name`, and `clone` of it checked out at `dir_name` with the remote
    // "origin" pointing at it.
    std::filesystem::path make_bare(const std::string& name) {
        const std::filesystem::path dir = m_root / name;
        std::filesystem::create_directories(dir);
        git(dir, "init -q --bare -b main");
        return dir;
    }
    std::filesystem::path clone(const std::filesystem::path& from, const std::string& dir_name) {
        const std::filesystem::path dir = m_root / dir_name;
        git(m_root, "clone -q " + shell_quote(from.string()) + " " + shell_quote(dir.string()));
        return dir;
    }

    // A repository with an origin: "{name}.git" (bare) and the clone "{name}" that pushed its
    // first commit on "main" there.
    std::filesystem::path make_repository_with_origin(const std::string& name) {
        const std::filesystem::path bare = make_bare(name + ".git");
        const std::filesystem::path dir = make_repository(name);
        git(dir, "remote add origin " + shell_quote(bare.string()));
        git(dir, "push -q -u origin main");
        return dir;
    }

    // Writes the file, making its missing parent folders.
    static void write_file(const std::filesystem::path& path, const std::string& content) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }

    static std::string read_file(const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

    // The commit id a revision names.
    std::string rev(const std::filesystem::path& dir, const std::string& revision) {
        return git_output(dir, "rev-parse " + shell_quote(revision));
    }

  private:
    ::tarvic::testing::TempDir m_dir{"git"};
    // Canonical, so that paths the library reports compare equal to ours.
    std::filesystem::path m_root = m_dir.path();
};

}  // namespace tarvic::git::testing
