// Real repositories for the git tests, made with the git command line in a fresh directory that is
// removed afterwards.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"
#include "tests/support/temp_dir.h"

namespace tarvic::git::testing {

// Sets the file's modification time `age` before now.
inline void set_time(const std::filesystem::path& file, std::chrono::hours age) {
    std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() - age);
}

// Single quotes around the text for the shell, inner quotes escaped.
inline std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// The words of a command line made of plain words and shell_quote()d ones, or nothing when it uses
// anything else of the shell (variables, redirections, patterns...).
inline std::optional<std::vector<std::string>> plain_shell_words(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool in_word = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const char c = line[i];
        if (c == '\'') {
            const std::size_t end = line.find('\'', i + 1);
            if (end == std::string::npos) return std::nullopt;
            word.append(line, i + 1, end - i - 1);
            in_word = true;
            i = end;
        } else if (c == '\\' && i + 1 < line.size() && line[i + 1] == '\'') {
            word += '\'';
            in_word = true;
            ++i;
        } else if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(std::move(word));
            word.clear();
            in_word = false;
        } else if (std::string_view("$`\"\\|&;<>()*?[#").find(c) != std::string_view::npos ||
                   (c == '~' && !in_word)) {
            return std::nullopt;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

// `git -C DIR ARGS` (ARGS quoted for the shell) as a command. Git is started directly when ARGS
// needs no shell: the tests start it thousands of times.
inline platform::Command git_command(const std::filesystem::path& dir, const std::string& args) {
    platform::Command command;
    command.argv = {"git", "-C", dir.string()};
    if (auto plain = plain_shell_words(args)) {
        command.argv.insert(command.argv.end(), plain->begin(), plain->end());
    } else {
        command.argv = {"/bin/sh", "-c", "exec git -C " + shell_quote(dir.string()) + " " + args};
    }
    command.stdio = platform::Stdio::Null;
    return command;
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
        // Git starts no housekeeping after each commit, fetch and push: it would find nothing to
        // do in repositories this small, and each start is a process the tests wait for.
        ::setenv("GIT_CONFIG_COUNT", "2", 1);
        ::setenv("GIT_CONFIG_KEY_0", "maintenance.auto", 1);
        ::setenv("GIT_CONFIG_VALUE_0", "false", 1);
        ::setenv("GIT_CONFIG_KEY_1", "receive.autogc", 1);
        ::setenv("GIT_CONFIG_VALUE_1", "false", 1);
    }
    Sandbox(const Sandbox&) = delete;
    Sandbox& operator=(const Sandbox&) = delete;

    const std::filesystem::path& root() const { return m_root; }
    std::filesystem::path operator/(const std::string& name) const { return m_root / name; }

    // Runs `git ARGS` in `dir` (ARGS already quoted as needed); the test fails when git does,
    // unless `may_fail`.
    void git(const std::filesystem::path& dir, const std::string& args, bool may_fail = false) {
        auto child = platform::spawn(git_command(dir, args));
        const bool succeeded = child.ok() && [&] {
            auto status = child->wait();
            return status.ok() && status->success();
        }();
        if (!may_fail) {
            EXPECT_TRUE(succeeded) << "git -C " << shell_quote(dir.string()) << " " << args;
        }
    }

    // A repository at `name` on branch "main" without a commit.
    std::filesystem::path make_empty_repository(const std::string& name) {
        const std::filesystem::path dir = m_root / name;
        std::filesystem::create_directories(dir);
        git(dir, "init -q -b main");
        return dir;
    }

    // A repository at `dir` on branch "main" with one commit.
    std::filesystem::path make_repository(const std::string& name) {
        const std::filesystem::path dir = make_empty_repository(name);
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
        auto output = platform::run_output(git_command(dir, args));
        std::string out = output.ok() ? std::move(output->out) : std::string();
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

    // `clone` of the repository at `from` made with `options` ("--depth 1", "--single-branch")
    // over a file:// URL, which git clones as it clones a remote one (shallow where asked).
    std::filesystem::path clone(const std::filesystem::path& from, const std::string& dir_name,
                                const std::string& options) {
        const std::filesystem::path dir = m_root / dir_name;
        git(m_root, "clone -q " + options + " " + shell_quote("file://" + from.string()) + " " +
                        shell_quote(dir.string()));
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

    // A repository whose branch `next` changes, from `main`: exec.sh's content and executable
    // bit, to-link from a file to a link, to-file from a link to a file, moved-link's target, and
    // plain.txt's content. A checkout removes each of them but plain.txt before it writes it again.
    std::filesystem::path make_retyped_repository(const std::string& name) {
        namespace fs = std::filesystem;
        const fs::path app = make_empty_repository(name);
        write_file(app / "exec.sh", "echo old\n");
        write_file(app / "to-link", "a file\n");
        write_file(app / "plain.txt", "old\n");
        fs::create_symlink("plain.txt", app / "moved-link");
        fs::create_symlink("plain.txt", app / "to-file");
        git(app, "add -A");
        git(app, "commit -q -m A");
        git(app, "checkout -q -b next");
        write_file(app / "exec.sh", "echo new\n");
        fs::permissions(app / "exec.sh", fs::perms::owner_exec, fs::perm_options::add);
        for (const char* link : {"to-link", "moved-link", "to-file"}) fs::remove(app / link);
        fs::create_symlink("exec.sh", app / "to-link");
        fs::create_symlink("exec.sh", app / "moved-link");
        write_file(app / "to-file", "a file now\n");
        write_file(app / "plain.txt", "new\n");
        git(app, "add -A");
        git(app, "commit -q -m B");
        git(app, "checkout -q main");
        return app;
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

    // What stands at the path, for comparing working trees: "absent", "link {target}", or
    // "file {x or -} {content}", x for a file its owner may execute.
    static std::string entry_at(const std::filesystem::path& path) {
        namespace fs = std::filesystem;
        std::error_code error;
        const fs::file_status status = fs::symlink_status(path, error);
        if (error || !fs::exists(status)) return "absent";
        if (fs::is_symlink(status)) return "link " + fs::read_symlink(path).string();
        const bool executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
        return std::string("file ") + (executable ? "x " : "- ") + read_file(path);
    }

    // Copies every repository and file of `other` (a sandbox made once for a whole suite) into
    // this one, and points the copies' remotes and worktree links, which git keeps as absolute
    // paths, at the copies. Each test so starts from its own repositories, made with git once.
    void copy_from(const Sandbox& other) {
        namespace fs = std::filesystem;
        for (const auto& entry : fs::directory_iterator(other.root())) {
            fs::copy(entry.path(), m_root / entry.path().filename(),
                     fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        }
        const std::string from = other.root().string();
        const std::string to = m_root.string();
        for (const auto& entry : fs::recursive_directory_iterator(m_root)) {
            const std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() ||
                (name != "config" && name != "gitdir" && name != ".git"))
                continue;
            std::string text = read_file(entry.path());
            bool changed = false;
            for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos;
                 at += to.size()) {
                text.replace(at, from.size(), to);
                changed = true;
            }
            if (changed) write_file(entry.path(), text);
        }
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
