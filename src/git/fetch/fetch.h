// Fetching as git fetches: what origin sends is received into a quarantine beside the repository's
// objects (git/fetch/quarantine.h), what the new tips reach there is checked
// (git/fetch/received_check.h), and only then is it moved in and do the references move. libgit2's
// git_remote_fetch downloads and moves the references in one call, so a pack that left an object
// out, or held one that is not what its id says, would leave references naming commits the
// repository cannot read.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "git/errors.h"
#include "git/repo.h"

struct git_remote;

namespace tarvic::git {

class Quarantine;

namespace auth {
class CredentialsCallback;
}

}  // namespace tarvic::git

namespace tarvic::git::fetch {

class Fetcher {
  public:
    // A handle of its own on `repository` (a linked worktree's too), with a quarantine: the remote
    // to fetch from is looked up in `repository()`, so that the download lands there.
    static Result<Fetcher, GitError> open(const Repository& repository);
    Fetcher(Fetcher&&) noexcept;
    Fetcher& operator=(Fetcher&&) noexcept;
    ~Fetcher();

    const Repository& repository() const { return m_repository; }

    // What git_remote_fetch does with `refspecs` and default options (the references updated,
    // FETCH_HEAD written, tags followed and pruning done as the remote is configured, the reflog
    // saying "fetch {remote}"), the credentials offered and a local origin read through this
    // program's transport, with the check between the download and the references: an object
    // missing, damaged or of another type than named, or a pack that does not inflate ("the pack
    // it sent is damaged ({reason})"), ends the fetch with no reference moved and nothing kept,
    // the damage watch told under the origin's name (a local origin's folder as its damaged
    // objects name it; any other by its URL without user information). FETCH_HEAD's lock found
    // there ends it before anything is fetched (GIT_ELOCKED, "failed to lock file '{lock}' for
    // writing"). A failure of the repository's own to take what arrived (its quarantine's folder
    // or indexer could not be made, a write or the move into the pack folder failed) ends the
    // fetch with nothing kept; so does origin's references not listing after the download.
    // Returns libgit2's code.
    int fetch(git_remote* remote, const std::vector<std::string>& refspecs,
              auth::CredentialsCallback& credentials);

    // The failure of the last fetch, which returned `code`: the repository's own (Local, with
    // libgit2's or the system's text), else libgit2's error classified.
    GitRemoteError failure(int code) const;

  private:
    Fetcher(Repository repository, std::unique_ptr<Quarantine> quarantine);

    // The fetch ends here, with `text`, the repository's own failure.
    int failed_here(const std::string& text);

    Repository m_repository;
    std::unique_ptr<Quarantine> m_quarantine;
    std::optional<std::string> m_local_failure;
};

// The name messages give the origin at `url`: a local origin's folder as its damaged objects name
// it, any other origin's URL without the user information.
std::string origin_name(std::string_view url);

// `url` without the user information of its authority ("https://user:secret@host/x" is
// "https://host/x"); any other text as it is.
std::string without_user_information(std::string_view url);

// "+refs/heads/{branch}:refs/remotes/{remote}/{branch}": the branch fetched into its
// remote-tracking branch whatever fetch refspecs the remote configures, as `git pull` takes the
// branch it names (a clone made with --single-branch or --depth configures its one branch only).
std::string tracking_refspec(std::string_view remote_name, std::string_view branch);

// Fetches one branch of the named remote into its remote-tracking branch (tracking_refspec),
// offering the token through the credentials callback, as a Fetcher fetches: nothing moves to what
// did not arrive whole. A failed lookup or fetch is classified.
Result<void, GitRemoteError> fetch_branch(const Repository& repository,
                                          std::string_view remote_name, std::string_view branch,
                                          std::optional<std::string> token);

}  // namespace tarvic::git::fetch
