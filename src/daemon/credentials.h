// The daemon's side of git credentials: the three requests through which command processes read,
// store and delete the token of a host (the keychain and GITHUB_TOKEN stay in the daemon), and
// the client side that the git commands use to ask for a token.
#pragma once

#include "daemon/handler.h"
#include "git/fetch/credential_lookup.h"

namespace tarvic::daemon {

// Registers GetGitCredential, StoreGitCredential and DeleteGitCredential. A failure of the
// keychain is an Error answer; the connection stays open.
void add_credential_handlers(RequestHandlers& handlers);

// Asks the daemon (started when nothing answers) for a host's token, one connection per call.
git::credential_lookup::DaemonCredentialSource daemon_credential_source();

}  // namespace tarvic::daemon
