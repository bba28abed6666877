// The handlers' error, the comment store per request, and the git user name.
#include "dev/state.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "base/json.h"
#include "base/utf8.h"
#include "commands/context.h"
#include "platform/fd.h"
#include "platform/io.h"

extern char** environ;

namespace tarvic::dev {
namespace {

// The standard output of `git config user.name` run in `dir`, or none when git cannot run.
std::optional<std::string> git_config_user_name(const std::filesystem::path& dir) {
    auto pipe = platform::make_pipe();
    if (!pipe.ok()) return std::nullopt;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe->write.get(), STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    char git[] = "git", config[] = "config", key[] = "user.name";
    char* argv[] = {git, config, key, nullptr};
    // The server's threads block their stop signals; git starts with none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    const int spawned = ::posix_spawnp(&pid, "git", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    pipe->write.reset();
    std::optional<std::string> out;
    if (spawned == 0) {
        auto text = platform::read_all(pipe->read.get());
        if (text.ok()) out = std::move(text).value();
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        // A child that could not enter the directory or run git exits 127.
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) out.reset();
    }
    return out;
}

std::string trim(std::string_view text) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!text.empty() && space(text.front())) text.remove_prefix(1);
    while (!text.empty() && space(text.back())) text.remove_suffix(1);
    return std::string(text);
}

}  // namespace

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    return out;
}

Response json_response(int status, std::string body) {
    return Response{status, "application/json", std::move(body)};
}

Response text_response(int status, std::string text) {
    return Response{status, "text/plain; charset=utf-8", std::move(text)};
}

Response error_response(int status, std::string_view message) {
    json::ObjectWriter w;
    w.text("error", message);
    return json_response(status, w.finish());
}

AppError AppError::from_text(std::string text) {
    if (text.find("not found") != std::string::npos || text.find("NotFound") != std::string::npos) {
        return not_found(std::move(text));
    }
    return internal(std::move(text));
}

int AppError::status() const {
    switch (m_kind) {
        case Kind::BadRequest:
            return 400;
        case Kind::NotFound:
            return 404;
        case Kind::Internal:
            return 500;
    }
    return 500;
}

Result<db::DbCommentProvider, AppError> AppState::comment_provider() const {
    return TRY_MAP(commands::load_comment_provider(project_path),
                   [](const commands::CliError& e) { return AppError::internal(e.message()); });
}

std::string AppState::git_user() const {
    const std::optional<std::string> out = git_config_user_name(code_root);
    if (!out || !utf8::is_valid(*out)) return "unknown";
    return trim(*out);
}

}  // namespace tarvic::dev
