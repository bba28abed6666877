// Action handlers over the ProjectProvider interface.
#include "cli/commands/action_handlers.h"

#include "cli/commands/record_steps.h"
#include "cli/display/action.h"
#include "cli/record_reports.h"
#include "core/provider.h"

namespace tarvic::cli::commands::action {
namespace {

// Carries out get, list, create, update, delete and rename for actions against the store passed
// in, and renders each outcome in the requested format. Handlers that need an action to be there
// go through one lookup that turns an absent record into a not-found error. TRY and TRY_MAP leave
// a handler at the first failure, so a success report is rendered only after the store call has
// succeeded.
Result<Action, CliError> existing(std::string_view name, const ProjectProvider& store) {
    std::optional<Action> action = store.get_action(name);
    if (!action) return err(CliError::action_not_found(std::string(name)));
    return std::move(*action);
}

}  // namespace

HandlerResult handle_get(std::string_view name, OutputFormat format, const ProjectProvider& store) {
    const Action action = TRY(existing(name, store));
    return display::action::render_get(action, format);
}

HandlerResult handle_list(OutputFormat format, const ProjectProvider& store) {
    return display::action::render_list(store.list_actions(), format);
}

HandlerResult handle_create(std::string_view name, const std::optional<std::string>& content,
                            bool interactive, OutputFormat format, const ProjectProvider& store) {
    // Either test alone refuses the name: a file of that name blocks creation even when get_action
    // yields no action for it.
    if (store.get_action(name) || store.record_file_exists(RecordKind::Action, name)) {
        return err(CliError::action_already_exists(std::string(name)));
    }
    // Runs before any content is obtained, so a rejected name costs the user no editing.
    TRY(check_record_name(name));
    const std::string text =
        TRY(content_to_store(content, interactive, ACTION_SKELETON, Unchanged::TrimmedEqual));
    TRY(create_record(store, RecordKind::Action, name, text));
    return output::render_action_create_success(name, format);
}

HandlerResult handle_update(std::string_view name, const std::optional<std::string>& content,
                            bool interactive, OutputFormat format, const ProjectProvider& store) {
    // The stored content is needed below as the text handed to content_to_store, so a missing
    // action fails before any new content is sought.
    const Action action = TRY(existing(name, store));
    const std::string text =
        TRY(content_to_store(content, interactive, action.content, Unchanged::ByteEqual));
    TRY_MAP(store.save_action_raw(name, text), CliError::parse);
    return output::render_action_update_success(name, format);
}

HandlerResult handle_delete(std::string_view name, OutputFormat format,
                            const ProjectProvider& store) {
    // Only the existence check matters here; the action itself is dropped.
    TRY(existing(name, store));
    TRY_MAP(store.delete_action(name), CliError::parse);
    return output::render_action_delete_success(name, format);
}

HandlerResult handle_rename(std::string_view old_name, std::string_view new_name,
                            OutputFormat format, const ProjectProvider& store) {
    TRY(existing(old_name, store));
    // Renaming "Build" to "build" skips the lookup, since a store that ignores case would find the
    // action being renamed and report it as a clash. Renaming "Build" to "Deploy" does the lookup
    // and stops if "Deploy" exists.
    if (differs_beyond_case(old_name, new_name) && store.get_action(new_name)) {
        return err(CliError::action_already_exists(std::string(new_name)));
    }
    TRY_MAP(store.rename_action(old_name, new_name), CliError::parse);
    return output::render_action_rename_success(old_name, new_name, format);
}

}  // namespace tarvic::cli::commands::action
