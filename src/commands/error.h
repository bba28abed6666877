// CliError: the error of every command handler, one of a fixed, ordered set of kinds, each with
// its own message text.
#pragma once

#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <utility>

#include "base/result.h"

namespace tarvic::commands {

class CliError {
  public:
    // The order is fixed: other front ends map the kinds one to one.
    enum class Kind {
        Json,
        ProjectNotFound,
        ArtifactNotFound,
        InvalidField,
        Io,
        Parse,
        Database,
        Cancelled,
        Edit,
        TemplateNotFound,
        TemplateInUse,
        TemplateAlreadyExists,
        ActionNotFound,
        ActionAlreadyExists,
        PipelineNotFound,
        PipelineAlreadyExists,
        Daemon,
        EditorFailed,
    };

    static CliError json(const nlohmann::json& value);
    static CliError project_not_found() { return CliError(Kind::ProjectNotFound, {}); }
    static CliError artifact_not_found(std::string id) {
        return {Kind::ArtifactNotFound, std::move(id)};
    }
    static CliError invalid_field(std::string text) {
        return {Kind::InvalidField, std::move(text)};
    }
    // `text` is the I/O error's own text.
    static CliError io(std::string text) { return {Kind::Io, std::move(text)}; }
    static CliError parse(std::string text) { return {Kind::Parse, std::move(text)}; }
    static CliError database(std::string text) { return {Kind::Database, std::move(text)}; }
    static CliError cancelled() { return CliError(Kind::Cancelled, {}); }
    static CliError edit(std::string text) { return {Kind::Edit, std::move(text)}; }
    static CliError template_not_found(std::string name) {
        return {Kind::TemplateNotFound, std::move(name)};
    }
    static CliError template_in_use(std::string text) {
        return {Kind::TemplateInUse, std::move(text)};
    }
    static CliError template_already_exists(std::string name) {
        return {Kind::TemplateAlreadyExists, std::move(name)};
    }
    static CliError action_not_found(std::string name) {
        return {Kind::ActionNotFound, std::move(name)};
    }
    static CliError action_already_exists(std::string name) {
        return {Kind::ActionAlreadyExists, std::move(name)};
    }
    static CliError pipeline_not_found(std::string id) {
        return {Kind::PipelineNotFound, std::move(id)};
    }
    static CliError pipeline_already_exists(std::string id) {
        return {Kind::PipelineAlreadyExists, std::move(id)};
    }
    static CliError daemon(std::string text) { return {Kind::Daemon, std::move(text)}; }
    // The editor ended with the status (128 and the signal's number for one it was killed by).
    static CliError editor_failed(int status) {
        return {Kind::EditorFailed, std::to_string(status)};
    }

    Kind kind() const { return m_kind; }
    // The carried text (the id, name or sentence; the compact JSON text for Kind::Json); empty
    // for the kinds without payload.
    const std::string& payload() const { return m_payload; }
    // The carried JSON value of Kind::Json, else nullptr.
    const nlohmann::json* json_value() const { return m_json.get(); }
    // The kind's message text with the payload in place; empty for Kind::Cancelled. After
    // followed_by, that text ending in a period, a space and the sentence.
    std::string message() const;

    // The same error, kind and text, with a sentence added to what it says.
    CliError followed_by(std::string sentence) const;

  private:
    CliError(Kind kind, std::string payload) : m_kind(kind), m_payload(std::move(payload)) {}

    Kind m_kind;
    std::string m_payload;
    // The whole message once a sentence was added to it; empty before.
    std::string m_extended;
    std::shared_ptr<const nlohmann::json> m_json;
};

// What every handler returns: the complete text to show, or its error.
using HandlerResult = Result<std::string, CliError>;

}  // namespace tarvic::commands
