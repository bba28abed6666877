// Builders of the grammar description.
#include "cli/args/command.h"

#include <algorithm>
#include <utility>

namespace tarvic::cli::args {
namespace {

// Fills in the grammar description through chained setters, each of which returns the object it
// changed. An argument's id is the source of its default names, and its form decides which of them
// it gets. Commands own their arguments and subcommands by value, so a whole grammar is one tree,
// and lookups hand out pointers into it.
std::string kebab_case(std::string id) {
    std::replace(id.begin(), id.end(), '_', '-');
    return id;
}

std::string upper_case(std::string id) {
    for (char& c : id) {
        // Only ASCII letters change, whatever the locale: "template_type" becomes "TEMPLATE_TYPE".
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return id;
}

}  // namespace

// A positional gets no long name and a flag no value name. An option gets both: the id "dry_run"
// would give --dry-run and DRY_RUN.
Arg::Arg(std::string id, Form form) : m_id(std::move(id)), m_form(form) {
    if (m_form != Form::Positional) m_long = kebab_case(m_id);
    if (m_form != Form::Flag) m_value_name = upper_case(m_id);
}

Arg Arg::positional(std::string id) { return Arg(std::move(id), Form::Positional); }
Arg Arg::option(std::string id) { return Arg(std::move(id), Form::Option); }
Arg Arg::flag(std::string id) { return Arg(std::move(id), Form::Flag); }

Arg& Arg::short_name(char c) {
    m_short = c;
    return *this;
}

Arg& Arg::value_name(std::string name) {
    m_value_name = std::move(name);
    return *this;
}

Arg& Arg::help(std::string text) {
    m_help = std::move(text);
    return *this;
}

Arg& Arg::required() {
    m_required = true;
    return *this;
}

Arg& Arg::default_value(std::string text) {
    m_default = std::move(text);
    return *this;
}

Arg& Arg::repeatable() {
    m_repeatable = true;
    return *this;
}

Arg& Arg::takes_rest() {
    m_takes_rest = true;
    return *this;
}

Arg& Arg::parser(ValueParser parser) {
    m_parser = std::move(parser);
    return *this;
}

Arg& Arg::global() {
    m_global = true;
    return *this;
}

// Only positionals show whether they are required, by angle or square brackets. An optional one
// named FIELDS that takes the rest gives "[FIELDS]...".
std::string Arg::display() const {
    switch (m_form) {
        case Form::Positional: {
            std::string shown = m_required ? "<" + m_value_name + ">" : "[" + m_value_name + "]";
            return m_takes_rest ? shown + "..." : shown;
        }
        case Form::Option:
            return "--" + m_long + " <" + m_value_name + ">";
        case Form::Flag:
            return "--" + m_long;
    }
    return m_id;
}

Command::Command(std::string name) : m_name(std::move(name)) {}

Command& Command::about(std::string text) {
    m_about = std::move(text);
    return *this;
}

Command& Command::long_about(std::string text) {
    m_long_about = std::move(text);
    return *this;
}

Command& Command::version(std::string text) {
    m_version = std::move(text);
    return *this;
}

// Taken by value because a chain of setters ends in a reference to a temporary: the argument is
// copied into the parameter, then moved into the list.
Command& Command::arg(Arg arg) {
    m_args.push_back(std::move(arg));
    return *this;
}

Command& Command::subcommand(Command command) {
    m_subcommands.push_back(std::move(command));
    return *this;
}

Command& Command::optional_subcommand() {
    m_subcommand_optional = true;
    return *this;
}

// The pointer leads into the vector of subcommands, so adding another subcommand afterwards can
// invalidate it. The match is exact, and null means no such word.
const Command* Command::find_subcommand(std::string_view name) const {
    for (const Command& sub : m_subcommands) {
        if (sub.name() == name) return &sub;
    }
    return nullptr;
}

// Searches by id, with its underscores, not by the long name typed on the command line.
const Arg* Command::find_arg(std::string_view id) const {
    for (const Arg& arg : m_args) {
        if (arg.id() == id) return &arg;
    }
    return nullptr;
}

}  // namespace tarvic::cli::args
