// Messages of route failures.
#include "cli/route.h"

namespace tarvic::cli {

bool RouteError::is_cancelled() const {
    const commands::CliError* error = std::get_if<commands::CliError>(&m_error);
    return error != nullptr && error->kind() == commands::CliError::Kind::Cancelled;
}

std::string RouteError::message() const {
    if (const commands::CliError* error = std::get_if<commands::CliError>(&m_error))
        return error->message();
    if (const Refusal* refusal = std::get_if<Refusal>(&m_error)) return refusal->message;
    return std::get<NotAvailable>(m_error).command + " is not available yet";
}

}  // namespace tarvic::cli
