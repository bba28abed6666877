// The daemon's side of the device-flow sign-in: StartGitAuth and PollGitAuth, run on the asking
// connection's thread. The daemon keeps nothing between the two; the client carries the device
// code and decides when to poll.
#pragma once

#include <string_view>

#include "daemon/handler.h"
#include "daemon/response.h"

namespace tarvic::daemon {

// Registers the two sign-in requests.
void add_git_auth_handlers(RequestHandlers& handlers);

// StartGitAuth: the started flow, or the Error text.
Reply start_git_auth_flow(std::string_view provider);
// PollGitAuth: one poll of the provider, a completed sign-in read back from the keychain.
Reply poll_git_auth_flow(std::string_view provider, const std::string& device_code);

}  // namespace tarvic::daemon
