// Messages of route failures.
#include "cli/route.h"

namespace tarvic::cli {

bool RouteError::is_cancelled() const {
    const CliError* error = std::get_if<CliError>(&m_error);
    return error != nullptr && error->kind() == CliError::Kind::Cancelled;
}

std::string RouteError::message() const {
    if (const CliError* error = std::get_if<CliError>(&m_error)) return error->message();
    if (const Refusal* refusal = std::get_if<Refusal>(&m_error)) return refusal->message;
    return std::get<NotAvailable>(m_error).command + " is not available yet";
}

}  // namespace tarvic::cli
