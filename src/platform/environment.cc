// The process environment behind the Environment interface.
#include "platform/environment.h"

#include <cstdlib>

namespace tarvic::platform {

namespace {

// Looks variables up with getenv on each call, through one stateless object made on first use and
// shared by callers.
class ProcessEnvironment final : public Environment {
  public:
    std::optional<std::string> get(const std::string& name) const override {
        const char* value = std::getenv(name.c_str());
        if (value == nullptr) return std::nullopt;
        // Copied, because a later setenv may overwrite getenv's storage.
        return std::string(value);
    }
};

}  // namespace

const Environment& process_environment() {
    static const ProcessEnvironment environment;
    return environment;
}

}  // namespace tarvic::platform
