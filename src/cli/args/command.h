// Declarative description of a command-line grammar: commands, subcommands and their arguments,
// from which the parser matches argv and renders help, usage and usage errors.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "cli/args/value_parser.h"

namespace tarvic::cli::args {

// One argument of a command: a positional value, an option taking a value, or a flag.
class Arg {
  public:
    enum class Form { Positional, Option, Flag };

    // A positional argument; its value name is the id in upper case.
    static Arg positional(std::string id);
    // An option `--id-in-kebab-case <ID>` taking one value.
    static Arg option(std::string id);
    // A flag `--id-in-kebab-case` taking no value; its value is true when given.
    static Arg flag(std::string id);

    Arg& short_name(char c);
    Arg& value_name(std::string name);
    Arg& help(std::string text);
    Arg& required();
    Arg& default_value(std::string text);
    // An option that may be given more than once, adding one value per occurrence.
    Arg& repeatable();
    // A positional that collects every remaining positional value.
    Arg& takes_rest();
    Arg& parser(ValueParser parser);
    // Accepted before and after every command word below the command that declares it.
    Arg& global();

    const std::string& id() const { return m_id; }
    Form form() const { return m_form; }
    bool is_positional() const { return m_form == Form::Positional; }
    bool takes_value() const { return m_form != Form::Flag; }
    char short_name() const { return m_short; }
    const std::string& long_name() const { return m_long; }
    const std::string& value_name() const { return m_value_name; }
    const std::string& help() const { return m_help; }
    bool is_required() const { return m_required; }
    const std::optional<std::string>& default_value() const { return m_default; }
    bool is_repeatable() const { return m_repeatable; }
    bool is_takes_rest() const { return m_takes_rest; }
    bool is_global() const { return m_global; }
    const ValueParser& parser() const { return m_parser; }

    // How the argument is named in usage lines and errors: "--title <TITLE>", "--force",
    // "<TEMPLATE_TYPE>", "[ID]", "[FIELDS]...".
    std::string display() const;

  private:
    Arg(std::string id, Form form);

    std::string m_id;
    Form m_form;
    char m_short = 0;
    std::string m_long;
    std::string m_value_name;
    std::string m_help;
    bool m_required = false;
    std::optional<std::string> m_default;
    bool m_repeatable = false;
    bool m_takes_rest = false;
    bool m_global = false;
    ValueParser m_parser;
};

// A command word with its description, arguments and subcommands. A command with subcommands (a
// group) requires one unless it is marked optional_subcommand().
class Command {
  public:
    explicit Command(std::string name);

    Command& about(std::string text);
    Command& long_about(std::string text);
    Command& version(std::string text);
    Command& arg(Arg arg);
    Command& subcommand(Command command);
    // A command line that stops at this group without a subcommand is valid (the root command).
    Command& optional_subcommand();

    const std::string& name() const { return m_name; }
    const std::string& about() const { return m_about; }
    const std::string& long_about() const { return m_long_about; }
    const std::string& version() const { return m_version; }
    const std::vector<Arg>& args() const { return m_args; }
    const std::vector<Command>& subcommands() const { return m_subcommands; }
    bool has_subcommands() const { return !m_subcommands.empty(); }
    bool requires_subcommand() const { return has_subcommands() && !m_subcommand_optional; }

    const Command* find_subcommand(std::string_view name) const;
    const Arg* find_arg(std::string_view id) const;

  private:
    std::string m_name;
    std::string m_about;
    std::string m_long_about;
    std::string m_version;
    std::vector<Arg> m_args;
    std::vector<Command> m_subcommands;
    bool m_subcommand_optional = false;
};

}  // namespace tarvic::cli::args
