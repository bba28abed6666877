// Rendering of help pages, usage lines and usage errors in the conventional layout: an about text,
// "Usage: …", then "Commands:", "Arguments:" and "Options:" sections with aligned help columns.
#include "cli/args/help.h"

#include <algorithm>

namespace tarvic::cli::args {
namespace {

// Turns a command path into the text of a help page, a usage line or a usage error. The path
// supplies the command's own arguments and the global ones gathered on the way down from the root.
// These become rows, and the section renderers measure all rows before writing any, so that the
// help texts share a column. The usage line is built separately and is shared by help pages and
// usage errors.
constexpr std::string_view TAB = "  ";
// Indentation of an argument's help when it stands on the lines below the argument.
constexpr std::size_t NEXT_LINE_INDENT = 10;

std::size_t display_width(std::string_view text) {
    // Every character of the grammar's texts takes one column.
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        // In UTF-8 the bytes after the first of a character have the form 10xxxxxx. Skipping them
        // counts characters: "é" is two bytes but one column.
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// The text as written (help texts are shown verbatim, never re-wrapped), its later lines indented
// to the help column; empty lines stay empty.
std::string indented(std::string_view text, std::size_t indent) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t end = text.find('\n', start);
        // On the last line end is npos, and substr cuts the oversized length down to what is left.
        const std::string_view line = text.substr(start, end - start);
        // The first line gets no indent because the caller has already brought the output to the
        // help column.
        if (start > 0 && !line.empty()) out.append(indent, ' ');
        out += line;
        if (end == std::string_view::npos) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

// One row of a section: what the row names and its help.
struct Row {
    std::string left;
    std::string help;
    std::size_t name_width = 0;  // the width that aligns the help column
};

// The synthesized -h/--help and -V/--version rows and the arguments of a command.
struct ArgRow {
    std::string short_part;  // "-h, " or four blanks
    std::string name;        // "--help", "--output <OUTPUT>", "[ID]"
    std::string help;
    bool positional = false;
};

std::string help_flag_text(bool has_long_help, bool long_form) {
    if (!has_long_help) return "Print help";
    return long_form ? "Print help (see a summary with '-h')"
                     : "Print help (see more with '--help')";
}

std::vector<ArgRow> option_rows(const CommandPath& path, bool long_form) {
    std::vector<ArgRow> rows;
    for (const Arg* arg : path.all_args()) {
        if (arg->is_positional()) continue;
        ArgRow row;
        // The four blanks are as wide as "-h, ", so long names line up whether or not an argument
        // has a short one.
        row.short_part = arg->short_name() ? std::string("-") + arg->short_name() + ", " : "    ";
        row.name = arg->display();
        row.help = arg->help();
        if (arg->default_value()) {
            std::string default_note = "[default: " + *arg->default_value() + "]";
            if (row.help.empty()) {
                row.help = default_note;
            } else {
                // The long form sets the default apart as its own paragraph, and the short form
                // keeps it on the same line.
                row.help += (long_form ? "\n\n" : " ") + default_note;
            }
        }
        rows.push_back(std::move(row));
    }
    if (!path.is_help_command) {
        // The wording depends on whether the command has a long description, since only then do -h
        // and --help print different pages.
        rows.push_back({"-h, ", "--help",
                        help_flag_text(!path.command->long_about().empty(), long_form), false});
    }
    if (path.is_root && !path.command->version().empty()) {
        rows.push_back({"-V, ", "--version", "Print version", false});
    }
    return rows;
}

std::vector<ArgRow> positional_rows(const CommandPath& path) {
    std::vector<ArgRow> rows;
    for (const Arg* arg : path.all_args()) {
        // The short part is empty rather than blank, so positional names start right after the
        // section's indentation.
        if (arg->is_positional()) rows.push_back({"", arg->display(), arg->help(), true});
    }
    return rows;
}

std::string render_arg_section(const std::vector<ArgRow>& rows, bool long_form) {
    std::size_t longest = 0;
    for (const ArgRow& row : rows) longest = std::max(longest, display_width(row.name));
    std::string out;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ArgRow& row = rows[i];
        if (i > 0) out += long_form ? "\n\n" : "\n";
        std::string left = std::string(TAB) + row.short_part + row.name;
        if (long_form) {
            out += left;
            if (!row.help.empty()) {
                out += '\n';
                out.append(NEXT_LINE_INDENT, ' ');
                out += indented(row.help, NEXT_LINE_INDENT);
            }
            continue;
        }
        if (row.help.empty()) {
            out += left;
            continue;
        }
        // With the rows --help and --version the longest name has 9 columns, so help starts at 2 +
        // 4 + 9 + 2 = 17. No name is wider than longest, so the subtraction below cannot go under
        // zero and at least two blanks follow each name.
        const std::size_t column = TAB.size() + row.short_part.size() + longest + TAB.size();
        left.append(column - display_width(left), ' ');
        out += left + indented(row.help, column);
    }
    return out;
}

std::string render_command_section(const Command& command) {
    std::vector<std::pair<std::string, std::string>> rows;
    for (const Command& sub : command.subcommands()) rows.emplace_back(sub.name(), sub.about());
    // The help command is not among the command's own subcommands, so it is added here as the last
    // row and takes part in the width measurement.
    rows.emplace_back(help_subcommand().name(), help_subcommand().about());
    std::size_t longest = 0;
    for (const auto& row : rows) longest = std::max(longest, display_width(row.first));
    const std::size_t column = TAB.size() + longest + TAB.size();
    std::string out;
    for (const auto& [name, about] : rows) {
        // Each row starts with the indentation, so the output is empty only before the first row
        // and this test places the separators correctly.
        if (!out.empty()) out += '\n';
        std::string left = std::string(TAB) + name;
        if (about.empty()) {
            out += left;
            continue;
        }
        left.append(column - display_width(left), ' ');
        out += left + indented(about, column);
    }
    return out;
}

}  // namespace

// The pointers refer to arguments held inside the commands, so the grammar must outlive the list
// and stay unchanged while it is in use.
std::vector<const Arg*> CommandPath::all_args() const {
    std::vector<const Arg*> args;
    for (const Arg& arg : command->args()) args.push_back(&arg);
    args.insert(args.end(), inherited.begin(), inherited.end());
    return args;
}

CommandPath CommandPath::child(const Command& sub) const {
    // The new path keeps is_root at false, which is why the --version row does not appear below
    // the root.
    CommandPath path;
    path.command = &sub;
    path.usage_name = usage_name + " " + sub.name();
    path.inherited = inherited;
    // Only global arguments pass down, behind those inherited from further up, so arguments from
    // nearer the root come first.
    for (const Arg& arg : command->args()) {
        if (arg.is_global()) path.inherited.push_back(&arg);
    }
    // Compared by address, so a command of the grammar that merely has the name "help" keeps its
    // options and inherited arguments.
    path.is_help_command = &sub == &help_subcommand();
    if (path.is_help_command) path.inherited.clear();
    return path;
}

const Command& help_subcommand() {
    // Built once on first use and kept until the program ends, which gives it the fixed address
    // that the path code compares with.
    static const Command help = [] {
        Command command("help");
        command.about("Print this message or the help of the given subcommand(s)");
        command.arg(
            Arg::positional("command").takes_rest().help("Print help for the subcommand(s)"));
        return command;
    }();
    return help;
}

std::string render_usage(const CommandPath& path) {
    std::string usage = path.usage_name;
    const std::vector<const Arg*> args = path.all_args();
    // Only declared arguments count here. A command without optional ones shows no [OPTIONS], even
    // though its page still lists --help.
    if (std::any_of(args.begin(), args.end(),
                    [](const Arg* arg) { return !arg->is_positional() && !arg->is_required(); })) {
        usage += " [OPTIONS]";
    }
    // Required options are spelled out ahead of the positionals, whatever their order of
    // declaration. An optional flag, a required title and an optional ID give "[OPTIONS] --title
    // <TITLE> [ID]".
    for (const Arg* arg : args) {
        if (!arg->is_positional() && arg->is_required()) usage.append(" ").append(arg->display());
    }
    for (const Arg* arg : args) {
        if (arg->is_positional()) usage.append(" ").append(arg->display());
    }
    if (path.command->has_subcommands()) {
        usage += path.command->requires_subcommand() ? " <COMMAND>" : " [COMMAND]";
    }
    return usage;
}

std::string render_help(const CommandPath& path, bool long_form) {
    const Command& command = *path.command;
    // Without a long description a request for the long form falls back to the short one, for the
    // layout of the sections as well as for the opening text.
    long_form = long_form && !command.long_about().empty();
    std::string out;
    const std::string& about = long_form ? command.long_about() : command.about();
    if (!about.empty()) out += std::string(about) + "\n\n";
    out += "Usage: " + render_usage(path);

    if (command.has_subcommands()) out += "\n\nCommands:\n" + render_command_section(command);
    const std::vector<ArgRow> positionals = positional_rows(path);
    if (!positionals.empty()) {
        out += "\n\nArguments:\n" + render_arg_section(positionals, long_form);
    }
    const std::vector<ArgRow> options = option_rows(path, long_form);
    if (!options.empty()) out += "\n\nOptions:\n" + render_arg_section(options, long_form);
    return out + "\n";
}

std::string render_usage_error(std::string_view message, std::string_view tip,
                               const CommandPath& path) {
    std::string out = "error: " + std::string(message);
    // An empty tip leaves out its whole paragraph, so no bare "tip:" label is printed.
    if (!tip.empty()) out += "\n\n  tip: " + std::string(tip);
    out += "\n\nUsage: " + render_usage(path);
    out += "\n\nFor more information, try '--help'.\n";
    return out;
}

}  // namespace tarvic::cli::args
