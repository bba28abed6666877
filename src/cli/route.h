// What the routes of the main body receive and what they end in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "commands/error.h"
#include "commands/output.h"

namespace tarvic::platform {
class LazyRuntime;
class Runtime;
}  // namespace tarvic::platform
namespace tarvic::commands {
class Connection;
}

namespace tarvic::cli {

// The global options, handed to every route unchanged, the runtime that asynchronous routes run
// on, built when the first of them asks for it, and the command's connection to the per-user
// database, opened at its first use.
struct RouteContext {
    commands::OutputFormat output = commands::OutputFormat::Human;
    const std::optional<std::filesystem::path>& project;
    bool non_interactive = false;
    platform::LazyRuntime& runtime;
    commands::Connection& database;
};

// The context's runtime, built now if no route asked for it before; a failure to build it is a
// fatal stop with "Failed building the Runtime: {}".
platform::Runtime& runtime_of(const RouteContext& context);

// A command that parses but whose handler is not part of this build yet.
struct NotAvailable {
    std::string command;  // "artifact get"
};

// A refusal of the command line itself, outside the handlers' error kinds (a question that cannot
// be asked without a terminal); shown as "Error: {message}".
struct Refusal {
    std::string message;
};

// The failure of a route: a CliError, a command that is not available yet, or a refusal.
class RouteError {
  public:
    RouteError(commands::CliError error) : m_error(std::move(error)) {}
    RouteError(NotAvailable missing) : m_error(std::move(missing)) {}
    RouteError(Refusal refusal) : m_error(std::move(refusal)) {}

    bool is_cancelled() const;
    // The CliError's message, "{command} is not available yet", or the refusal's message.
    std::string message() const;

  private:
    std::variant<commands::CliError, NotAvailable, Refusal> m_error;
};

using RouteResult = Result<void, RouteError>;

// A route's failure for a command whose handler is not built yet.
inline RouteResult not_available(std::string command) {
    return err(RouteError(NotAvailable{std::move(command)}));
}

}  // namespace tarvic::cli
