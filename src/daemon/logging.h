// The daemon's log: the logging facade's records written to daemon.log (and to standard output in
// the foreground), one line each.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/log.h"
#include "base/result.h"

namespace tarvic::daemon::server {

// The level a log filter names ("trace", "debug", "info", "warn" or "warning", "error"; any
// case); none for anything else.
std::optional<log::Level> parse_log_filter(std::string_view filter);

// Installs the daemon's sink: daemon.log (created with mode 0600, appended to, never rotated)
// and, with `foreground`, standard output, coloured unless NO_COLOR is set and not empty. The
// level comes from SPDLOG_LEVEL, else info. Fails with the text of the log file's I/O error.
Result<void, std::string> setup_logging(bool foreground);

}  // namespace tarvic::daemon::server
