// The dev server: start-up from the project's settings, the banner, serving on the IPv4 loopback
// address until SIGINT or SIGTERM, and the graceful stop.
#pragma once

#include <signal.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvic::dev {

struct AppState;

// Blocks SIGINT and SIGTERM in the calling thread (and the threads it starts afterwards), so that
// the server takes them as stop requests; restores the old mask when it goes. Made before the
// server's thread is started.
class StopSignals {
  public:
    StopSignals();
    ~StopSignals();
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    sigset_t m_old;
};

// Finds the project, prints the banner (the logo on standard output, the rest on standard error),
// binds the port and serves until a stop signal; then prints the stop line. The failure texts are
// the start-up's ("Failed to bind to port {}: {}", ...).
Result<void, std::string> run(const std::optional<std::filesystem::path>& project_path,
                              std::uint16_t port, std::string_view logo);

// The banner below the logo, for this state and port.
std::string banner_text(const AppState& state, std::uint16_t port, std::string_view user);

}  // namespace tarvic::dev
