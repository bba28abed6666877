// The sign-in handlers' daemon connection on the daemon client.
#pragma once

#include "commands/git_auth.h"

namespace tarvic::cli {

// Connects with DaemonClient::connect (starting a daemon when none answers).
commands::git_auth::AuthDaemonConnector auth_daemon_connector();

}  // namespace tarvic::cli
