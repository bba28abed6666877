// Shared steps of the template, action and pipeline handlers.
#include "commands/record_steps.h"

#include "base/unicode.h"
#include "fs/paths.h"

namespace tarvic::commands {

Result<void, CliError> check_record_name(std::string_view name) {
    if (std::optional<std::string> refusal = fs::sanitize_path_component(name)) {
        return err(CliError::parse(std::move(*refusal)));
    }
    return Ok{};
}

Result<std::string, CliError> content_to_store(const std::optional<std::string>& content,
                                               bool interactive, std::string_view seed,
                                               Unchanged rule, const Editor& editor) {
    if (content) return *content;
    if (!interactive) return err(CliError::parse("Content is required in non-interactive mode."));
    std::string text = TRY(editor(seed));
    const bool unchanged =
        rule == Unchanged::ByteEqual ? text == seed : unicode::trim(text) == unicode::trim(seed);
    if (unchanged) return err(CliError::cancelled());
    return text;
}

Result<void, CliError> create_record(const ProjectProvider& store, RecordKind kind,
                                     std::string_view name, std::string_view text) {
    auto created = store.create_record_raw(kind, name, text);
    if (created.ok()) return Ok{};
    if (created.error().kind != CreateError::Kind::NameTaken) {
        return err(CliError::parse(std::move(created.error().message)));
    }
    switch (kind) {
        case RecordKind::Template:
            return err(CliError::template_already_exists(std::string(name)));
        case RecordKind::Action:
            return err(CliError::action_already_exists(std::string(name)));
        case RecordKind::Pipeline:
            break;
    }
    return err(CliError::pipeline_already_exists(std::string(name)));
}

bool differs_beyond_case(std::string_view old_name, std::string_view new_name) {
    return unicode::to_lower(old_name) != unicode::to_lower(new_name);
}

}  // namespace tarvic::commands
