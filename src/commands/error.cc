// Message texts of CliError.
#include "commands/error.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace tarvic::commands {

// Builds command errors and works out their message text. An error stores its kind and payload,
// and message() puts the payload into the kind's wording when asked. Once followed_by has stored
// an extended text, message() returns that instead. A JSON error keeps both the dumped text, as
// its payload, and the value itself, which copies of the error share read-only.
CliError CliError::json(const nlohmann::json& value) {
    CliError error(Kind::Json, json::dump(value));
    error.m_json = std::make_shared<const nlohmann::json>(value);
    return error;
}

// Works on a copy, so this error stays as it was. It builds on message(), so repeated calls add
// one sentence after another.
CliError CliError::followed_by(std::string sentence) const {
    CliError error = *this;
    error.m_extended = message();
    // Avoids a double period: "Parse error: p" gains one before the sentence, while a text that
    // already ends in one does not.
    if (!error.m_extended.ends_with('.')) error.m_extended += '.';
    error.m_extended += ' ' + sentence;
    return error;
}

std::string CliError::message() const {
    if (!m_extended.empty()) return m_extended;
    const std::string& p = m_payload;
    // Without a default label, compilers that warn about unhandled enumerators can point out a
    // kind that has no text here.
    switch (m_kind) {
        case Kind::Json:
            return p;
        case Kind::ProjectNotFound:
            return "No Tarvic project found. No project in the Tarvic database is linked to the "
                   "current directory or any parent.";
        case Kind::ArtifactNotFound:
            return "Artifact '" + p + "' not found. Check the ID and try again.";
        case Kind::InvalidField:
            return "Invalid field: " + p;
        case Kind::Io:
            return "I/O error: " + p;
        case Kind::Parse:
            return "Parse error: " + p;
        case Kind::Database:
            return "Database error: " + p;
        case Kind::Cancelled:
            return "";
        case Kind::Edit:
            return "Edit error: " + p;
        case Kind::TemplateNotFound:
            return "Template '" + p + "' not found. Check the name and try again.";
        case Kind::TemplateInUse:
            return "Template in use: " + p;
        case Kind::TemplateAlreadyExists:
            return "Template '" + p + "' already exists. Use 'template update' to modify it.";
        case Kind::ActionNotFound:
            return "Action '" + p + "' not found. Check the name and try again.";
        case Kind::ActionAlreadyExists:
            return "Action '" + p + "' already exists. Use 'action update' to modify it.";
        case Kind::PipelineNotFound:
            return "Pipeline '" + p + "' not found. Check the id and try again.";
        case Kind::PipelineAlreadyExists:
            return "Pipeline '" + p + "' already exists. Use 'pipeline update' to modify it.";
        case Kind::Daemon:
            return "Daemon error: " + p;
        case Kind::EditorFailed:
            return "Editor exited with status " + p + "; nothing was saved.";
    }
    // Reached only by a value outside the listed kinds, as each case returns.
    return p;
}

}  // namespace tarvic::commands
