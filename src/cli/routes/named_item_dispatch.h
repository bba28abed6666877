// The route shared by `action` and `pipeline`: each subcommand value goes to its handler with the
// store, the output format and, for create and update, whether the editor may open and the editor.
#pragma once

#include <variant>

#include "cli/routes/handler_output.h"
#include "commands/output.h"
#include "commands/prompts.h"
#include "core/types/overloaded.h"

namespace tarvic {
class ProjectProvider;
}

namespace tarvic::cli {

// `Handlers` names the family's six handlers as static members get, list, create, update, remove
// and rename. The kinds of `Family` are aggregates whose members come in the handler's argument
// order (a key; a key and the optional content; the old and new key).
template <class Handlers, class Family>
HandlerText run_named_item_handler(Family& command, commands::OutputFormat format, bool interactive,
                                   const ProjectProvider& store, const commands::Editor& editor) {
    return std::visit(
        Overloaded{
            [&](typename Family::Get& get) {
                auto& [key] = get;
                return Handlers::get(key, format, store);
            },
            [&](typename Family::List&) { return Handlers::list(format, store); },
            [&](typename Family::Create& create) {
                auto& [key, content] = create;
                return Handlers::create(key, content, interactive, format, store, editor);
            },
            [&](typename Family::Update& update) {
                auto& [key, content] = update;
                return Handlers::update(key, content, interactive, format, store, editor);
            },
            [&](typename Family::Delete& remove) {
                auto& [key] = remove;
                return Handlers::remove(key, format, store);
            },
            [&](typename Family::Rename& rename) {
                auto& [old_key, new_key] = rename;
                return Handlers::rename(old_key, new_key, format, store);
            },
        },
        command.kind);
}

}  // namespace tarvic::cli
