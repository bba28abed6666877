// What the routes of the main body receive and what they end in.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <variant>

#include "base/result.h"
#include "cli/error.h"
#include "cli/output.h"

namespace tarvic::cli {

class Runtime;

// The global options, handed to every route unchanged, and the runtime that asynchronous routes
// run on.
struct RouteContext {
    OutputFormat output = OutputFormat::Human;
    const std::optional<std::filesystem::path>& project;
    bool non_interactive = false;
    Runtime& runtime;
};

// A command that parses but whose handler is not part of this build yet.
struct NotAvailable {
    std::string command;  // "artifact get"
};

// The failure of a route: a CliError, or a command that is not available yet.
class RouteError {
  public:
    RouteError(CliError error) : m_error(std::move(error)) {}
    RouteError(NotAvailable missing) : m_error(std::move(missing)) {}

    bool is_cancelled() const;
    // The CliError's message, or "{command} is not available yet".
    std::string message() const;

  private:
    std::variant<CliError, NotAvailable> m_error;
};

using RouteResult = Result<void, RouteError>;

// A route's failure for a command whose handler is not built yet.
inline RouteResult not_available(std::string command) {
    return err(RouteError(NotAvailable{std::move(command)}));
}

}  // namespace tarvic::cli
