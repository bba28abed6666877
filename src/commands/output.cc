// Parsing and naming output formats.
#include "commands/output.h"

#include "base/unicode.h"

namespace tarvic::commands {

// Matches a typed word against the three format names and names a format again; the match runs on
// a lower-cased copy, so "JsOn" gives Json, while the error is built from the untouched argument.
Result<OutputFormat, std::string> OutputFormat::from_str(std::string_view text) {
    const std::string lower = unicode::to_lower(text);
    if (lower == "human") return OutputFormat(Human);
    if (lower == "json") return OutputFormat(Json);
    if (lower == "raw") return OutputFormat(Raw);
    return err("Invalid output format '" + std::string(text) +
               "'. Expected 'human', 'json', or 'raw'.");
}

std::string_view OutputFormat::as_str() const {
    switch (m_value) {
        case Human:
            return "human";
        case Json:
            return "json";
        case Raw:
            return "raw";
    }
    // Reached only if m_value holds none of the three enumerators, since every case above returns.
    return "human";
}

}  // namespace tarvic::commands
