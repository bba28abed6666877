// git_remote_fetch taken apart (download, disconnect, update the tips, prune), with the check and
// the move out of the quarantine put between the download and the tips.
#include "git/fetch/fetch.h"

#include <git2.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>

#include "base/stop_request.h"
#include "git/fetch/auth.h"
#include "git/fetch/local_origin.h"
#include "git/fetch/quarantine.h"
#include "git/fetch/received_check.h"
#include "git/fetch/shallow_origin.h"
#include "git/objects/damage_watch.h"

namespace tarvic::git::fetch {
namespace {

std::string url_of(git_remote* remote) {
    const char* url = git_remote_url(remote);
    return url != nullptr ? url : "";
}

// A pack that arrived and could not be indexed: its reason made the fetch's error, the watch
// told.
void name_pack_damage(git_remote* remote, const std::string& reason) {
    const std::string message = "the pack it sent is damaged (" + reason + ")";
    DamageWatch::note(origin_name(url_of(remote)), message);
    git_error_set_str(GIT_ERROR_ZLIB, message.c_str());
}

// Whether the fetch's refspec `text` takes the origin's reference `name`: a short name as git
// completes it (refs/, refs/heads/, refs/tags/, refs/remotes/).
bool takes(const std::string& text, const char* name) {
    git_refspec* raw = nullptr;
    if (git_refspec_parse(&raw, text.c_str(), 1) < 0) return false;
    const std::unique_ptr<git_refspec, void (*)(git_refspec*)> refspec(raw, git_refspec_free);
    if (git_refspec_src_matches(refspec.get(), name) == 1) return true;
    const std::string_view source = git_refspec_src(refspec.get());
    if (source.starts_with("refs/")) return false;
    const std::string_view full = name;
    for (const std::string_view prefix : {"refs/", "refs/heads/", "refs/tags/", "refs/remotes/"}) {
        if (full.size() == prefix.size() + source.size() && full.starts_with(prefix) &&
            full.ends_with(source)) {
            return true;
        }
    }
    return false;
}

// The tips the fetch may write a reference for, as libgit2's update of the tips takes them: those
// its refspecs (the remote's own where none is given) take, written whatever the repository then
// holds; and the tags, which under automatic following are written only where their object is
// held, and otherwise as a refspec or "all tags" says.
// None, with libgit2's error, where origin's references cannot be listed.
std::optional<std::vector<FetchedTip>> fetched_tips(git_remote* remote,
                                                    const std::vector<std::string>& refspecs,
                                                    git_remote_autotag_option_t tags) {
    std::vector<std::string> taken = refspecs;
    if (taken.empty()) {
        for (std::size_t i = 0; i < git_remote_refspec_count(remote); ++i) {
            const git_refspec* refspec = git_remote_get_refspec(remote, i);
            if (git_refspec_direction(refspec) == GIT_DIRECTION_FETCH) {
                taken.emplace_back(git_refspec_string(refspec));
            }
        }
    }
    if (tags == GIT_REMOTE_DOWNLOAD_TAGS_UNSPECIFIED) tags = git_remote_autotag(remote);
    const git_remote_head** heads = nullptr;
    std::size_t count = 0;
    if (git_remote_ls(&heads, &count, remote) < 0) return std::nullopt;
    std::vector<FetchedTip> tips;
    for (std::size_t i = 0; i < count; ++i) {
        const char* name = heads[i]->name;
        int valid = 0;
        // libgit2 writes no reference of a name that is none ("refs/tags/v1^{}").
        if (git_reference_name_is_valid(&valid, name) < 0 || valid == 0) continue;
        const bool tag = std::string_view(name).starts_with("refs/tags/");
        const bool followed = tag && tags == GIT_REMOTE_DOWNLOAD_TAGS_AUTO;
        if (followed || (tag && tags == GIT_REMOTE_DOWNLOAD_TAGS_ALL) ||
            std::any_of(taken.begin(), taken.end(),
                        [&](const std::string& refspec) { return takes(refspec, name); })) {
            tips.push_back({ObjectId::from(heads[i]->oid), !followed});
        }
    }
    git_error_clear();
    return tips;
}

// The download's progress on the thread that fetches: a stop asked for there ends it.
int go_on_unless_stopped(const git_indexer_progress* /*stats*/, void* /*payload*/) {
    const StopRequest* stop = StopScope::current();
    if (stop == nullptr || !stop->requested()) return 0;
    git_error_set_str(GIT_ERROR_NET, "the fetch was cancelled");
    return GIT_EUSER;
}

bool prunes(const git_fetch_options& options, const git_remote* remote) {
    return options.prune == GIT_FETCH_PRUNE ||
           (options.prune == GIT_FETCH_PRUNE_UNSPECIFIED && git_remote_prune_refs(remote) == 1);
}

}  // namespace

Result<Fetcher, GitError> Fetcher::open(const Repository& repository) {
    Repository own = TRY(repo::open(repository.git_dir()));
    std::unique_ptr<Quarantine> quarantine = TRY(Quarantine::open(own.get()));
    return Fetcher(std::move(own), std::move(quarantine));
}

Fetcher::Fetcher(Repository repository, std::unique_ptr<Quarantine> quarantine)
    : m_repository(std::move(repository)), m_quarantine(std::move(quarantine)) {}
Fetcher::Fetcher(Fetcher&&) noexcept = default;
Fetcher& Fetcher::operator=(Fetcher&&) noexcept = default;
Fetcher::~Fetcher() = default;

int Fetcher::fetch(git_remote* remote, const std::vector<std::string>& refspecs,
                   auth::CredentialsCallback& credentials) {
    git_fetch_options options;
    git_fetch_options_init(&options, GIT_FETCH_OPTIONS_VERSION);
    // libgit2 writes FETCH_HEAD after the references moved and lets a failure pass, so that the
    // lock a git command running here holds, or one a fetch cut off left, would stay unnamed for
    // ever: found first, it ends the fetch before anything arrives, as it ends git's.
    const std::filesystem::path fetch_head_lock = m_repository.git_dir() / "FETCH_HEAD.lock";
    std::error_code ignored;
    if (options.update_fetchhead &&
        std::filesystem::exists(std::filesystem::symlink_status(fetch_head_lock, ignored))) {
        const std::string text =
            "failed to lock file '" + fetch_head_lock.string() + "' for writing";
        git_error_set_str(GIT_ERROR_OS, text.c_str());
        return GIT_ELOCKED;
    }
    credentials.install(options.callbacks);
    local_origin::install_fetch_transport(options.callbacks);
    std::vector<std::string> copies = refspecs;
    std::vector<char*> listed;
    for (std::string& refspec : copies) listed.push_back(refspec.data());
    const git_strarray strings = {listed.data(), listed.size()};

    m_local_failure.reset();
    const ShallowCuts cuts;
    // A stop asked for while the download runs ends it: the indexer of what arrives reports its
    // progress as each piece arrives and while a large object is made, and hears the answer.
    if (StopScope::current() != nullptr) {
        options.callbacks.transfer_progress = &go_on_unless_stopped;
    }
    int code = git_remote_download(remote, &strings, &options);
    git_remote_disconnect(remote);
    if (code < 0) {
        // A pack that does not inflate, or that the indexer refuses (a delta whose base it
        // lacks or that does not apply, an object twice), is damage of what origin sent, not an
        // origin out of reach; a pack the repository could not write is its own failure.
        if (auto failure = m_quarantine->write_failure(); failure && failure->damage) {
            name_pack_damage(remote, failure->text);
        } else if (failure) {
            return failed_here(failure->text);
        }
        return code;
    }
    // A tip nothing arrived for is checked too: held is not yet whole.
    const auto tips = fetched_tips(remote, refspecs, options.download_tags);
    if (!tips) return GIT_ERROR;
    code = check_received(
        m_repository.get(), m_quarantine->folder(), *tips,
        [&] { return origin_name(url_of(remote)); }, cuts.commits());
    if (code < 0) return code;
    if (auto moved = m_quarantine->move_in(); !moved.ok()) {
        return failed_here(moved.error().message);
    }
    const char* name = git_remote_name(remote);
    const std::string reflog = "fetch " + (name != nullptr ? std::string(name) : url_of(remote));
    code = git_remote_update_tips(remote, &options.callbacks, options.update_fetchhead,
                                  options.download_tags, reflog.c_str());
    if (code < 0) return code;
    if (prunes(options, remote)) code = git_remote_prune(remote, &options.callbacks);
    return code;
}

int Fetcher::failed_here(const std::string& text) {
    m_local_failure = text;
    git_error_set_str(GIT_ERROR_OS, text.c_str());
    return GIT_ERROR;
}

GitRemoteError Fetcher::failure(int code) const {
    if (m_local_failure) return GitRemoteError::local(*m_local_failure);
    return errors::classify_git2_error(last_error(code));
}

std::string origin_name(std::string_view url) {
    if (!local_origin::is_local(url)) return without_user_information(url);
    return local_origin::shown_folder(url).value_or(std::string(url));
}

std::string without_user_information(std::string_view url) {
    const std::size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) return std::string(url);
    const std::size_t start = scheme + 3;
    const std::size_t end = url.find_first_of("/?#", start);
    const std::string_view authority =
        url.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    const std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return std::string(url);
    return std::string(url.substr(0, start)) + std::string(url.substr(start + at + 1));
}

std::string tracking_refspec(std::string_view remote_name, std::string_view branch) {
    std::string text = "+refs/heads/";
    text.append(branch).append(":refs/remotes/").append(remote_name).append("/").append(branch);
    return text;
}

Result<void, GitRemoteError> fetch_branch(const Repository& repository,
                                          std::string_view remote_name, std::string_view branch,
                                          std::optional<std::string> token) {
    auto fetcher = Fetcher::open(repository);
    if (!fetcher.ok()) return err(errors::classify_git2_error(fetcher.error()));
    const std::string name(remote_name);
    git_remote* raw = nullptr;
    int code = git_remote_lookup(&raw, fetcher->repository().get(), name.c_str());
    if (code < 0) return err(errors::classify_git2_error(last_error(code)));
    const RemotePtr remote(raw);
    auth::CredentialsCallback credentials(std::move(token));
    code = fetcher->fetch(remote.get(), {tracking_refspec(remote_name, branch)}, credentials);
    if (code < 0) return err(fetcher->failure(code));
    return Ok{};
}

}  // namespace tarvic::git::fetch
