// Messages of route failures, and the runtime on demand.
#include "cli/route.h"

#include "cli/exit.h"
#include "platform/runtime.h"

namespace tarvic::cli {

// Gives routes the shared runtime, ending the program when it cannot be built, and turns a
// RouteError into text or a cancelled flag by asking which alternative its variant holds.
platform::Runtime& runtime_of(const RouteContext& context) {
    auto runtime = context.runtime.get();
    if (!runtime.ok()) fatal("Failed building the Runtime: " + runtime.error());
    return **runtime;
}

bool RouteError::is_cancelled() const {
    const commands::CliError* error = std::get_if<commands::CliError>(&m_error);
    return error != nullptr && error->kind() == commands::CliError::Kind::Cancelled;
}

std::string RouteError::message() const {
    if (const commands::CliError* error = std::get_if<commands::CliError>(&m_error))
        return error->message();
    if (const Refusal* refusal = std::get_if<Refusal>(&m_error)) return refusal->message;
    // NotAvailable is what remains here; a fourth alternative without its own test above would
    // make std::get throw.
    return std::get<NotAvailable>(m_error).command + " is not available yet";
}

}  // namespace tarvic::cli
