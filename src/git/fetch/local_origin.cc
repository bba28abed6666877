// Which origins are local, the transport a fetch gets for its origin, and the reads a push to a
// local origin is preceded by.
#include "git/fetch/local_origin.h"

#include <git2.h>
#include <git2/sys/transport.h>

#include <array>
#include <filesystem>
#include <memory>

#include "base/percent.h"
#include "git/fetch/checked_packs.h"
#include "git/fetch/local_transport.h"
#include "git/fetch/shallow_origin.h"
#include "git/handles.h"
#include "git/objects/loose_backend.h"
#include "git/repo.h"

namespace tarvic::git::local_origin {
namespace {

constexpr std::string_view FILE_PREFIX = "file://";
// The URL forms libgit2's network transports take, which it matches ignoring case.
constexpr std::array<std::string_view, 6> NETWORK_PREFIXES = {"git://", "http://",    "https://",
                                                              "ssh://", "ssh+git://", "git+ssh://"};

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        const char c = text[i] >= 'A' && text[i] <= 'Z' ? static_cast<char>(text[i] + 32) : text[i];
        if (c != prefix[i]) return false;
    }
    return true;
}

int choose_transport(git_transport** out, git_remote* owner, void* /*payload*/) {
    const char* url = git_remote_url(owner);
    if (url != nullptr && is_local(url)) return make_local_transport(out, owner);
    if (url != nullptr &&
        (starts_with_ignoring_case(url, "http://") || starts_with_ignoring_case(url, "https://"))) {
        return make_http_transport(out, owner);
    }
    return git_transport_new(out, owner, url);
}

Result<void, GitRemoteError> failed_as_pushed(int code) {
    return err(errors::classify_git2_error(last_error(code)));
}

// The header of `tip` read in `origin` where the origin holds it: the push names it in a
// reference there, which libgit2 checks by reading that header.
int read_tip_header(git_repository* origin, const ObjectId& tip) {
    git_odb* raw = nullptr;
    const int code = git_repository_odb(&raw, origin);
    if (code < 0) return code;
    const std::unique_ptr<git_odb, void (*)(git_odb*)> odb(raw, git_odb_free);
    git_oid id;
    tip.to(id);
    if (git_odb_exists(odb.get(), &id) != 1) return 0;
    std::size_t size = 0;
    git_object_t type = GIT_OBJECT_INVALID;
    return git_odb_read_header(&size, &type, odb.get(), &id);
}

}  // namespace

bool is_local(std::string_view url) {
    if (starts_with_ignoring_case(url, FILE_PREFIX)) return true;
    for (const std::string_view prefix : NETWORK_PREFIXES) {
        if (starts_with_ignoring_case(url, prefix)) return false;
    }
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::path(url), error);
}

std::optional<std::string> folder_of(std::string_view url) {
    std::string_view path = url;
    for (const std::string_view prefix : {"file://", "file://localhost"}) {
        if (url.starts_with(prefix) && url.substr(prefix.size()).starts_with('/')) {
            path = url.substr(prefix.size());
        }
    }
    if (path.size() == url.size()) return std::string(url);
    if (path.size() < 2 || path[1] == '/') return std::nullopt;
    return percent_decoded_bytes(path);
}

std::optional<std::string> shown_folder(std::string_view url) {
    if (!is_local(url)) return std::nullopt;
    const auto folder = folder_of(url);
    if (!folder) return std::nullopt;
    git_repository* raw = nullptr;
    if (git_repository_open_ext(&raw, folder->c_str(), GIT_REPOSITORY_OPEN_NO_SEARCH, nullptr) <
        0) {
        return *folder;
    }
    const RepositoryPtr origin(raw);
    return damage_name(origin.get());
}

void install_fetch_transport(git_remote_callbacks& callbacks) {
    callbacks.transport = &choose_transport;
}

Result<void, GitRemoteError> check_push(const Repository& repository, std::string_view remote_name,
                                        std::string_view branch) {
    const std::string name(remote_name);
    git_remote* remote_raw = nullptr;
    if (git_remote_lookup(&remote_raw, repository.get(), name.c_str()) < 0) return Ok{};
    const RemotePtr remote(remote_raw);
    const char* url = git_remote_pushurl(remote.get());
    if (url == nullptr) url = git_remote_url(remote.get());
    if (url == nullptr || !is_local(url)) return Ok{};
    const auto folder = folder_of(url);
    if (!folder) return Ok{};
    git_repository* origin_raw = nullptr;
    // Read as libgit2's push reads it, through the checked packs put in below.
    if (open_repository_handle(&origin_raw, *folder, GIT_REPOSITORY_OPEN_NO_SEARCH,
                               ShallowCommits::AsStored) < 0) {
        return Ok{};
    }
    const RepositoryPtr origin(origin_raw);
    if (const int code = install_checked_packs(origin.get()); code < 0) {
        return failed_as_pushed(code);
    }
    if (const int code = read_references_as_listed(origin.get()); code < 0) {
        return failed_as_pushed(code);
    }
    auto tip = repo::resolve_commit(repository, "refs/heads/" + std::string(branch));
    if (!tip.ok()) return Ok{};
    if (const int code = read_tip_header(origin.get(), *tip); code < 0) {
        return failed_as_pushed(code);
    }
    return Ok{};
}

}  // namespace tarvic::git::local_origin
