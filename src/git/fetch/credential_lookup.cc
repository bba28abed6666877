// The lookup order of a command's token: origin's host, then the daemon.
#include "git/fetch/credential_lookup.h"

#include <ostream>

#include "git/fetch/remote.h"

namespace tarvic::git::credential_lookup {

// Turns a repository path into a token or nothing: the path gives a provider host, the host goes
// to the daemon source, and a failure there becomes one warning line and an empty answer, which
// differs from "no token" only by what `warnings` received.
std::optional<std::string> get_credential(const std::filesystem::path& repo_path,
                                          const DaemonCredentialSource& daemon,
                                          std::ostream& warnings) {
    const auto host = remote::provider_host_for_repo(repo_path);
    if (!host) return std::nullopt;
    // Calling an empty std::function would throw, so an empty source becomes a Connect failure and
    // takes the same warning path.
    auto answer = daemon ? daemon(*host)
                         : Result<std::optional<std::string>, DaemonFailure>(err(DaemonFailure{
                               DaemonFailure::Step::Connect, std::string(NOT_CONNECTED)}));
    if (answer.ok()) return std::move(answer).value();
    const DaemonFailure& failure = answer.error();
    if (failure.step == DaemonFailure::Step::Connect) {
        warnings << "Warning: could not connect to daemon: " << failure.message << "\n";
    } else {
        warnings << "Warning: failed to get credential for " << *host
                 << " from daemon: " << failure.message << "\n";
    }
    warnings.flush();
    return std::nullopt;
}

}  // namespace tarvic::git::credential_lookup
