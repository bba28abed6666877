// What the git benchmarks share: their settings from the environment, and the git command line
// run as a script would run it (one process per answer, nothing read from the terminal).
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

extern char** environ;

namespace tarvic::bench {

// The value of the variable `name`; without it the benchmark names its script and exits.
inline std::string env_or_die(const char* name, const char* script) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') {
        std::cerr << name << " is not set: run " << script << "\n";
        std::exit(2);
    }
    return value;
}

// Runs `git -C REPO ARGS...` and returns its standard output; any failure aborts the run.
inline std::string run_git(const std::string& repo, const std::vector<std::string>& args) {
    std::vector<std::string> full = {"git", "-C", repo};
    full.insert(full.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : full) argv.push_back(arg.data());
    argv.push_back(nullptr);
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "git", &actions, nullptr, argv.data(), environ) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    std::string output;
    char buffer[65536];
    ssize_t n = 0;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) std::abort();
    return output;
}

}  // namespace tarvic::bench
