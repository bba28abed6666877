// The `template` group: get, list, create, update and delete templates.
#include "cli/routes/template.h"

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/editor.h"
#include "cli/routes/commands.h"
#include "cli/routes/handler_output.h"
#include "commands/context.h"
#include "commands/display/template.h"
#include "commands/template.h"
#include "core/types/overloaded.h"

namespace tarvic::cli {

using args::Arg;
using args::Command;

namespace {

// Left optional here, because `get` may be given an artifact ID instead; `create`, `update` and
// `delete` add required() themselves.
Arg name_arg() {
    return Arg::positional("name").help("The template name (e.g., \"task\", \"feature\", \"bug\")");
}

Command template_grammar() {
    Command command("template");
    TemplateCommands::augment_subcommands(command);
    return command.about("Work with templates");
}

using TemplateRoute = FamilyRoute<TemplateCommands, dispatch_template_command>;

// The editor of `template create` and `template update`, which have no other way to take a text:
// without a terminal the command says so rather than open an editor that cannot be used.
commands::Editor template_editor(std::string_view verb) {
    // The lambda copies the view, not its characters, so `verb` must outlive the editor. Both
    // callers pass string literals, which last for the whole program.
    return [verb](std::string_view seed) -> Result<commands::EditedText, commands::CliError> {
        // Checked when the editor is called, not when it is made, so a handler that returns before
        // asking for a text never meets this error. For `create` the message starts "template
        // create opens $EDITOR".
        if (!prompt::has_terminal()) {
            // The verb is copied into a std::string so that it can be joined to the literals with
            // +.
            return err(commands::CliError::parse("template " + std::string(verb) +
                                                 " opens $EDITOR and needs a terminal; run it in "
                                                 "one."));
        }
        return prompt::edit_body_in_editor(seed);
    };
}

}  // namespace

// Adds the five subcommands to the given command and returns it for further chaining. Templates
// have no rename and no --content option, so `create` and `update` get their text from the editor
// alone.
Command& TemplateCommands::augment_subcommands(Command& command) {
    return command
        .subcommand(Command("get")
                        .about("Get a template by name or by artifact ID")
                        .arg(name_arg())
                        .arg(Arg::option("artifact")
                                 .help("Look up the template by artifact ID instead of name")))
        .subcommand(Command("list").about("List all templates"))
        .subcommand(Command("create")
                        .about("Create a new template (opens $EDITOR)")
                        .arg(name_arg().required()))
        .subcommand(Command("update")
                        .about("Update an existing template (opens $EDITOR)")
                        .arg(name_arg().required()))
        .subcommand(Command("delete")
                        .about("Delete a template (fails if artifacts of that type exist)")
                        .arg(name_arg().required()));
}

// The names and argument ids must match those in augment_subcommands. `create`, `update` and
// `delete` fail through TRY when the name is missing.
Result<TemplateCommands, std::string> TemplateCommands::from_arg_matches_mut(
    args::Matches& matches) {
    auto [name, m] = TRY(matches.take_subcommand());
    using S = std::string;
    if (name == "get") {
        // Neither argument is required, and the grammar does not make them exclude each other.
        // Handling neither or both is thus left to handle_get.
        return TemplateCommands{Get{m.take_optional<S>("name"), m.take_optional<S>("artifact")}};
    }
    if (name == "list") return TemplateCommands{List{}};
    if (name == "create") return TemplateCommands{Create{TRY(m.take_required<S>("name"))}};
    if (name == "update") return TemplateCommands{Update{TRY(m.take_required<S>("name"))}};
    if (name == "delete") return TemplateCommands{Delete{TRY(m.take_required<S>("name"))}};
    return err(args::Matches::unrecognized_subcommand(name));
}

// Loads the store, returning early if that fails, then runs the one lambda that fits the parsed
// kind and prints what it returns.
RouteResult dispatch_template_command(TemplateCommands command, const RouteContext& context) {
    namespace handlers = commands::template_;
    const fs::FsProjectProvider store =
        TRY(commands::load_provider(context.project, context.database));
    const commands::OutputFormat format = context.output;
    return print_handler_text(std::visit(
        Overloaded{
            [&](TemplateCommands::Get& get) {
                // The strings looked at belong to `command`, a by-value parameter that lives past
                // the visit, so views of them stay valid during the call.
                return handlers::handle_get(as_view(get.name), as_view(get.artifact), format,
                                            store);
            },
            [&](TemplateCommands::List&) -> commands::HandlerResult {
                // Listing needs no handler: the store supplies the templates and the display code
                // renders them. The return type is spelled out because std::visit demands the same
                // type from every lambda.
                return commands::display::template_::render_list(store.list_templates(), format);
            },
            [&](TemplateCommands::Create& create) {
                // No interactive flag is passed, unlike for actions and pipelines; the terminal
                // check sits inside the editor itself.
                return handlers::handle_create(create.name, format, store,
                                               template_editor("create"));
            },
            [&](TemplateCommands::Update& update) {
                return handlers::handle_update(update.name, format, store,
                                               template_editor("update"));
            },
            [&](TemplateCommands::Delete& remove) {
                return handlers::handle_delete(remove.name, format, store);
            },
        },
        command.kind));
}

// The parsed value passes from the grammar through convert to run, which ends in
// dispatch_template_command.
const CommandDescriptor TEMPLATE_COMMAND{template_grammar, TemplateRoute::convert,
                                         TemplateRoute::run};

}  // namespace tarvic::cli
