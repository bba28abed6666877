// The template, action and pipeline tools: adapters over the record handlers with JSON output;
// the changing action and pipeline tools announce the change afterwards.
#include "commands/display/template.h"
#include "commands/named_records.h"
#include "commands/template.h"
#include "mcp/server.h"
#include "mcp/tools.h"

namespace tarvic::mcp::tools {
namespace {

using commands::OutputFormat;

// Passed to the create and update handlers as their editor, so one that asks for text when
// `content` is missing gets an error instead of waiting.
Result<commands::EditedText, commands::CliError> no_editor(std::string_view) {
    return err(commands::CliError::parse("Content is required in non-interactive mode."));
}

// The result points into `text` and is valid only while that string lives, so callers keep the
// optional in a local variable.
std::optional<std::string_view> view_of(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    return std::string_view(*text);
}

// The tools of one kind of named record: `entity` names it in change notifications, `key` and
// `old_key`/`new_key` are its fields.
template <class Handlers>
struct NamedTools {
    std::string_view entity;
    std::string_view key;
    // Only rename reads the old and new keys; get, create, update and remove read `key`.
    std::string_view old_key;
    std::string_view new_key;

    ToolOutcome list(const TarvicServer& server) const {
        const auto store = TRY(server.load_project_provider());
        return from_handler(Handlers::handle_list(OutputFormat::Json, store));
    }
    ToolOutcome get(const TarvicServer& server, const Params& params) const {
        const auto store = TRY(server.load_project_provider());
        // The key text is required and dereferenced untested, as in the changing methods below.
        return from_handler(Handlers::handle_get(*params.text(key), OutputFormat::Json, store));
    }
    // Runs a changing handler and publishes `action` for `entity_id` when it succeeds.
    template <class Fn>
    ToolOutcome change(const TarvicServer& server, std::string_view action,
                       const std::string& entity_id, Fn handler) const {
        // The store is loaded here once for all changing tools and handed to the handler; if that
        // fails, the handler never runs.
        const auto store = TRY(server.load_project_provider());
        // TRY returns a handler's failure before the next line, so only a change that succeeded is
        // announced.
        std::string text = TRY(from_handler(handler(store)));
        // No artifact is passed here, unlike in the comment notifications: the entity kind and id
        // are all that is named.
        server.spawn_publish(entity, action, entity_id);
        return text;
    }
    ToolOutcome create(const TarvicServer& server, const Params& params) const {
        // The name is kept in a local because it is needed twice, by the handler and as the id in
        // the notification. The lambda may capture it by reference since change runs the lambda
        // before it returns.
        const std::string name = *params.text(key);
        return change(server, "created", name, [&](const auto& store) {
            // `content` is passed on as an optional, so the handler sees whether it was given at
            // all.
            return Handlers::handle_create(name, params.text("content"), false, OutputFormat::Json,
                                           store, no_editor);
        });
    }
    ToolOutcome update(const TarvicServer& server, const Params& params) const {
        const std::string name = *params.text(key);
        return change(server, "updated", name, [&](const auto& store) {
            return Handlers::handle_update(name, params.text("content"), false, OutputFormat::Json,
                                           store, no_editor);
        });
    }
    // Named remove because `delete` is a reserved word in C++.
    ToolOutcome remove(const TarvicServer& server, const Params& params) const {
        const std::string name = *params.text(key);
        return change(server, "deleted", name, [&](const auto& store) {
            return Handlers::handle_delete(name, OutputFormat::Json, store);
        });
    }
    ToolOutcome rename(const TarvicServer& server, const Params& params) const {
        const std::string from = *params.text(old_key);
        const std::string to = *params.text(new_key);
        // The notification carries the new name, under which the record is found afterwards; the
        // old one is not in it. Renaming action `a` to `b` publishes "action", "renamed", `b`.
        return change(server, "renamed", to, [&](const auto& store) {
            return Handlers::handle_rename(from, to, OutputFormat::Json, store);
        });
    }
};

// The values follow the field order entity, key, old_key, new_key. All are string views, so a swap
// of two would still compile and only show as a wrong parameter lookup.
constexpr NamedTools<commands::ActionHandlers> ACTIONS{"action", "name", "old_name", "new_name"};
// Pipelines are addressed by `id` where actions use `name`, so the same get method reads a
// different parameter for each.
constexpr NamedTools<commands::PipelineHandlers> PIPELINES{"pipeline", "id", "old_id", "new_id"};

}  // namespace

ToolOutcome template_get(const TarvicServer& server, const Params& params) {
    const auto store = TRY(server.load_project_provider());
    // Both texts are held in locals because view_of returns views into them. Either may be absent,
    // and the handler decides what the combination means.
    const std::optional<std::string> name = params.text("name");
    const std::optional<std::string> artifact_id = params.text("artifact_id");
    return from_handler(commands::template_::handle_get(view_of(name), view_of(artifact_id),
                                                        OutputFormat::Json, store));
}

ToolOutcome template_list(const TarvicServer& server, const Params&) {
    const auto store = TRY(server.load_project_provider());
    // The rendered list is returned as it is, without from_handler, because the store is read here
    // directly and no command handler is involved.
    return commands::display::template_::render_list(store.list_templates(), OutputFormat::Json);
}

// Returns the handler's answer directly, so unlike the deletion of an action or pipeline it
// publishes no notification from here.
ToolOutcome template_delete(const TarvicServer& server, const Params& params) {
    const auto store = TRY(server.load_project_provider());
    return from_handler(
        commands::template_::handle_delete(*params.text("name"), OutputFormat::Json, store));
}

// These wrappers exist because ToolMethod is a plain function pointer, which cannot hold a member
// function bound to ACTIONS or PIPELINES.
ToolOutcome action_list(const TarvicServer& s, const Params&) { return ACTIONS.list(s); }
ToolOutcome action_get(const TarvicServer& s, const Params& p) { return ACTIONS.get(s, p); }
ToolOutcome action_create(const TarvicServer& s, const Params& p) { return ACTIONS.create(s, p); }
ToolOutcome action_update(const TarvicServer& s, const Params& p) { return ACTIONS.update(s, p); }
ToolOutcome action_delete(const TarvicServer& s, const Params& p) { return ACTIONS.remove(s, p); }
ToolOutcome action_rename(const TarvicServer& s, const Params& p) { return ACTIONS.rename(s, p); }

// The pipeline wrappers mirror the action ones, so a change to NamedTools reaches both groups.
ToolOutcome pipeline_list(const TarvicServer& s, const Params&) { return PIPELINES.list(s); }
ToolOutcome pipeline_get(const TarvicServer& s, const Params& p) { return PIPELINES.get(s, p); }
ToolOutcome pipeline_create(const TarvicServer& s, const Params& p) {
    return PIPELINES.create(s, p);
}
ToolOutcome pipeline_update(const TarvicServer& s, const Params& p) {
    return PIPELINES.update(s, p);
}
ToolOutcome pipeline_delete(const TarvicServer& s, const Params& p) {
    return PIPELINES.remove(s, p);
}
// Reads `old_id` and `new_id`, both required, and publishes the new one.
ToolOutcome pipeline_rename(const TarvicServer& s, const Params& p) {
    return PIPELINES.rename(s, p);
}

}  // namespace tarvic::mcp::tools
