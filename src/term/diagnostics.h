// Where the emulator's diagnostics go: a sink the owning role installs; silent until it does.
#pragma once

#include <string_view>

namespace tarvic::term::diag {

enum class Level { Trace, Error };

class Sink {
  public:
    virtual ~Sink() = default;
    // `message` is one of the fixed texts; `detail` carries the fields as "key=value" pairs.
    virtual void log(Level level, std::string_view message, std::string_view detail) = 0;
};

// Installs the process-wide sink (nullptr silences); returns the previous one.
Sink* set_sink(Sink* sink);

void trace(std::string_view message, std::string_view detail = {});
void error(std::string_view message, std::string_view detail = {});

// Whether a sink is installed, so callers skip formatting the detail when nobody listens.
bool enabled();

}  // namespace tarvic::term::diag
