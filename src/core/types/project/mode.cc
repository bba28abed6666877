// Classifying, reading and writing the launch modes of actions.
#include "core/types/project/mode.h"

#include <nlohmann/json.hpp>

#include "base/record.h"
#include "core/types/overloaded.h"
#include "core/types/reading.h"

namespace tarvic {

namespace {

// Reads a mode mapping into a ModeConfig and writes it back as JSON or YAML. parse_mode_value
// picks the form by which key is present, then hands the same mapping to read_argv or read_shell
// and turns their record errors into prefixed strings. Below them, this helper makes an absent key
// and a null one the same empty map. The writers visit the variant and leave out empty
// collections, which the readers restore as empty, so a written mode reads back equal.
template <class Fn>
rec::R<OrderedMap<std::string, rec::ReadType<Fn>>> map_or_null_empty(const rec::MapReader& map,
                                                                     std::string_view key,
                                                                     Fn read) {
    auto entries =
        TRY(map.optional(key, [&](const Value& v) { return rec::read_string_map(v, read); }));
    if (!entries) return OrderedMap<std::string, rec::ReadType<Fn>>{};
    return std::move(*entries);
}

rec::R<SessionFile> read_session_file(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "struct SessionFile"));
    SessionFile file;
    // Without `content` the file keeps its default empty text, so `empty.txt: {}` is a valid,
    // empty file.
    if (const Value* content = TRY(map.get("content")))
        file.content = TRY(rec::read_string(*content));
    return file;
}

rec::R<ArgvConfig> read_argv(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "struct ArgvConfig"));
    ArgvConfig argv;
    argv.binary = TRY(map.required("binary", rec::read_string));
    // Elements are read strictly: `args: [1]` fails as an integer, and a literal 1 has to be
    // quoted. TRY leaves at the first failure, so a bad `binary` is reported before bad arguments.
    argv.args = TRY(reading::list_or_null_empty(map, "args", rec::read_string));
    argv.env = TRY(map_or_null_empty(map, "env", rec::read_string));
    argv.session_files = TRY(map_or_null_empty(map, "session_files", read_session_file));
    return argv;
}

rec::R<ShellConfig> read_shell(const Value& value) {
    auto map = TRY(rec::MapReader::open(value, "struct ShellConfig"));
    return ShellConfig{TRY(map.required("command", rec::read_string))};
}

}  // namespace

Result<ModeConfig, std::string> parse_mode_value(const Value& value) {
    // Text, sequences and null stop here with their own message instead of falling through to the
    // one about missing keys at the end.
    if (!value.is_map()) return err(std::string("mode config must be a mapping"));
    // Presence decides, whatever the value: `command: ~` beside `binary` is still both.
    bool has_binary = value.find("binary") != nullptr;
    bool has_command = value.find("command") != nullptr;
    // This test has to come before the single-key branches; otherwise a mapping with both keys
    // would be taken as argv and its `command` would go unreported.
    if (has_binary && has_command) {
        return err(std::string(
            "mode config has both `binary:` (argv mode) and `command:` (shell mode) \u2014 pick "
            "one. Use `binary:` + `args:` for direct exec, or `command:` for shell."));
    }
    if (has_binary) {
        auto argv = read_argv(value);
        // Just the message is carried over, as the error type here is a plain string; the position
        // in the record error is dropped. `binary: 5` gives "invalid argv mode: invalid type:
        // integer `5`".
        if (!argv) return err("invalid argv mode: " + argv.error().message);
        return ModeConfig{std::move(*argv)};
    }
    if (has_command) {
        auto shell = read_shell(value);
        if (!shell) return err("invalid shell mode: " + shell.error().message);
        return ModeConfig{std::move(*shell)};
    }
    // Reached by an empty mapping and by one that has argv keys such as `args` but no `binary`.
    return err(
        std::string("mode config needs either `binary:` (argv mode) or `command:` (shell mode)."));
}

nlohmann::json session_file_to_json(const SessionFile& file) {
    // The inner braces hold a pair whose first item is a string, which nlohmann builds as an
    // object, not an array. The key is written even when the text is empty.
    return nlohmann::json{{"content", file.content}};
}

nlohmann::json mode_config_to_json(const ModeConfig& mode) {
    nlohmann::json out = nlohmann::json::object();
    // Each alternative of ModeConfig has its own lambda, so a new alternative without one fails to
    // compile here and in the YAML writer.
    std::visit(Overloaded{
                   [&](const ShellConfig& shell) { out["command"] = shell.command; },
                   [&](const ArgvConfig& argv) {
                       out["binary"] = argv.binary;
                       if (!argv.args.empty()) out["args"] = argv.args;
                       if (!argv.env.empty()) {
                           // nlohmann::json sorts object keys, so variables B, A come out as A, B,
                           // and `args` stands before `binary` in the text. The YAML writer keeps
                           // the order in which keys are set.
                           nlohmann::json env = nlohmann::json::object();
                           for (const auto& [key, text] : argv.env) env[key] = text;
                           out["env"] = std::move(env);
                       }
                       if (!argv.session_files.empty()) {
                           nlohmann::json files = nlohmann::json::object();
                           for (const auto& [name, file] : argv.session_files) {
                               files[name] = session_file_to_json(file);
                           }
                           out["session_files"] = std::move(files);
                       }
                   },
               },
               mode);
    return out;
}

Value session_file_to_yaml(const SessionFile& file) {
    Value out = Value::map();
    out.set("content", file.content);
    return out;
}

Value mode_config_to_yaml(const ModeConfig& mode) {
    Value out = Value::map();
    std::visit(Overloaded{
                   [&](const ShellConfig& shell) { out.set("command", shell.command); },
                   [&](const ArgvConfig& argv) {
                       // The order of the set calls is the order of the written keys, so moving
                       // one changes the emitted YAML.
                       out.set("binary", argv.binary);
                       if (!argv.args.empty()) {
                           Value args = Value::seq();
                           // Each argument goes in as a string value, which lets the emitter quote
                           // "1"; written plain, it would read back as an integer and be refused.
                           for (const std::string& arg : argv.args) args.push(Value(arg));
                           out.set("args", std::move(args));
                       }
                       if (!argv.env.empty()) {
                           Value env = Value::map();
                           for (const auto& [key, text] : argv.env) env.set(key, text);
                           out.set("env", std::move(env));
                       }
                       if (!argv.session_files.empty()) {
                           Value files = Value::map();
                           for (const auto& [name, file] : argv.session_files) {
                               files.set(name, session_file_to_yaml(file));
                           }
                           out.set("session_files", std::move(files));
                       }
                   },
               },
               mode);
    return out;
}

}  // namespace tarvic
