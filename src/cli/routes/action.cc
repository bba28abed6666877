// The `action` group: get, list, create, update, delete and rename actions.
#include "cli/routes/action.h"

#include "cli/args/command.h"
#include "cli/editor.h"
#include "cli/routes/commands.h"
#include "cli/routes/named_item_dispatch.h"
#include "cli/routes/named_items.h"
#include "commands/action.h"
#include "commands/context.h"

namespace tarvic::cli {
namespace {

// Supplies the `action` family's own texts and handlers to the generic named-item helpers, which
// do the parsing and routing work. The same TEXTS go into the grammar and into the conversion of
// the matches, so the argument names agree on both sides. Its strings are positional and of one
// kind: two of them swapped would still compile.
constexpr NamedItemTexts TEXTS{
    "Get an action by name",
    "List all actions",
    "Create a new action (opens $EDITOR, or pass --content for non-interactive)",
    "Update an existing action (opens $EDITOR, or pass --content for non-interactive)",
    "Delete an action",
    "Rename an action",
    "name",
    "The action name",
    "The action name",
    "old_name",
    "The current action name",
    "new_name",
    "The new action name",
};

args::Command action_grammar() {
    args::Command action("action");
    ActionCommands::augment_subcommands(action);
    return action.about("Manage actions");
}

// The members are looked up by these names inside run_named_item_handler; `remove` stands for
// delete, which C++ reserves as a keyword.
struct Handlers {
    static constexpr auto get = &commands::action::handle_get;
    static constexpr auto list = &commands::action::handle_list;
    static constexpr auto create = &commands::action::handle_create;
    static constexpr auto update = &commands::action::handle_update;
    static constexpr auto remove = &commands::action::handle_delete;
    static constexpr auto rename = &commands::action::handle_rename;
};

using Route = FamilyRoute<ActionCommands, dispatch_action_command>;

}  // namespace

args::Command& ActionCommands::augment_subcommands(args::Command& action) {
    return augment_named_item_subcommands(action, TEXTS);
}

Result<ActionCommands, std::string> ActionCommands::from_arg_matches_mut(args::Matches& matches) {
    return named_item_from_matches<ActionCommands>(matches, TEXTS);
}

RouteResult dispatch_action_command(ActionCommands command, const RouteContext& context) {
    // Loaded before any handler runs, so a project that cannot be loaded ends the route here and
    // no editor is opened.
    const fs::FsProjectProvider store = TRY(commands::load_provider(context.project));
    return print_handler_text(run_named_item_handler<Handlers>(
        command, context.output, !context.non_interactive, store, prompt::terminal_editor()));
}

const CommandDescriptor ACTION_COMMAND{action_grammar, Route::convert, Route::run};

}  // namespace tarvic::cli
