// The `action` and `pipeline` groups: get, list, create, update, delete and rename actions or
// pipelines, with the words and help texts of each kind in one table.
#include "cli/routes/named_records.h"

#include <utility>

#include "cli/args/command.h"
#include "cli/args/matches.h"
#include "cli/editor.h"
#include "cli/routes/commands.h"
#include "cli/routes/handler_output.h"
#include "commands/context.h"
#include "commands/named_records.h"
#include "core/types/overloaded.h"

namespace tarvic::cli {
namespace {

using args::Arg;
using args::Command;

// How the grammar names the records of one kind.
struct Words {
    const char* word;          // "action": the command word, and the noun of the help texts
    const char* article;       // "an"
    const char* key;           // "name": the key's argument id
    const char* get_key_help;  // the key's help in `get`
    const char* key_help;      // the key's help in create, update and delete
};

// The primary template leaves all five pointers null. A new kind of record therefore needs its own
// specialization before the grammar or the parser builds strings from its words.
template <class Record>
constexpr Words WORDS{};

// With these words the text of `get` becomes "Get an action by name", and the rename arguments
// become old_name and new_name.
template <>
constexpr Words WORDS<Action>{"action", "an", "name", "The action name", "The action name"};

// Here the text of `get` becomes "Get a pipeline by id". The key is an id, so the rename arguments
// are old_id and new_id, and only the help in `get` carries the example.
template <>
constexpr Words WORDS<Pipeline>{"pipeline", "a", "id",
                                "The pipeline id (filename basename, e.g. \"standard\")",
                                "The pipeline id (filename basename)"};

// Derives the id of rename's first argument, "old_name" for actions and "old_id" for pipelines.
// Grammar and parser both call this, so the id declared and the id looked up stay the same.
template <class Record>
std::string old_key() {
    return std::string("old_") + WORDS<Record>.key;
}

// The counterpart for rename's second argument: "new_name" or "new_id".
template <class Record>
std::string new_key() {
    return std::string("new_") + WORDS<Record>.key;
}

// Builds the whole command group for one kind of record. The plural is formed by adding an "s" to
// the word, as in "Manage actions", so a word with an irregular plural would need different
// handling here and in the `list` text.
template <class Record>
Command grammar() {
    Command group(WORDS<Record>.word);
    NamedRecordCommands<Record>::augment_subcommands(group);
    return group.about(std::string("Manage ") + WORDS<Record>.word + "s");
}

// Loads the project's store, then hands the parsed subcommand to the matching handler of
// NamedRecordHandlers and prints its text. The command is taken by value, so the keys and contents
// the handlers receive belong to this call.
template <class Record>
RouteResult dispatch(NamedRecordCommands<Record> command, const RouteContext& context) {
    using Handlers = commands::NamedRecordHandlers<Record>;
    using C = NamedRecordCommands<Record>;
    // TRY returns at once when the provider cannot be loaded, so no handler runs without a store.
    const fs::FsProjectProvider store =
        TRY(commands::load_provider(context.project, context.database));
    const commands::OutputFormat format = context.output;
    // Without a terminal no editor opens: the content must then be given.
    const bool interactive = !context.non_interactive && prompt::has_terminal();
    const commands::Editor editor = prompt::terminal_editor();
    // std::visit needs one lambda for each alternative of `kind`, and the same return type from
    // all of them. A subcommand added to the variant without a lambda here does not compile.
    return print_handler_text(std::visit(
        Overloaded{
            [&](typename C::Get& get) { return Handlers::handle_get(get.key, format, store); },
            [&](typename C::List&) { return Handlers::handle_list(format, store); },
            [&](typename C::Create& create) {
                // `content` is empty when --content was not given; `interactive` and `editor`
                // travel with it so that the handler can decide where the text comes from.
                return Handlers::handle_create(create.key, create.content, interactive, format,
                                               store, editor);
            },
            [&](typename C::Update& update) {
                return Handlers::handle_update(update.key, update.content, interactive, format,
                                               store, editor);
            },
            [&](typename C::Delete& remove) {
                return Handlers::handle_delete(remove.key, format, store);
            },
            [&](typename C::Rename& rename) {
                return Handlers::handle_rename(rename.old_key, rename.new_key, format, store);
            },
        },
        command.kind));
}

// Ties the family to its dispatch function; the convert and run of this route fill the descriptors
// at the end.
template <class Record>
using RecordRoute = FamilyRoute<NamedRecordCommands<Record>, dispatch<Record>>;

}  // namespace

// Composes the help texts from WORDS instead of storing each one. For an action, `one` is "an
// action", which gives "Delete an action" and "Rename an action", while `word` alone gives "Create
// a new action" and "The new action name".
template <class Record>
Command& NamedRecordCommands<Record>::augment_subcommands(Command& group) {
    const Words& w = WORDS<Record>;
    const std::string word = w.word;
    const std::string one = std::string(w.article) + " " + word;
    const std::string opens_editor = " (opens $EDITOR, or pass --content for non-interactive)";
    const auto key = [&](const char* help) { return Arg::positional(w.key).required().help(help); };
    // One argument value serves both `create` and `update`. It is not marked required, so leaving
    // it out still parses and yields an empty optional.
    const Arg content = Arg::option("content").help(
        "Full markdown content (frontmatter + body). Skips $EDITOR when provided");
    return group
        .subcommand(Command("get").about("Get " + one + " by " + w.key).arg(key(w.get_key_help)))
        .subcommand(Command("list").about("List all " + word + "s"))
        .subcommand(Command("create")
                        .about("Create a new " + word + opens_editor)
                        .arg(key(w.key_help))
                        .arg(content))
        .subcommand(Command("update")
                        .about("Update an existing " + word + opens_editor)
                        .arg(key(w.key_help))
                        .arg(content))
        .subcommand(Command("delete").about("Delete " + one).arg(key(w.key_help)))
        .subcommand(Command("rename")
                        .about("Rename " + one)
                        .arg(Arg::positional(old_key<Record>())
                                 .required()
                                 .help("The current " + word + " " + w.key))
                        .arg(Arg::positional(new_key<Record>())
                                 .required()
                                 .help("The new " + word + " " + w.key)));
}

// Turns the matched subcommand into a value of the family. The names tested here must be those
// given in augment_subcommands, and a missing required argument leaves through TRY with its error
// text.
template <class Record>
Result<NamedRecordCommands<Record>, std::string> NamedRecordCommands<Record>::from_arg_matches_mut(
    args::Matches& matches) {
    auto [name, m] = TRY(matches.take_subcommand());
    using S = std::string;
    const std::string key = WORDS<Record>.key;
    if (name == "get") return NamedRecordCommands{Get{TRY(m.take_required<S>(key))}};
    if (name == "list") return NamedRecordCommands{List{}};
    if (name == "create") {
        // The key is required and the content is not, hence TRY around the first only.
        return NamedRecordCommands{
            Create{TRY(m.take_required<S>(key)), m.take_optional<S>("content")}};
    }
    if (name == "update") {
        return NamedRecordCommands{
            Update{TRY(m.take_required<S>(key)), m.take_optional<S>("content")}};
    }
    if (name == "delete") return NamedRecordCommands{Delete{TRY(m.take_required<S>(key))}};
    if (name == "rename") {
        // Braced initializers are evaluated from left to right, so the old key is taken first, and
        // its error is the one reported if both are missing. Both fields are strings, so swapping
        // them would compile and reverse the rename.
        return NamedRecordCommands{Rename{TRY(m.take_required<S>(old_key<Record>())),
                                          TRY(m.take_required<S>(new_key<Record>()))}};
    }
    // Reached when a subcommand is in the grammar but has no branch above, so a new one must be
    // added in both places.
    return err(args::Matches::unrecognized_subcommand(name));
}

// The member functions are defined in this source file, not in the header, so other sources can
// link to them only for the kinds instantiated here. A third kind needs its own line.
template struct NamedRecordCommands<Action>;
template struct NamedRecordCommands<Pipeline>;

// The entries are the grammar builder, the conversion from matches and the run function, in that
// order. The extern declaration in the header gives this const object external linkage.
const CommandDescriptor ACTION_COMMAND{grammar<Action>, RecordRoute<Action>::convert,
                                       RecordRoute<Action>::run};
const CommandDescriptor PIPELINE_COMMAND{grammar<Pipeline>, RecordRoute<Pipeline>::convert,
                                         RecordRoute<Pipeline>::run};

}  // namespace tarvic::cli
