// The `pipeline` group: get, list, create, update, delete and rename pipelines.
#include "cli/routes/pipeline.h"

#include "cli/args/command.h"
#include "cli/editor.h"
#include "cli/routes/commands.h"
#include "cli/routes/named_item_dispatch.h"
#include "cli/routes/named_items.h"
#include "commands/context.h"
#include "commands/pipeline.h"

namespace tarvic::cli {
namespace {

// The entries are matched to the fields of NamedItemTexts by position. All of them are plain
// strings, so a swapped pair would still compile and show up only in the help or in the argument
// ids. "id", "old_id" and "new_id" are such ids, used for declaring and for looking up.
constexpr NamedItemTexts TEXTS{
    "Get a pipeline by id",
    "List all pipelines",
    "Create a new pipeline (opens $EDITOR, or pass --content for non-interactive)",
    "Update an existing pipeline (opens $EDITOR, or pass --content for non-interactive)",
    "Delete a pipeline",
    "Rename a pipeline",
    "id",
    "The pipeline id (filename basename, e.g. \"standard\")",
    "The pipeline id (filename basename)",
    "old_id",
    "The current pipeline id",
    "new_id",
    "The new pipeline id",
};

// The group is a named local because augment_subcommands takes it by reference.
args::Command pipeline_grammar() {
    args::Command pipeline("pipeline");
    PipelineCommands::augment_subcommands(pipeline);
    return pipeline.about("Manage pipelines");
}

// Gives the handlers the member names that run_named_item_handler expects. The delete handler is
// called `remove` because `delete` is a keyword.
struct Handlers {
    static constexpr auto get = &commands::pipeline::handle_get;
    static constexpr auto list = &commands::pipeline::handle_list;
    static constexpr auto create = &commands::pipeline::handle_create;
    static constexpr auto update = &commands::pipeline::handle_update;
    static constexpr auto remove = &commands::pipeline::handle_delete;
    static constexpr auto rename = &commands::pipeline::handle_rename;
};

using Route = FamilyRoute<PipelineCommands, dispatch_pipeline_command>;

}  // namespace

// Uses the same TEXTS as from_arg_matches_mut below, which keeps the declared ids and the ids
// looked up equal.
args::Command& PipelineCommands::augment_subcommands(args::Command& pipeline) {
    return augment_named_item_subcommands(pipeline, TEXTS);
}

Result<PipelineCommands, std::string> PipelineCommands::from_arg_matches_mut(
    args::Matches& matches) {
    return named_item_from_matches<PipelineCommands>(matches, TEXTS);
}

// Loads the store first and returns its error before any handler runs.
RouteResult dispatch_pipeline_command(PipelineCommands command, const RouteContext& context) {
    const fs::FsProjectProvider store = TRY(commands::load_provider(context.project));
    // Interactive means just that non-interactive mode was not asked for. The temporary editor
    // lives until the end of this full expression, and so through the handler call.
    return print_handler_text(run_named_item_handler<Handlers>(
        command, context.output, !context.non_interactive, store, prompt::terminal_editor()));
}

const CommandDescriptor PIPELINE_COMMAND{pipeline_grammar, Route::convert, Route::run};

}  // namespace tarvic::cli
