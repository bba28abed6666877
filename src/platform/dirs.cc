// Per-user directories from $HOME, the password database and the XDG base-directory variables.
#include "platform/dirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "platform/error.h"

namespace tarvic::platform {

namespace {

namespace fs = std::filesystem;

// $XDG_RUNTIME_DIR when it is set, absolute and this user's alone: a directory (not a symbolic
// link, whose own owner, not the folder's, decides where it leads from one moment to the next)
// owned by the effective user, which no one else may write to. A folder of another user, or one
// open to others' writes, would let them read or replace what is put there.
std::optional<fs::path> xdg_runtime_dir(const Environment& env) {
    const auto runtime = env.get("XDG_RUNTIME_DIR");
    if (!runtime || !runtime->starts_with('/')) return std::nullopt;
    struct stat info {};
    if (::lstat(runtime->c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return std::nullopt;
    }
    return fs::path(*runtime);
}

std::optional<fs::path> home_from_password_database() {
    long size_hint = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size_hint > 0 ? static_cast<std::size_t>(size_hint) : 1024);
    passwd entry{};
    passwd* found = nullptr;
    for (;;) {
        const int error = ::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found);
        if (error == ERANGE && buffer.size() < (1u << 20)) {
            buffer.resize(buffer.size() * 2);
            continue;
        }
        if (error != 0 || found == nullptr || found->pw_dir == nullptr || *found->pw_dir == '\0')
            return std::nullopt;
        return fs::path(found->pw_dir);
    }
}

// The XDG variable when it holds an absolute path (relative values are to be ignored), else the
// fallback below home.
std::optional<fs::path> xdg_dir(const Environment& env, const std::string& variable,
                                const char* fallback) {
    if (const auto value = env.get(variable)) {
        fs::path path(*value);
        if (path.is_absolute()) return path;
    }
    const auto home = home_dir(env);
    if (!home) return std::nullopt;
    return *home / fallback;
}

std::optional<fs::path> app_dir(std::optional<fs::path> base) {
    if (!base) return std::nullopt;
    return *base / APP_DIR_NAME;
}

}  // namespace

std::optional<fs::path> home_dir(const Environment& env) {
    if (const auto home = env.get("HOME"); home && !home->empty()) return fs::path(*home);
    return home_from_password_database();
}

std::optional<fs::path> data_dir(const Environment& env) {
    return xdg_dir(env, "XDG_DATA_HOME", ".local/share");
}

std::optional<fs::path> state_dir(const Environment& env) {
    return xdg_dir(env, "XDG_STATE_HOME", ".local/state");
}

std::optional<fs::path> app_data_dir(const Environment& env) { return app_dir(data_dir(env)); }

std::optional<fs::path> app_log_dir(const Environment& env) { return app_dir(state_dir(env)); }

fs::path private_runtime_dir_path(const Environment& env) {
    return xdg_runtime_dir(env).value_or("/tmp/tarvic-" + std::to_string(::geteuid()));
}

Result<fs::path, std::error_code> private_runtime_dir(const Environment& env) {
    if (auto runtime = xdg_runtime_dir(env)) return std::move(*runtime);
    const fs::path dir = private_runtime_dir_path(env);
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return err(last_error());
    struct stat info {};
    if (::lstat(dir.c_str(), &info) != 0) return err(last_error());
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid() || (info.st_mode & 077) != 0) {
        return err(errno_code(EPERM));
    }
    return dir;
}

std::error_code create_private_dirs(const fs::path& dir) {
    std::error_code ec;
    if (dir.empty() || fs::is_directory(dir, ec)) return {};
    if (dir.has_parent_path() && dir.parent_path() != dir) {
        if (auto parent_ec = create_private_dirs(dir.parent_path())) return parent_ec;
    }
    if (::mkdir(dir.c_str(), 0700) == 0 || (errno == EEXIST && fs::is_directory(dir, ec))) {
        return {};
    }
    return last_error();
}

}  // namespace tarvic::platform
