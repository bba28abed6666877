// Launch modes of an action: the argv form (a program with arguments) or the shell form.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <variant>
#include <vector>

#include "base/ordered_map.h"
#include "base/result.h"
#include "base/value.h"

namespace tarvic {

// A file placed for the session.
struct SessionFile {
    std::string content;
    friend bool operator==(const SessionFile&, const SessionFile&) = default;
};

struct ArgvConfig {
    std::string binary;
    std::vector<std::string> args;
    OrderedMap<std::string, std::string> env;
    // Keyed by the file's name.
    OrderedMap<std::string, SessionFile> session_files;
    friend bool operator==(const ArgvConfig&, const ArgvConfig&) = default;
};

struct ShellConfig {
    std::string command;
    friend bool operator==(const ShellConfig&, const ShellConfig&) = default;
};

using ModeConfig = std::variant<ArgvConfig, ShellConfig>;

// Classifies one mode value by the presence of `binary` or `command` and reads it; a failure is a
// message such as "invalid argv mode: missing field `binary`".
Result<ModeConfig, std::string> parse_mode_value(const Value& value);

// Shell form: {"command"}; argv form: "binary" and "args", "env", "session_files" when not empty.
nlohmann::json mode_config_to_json(const ModeConfig& mode);
nlohmann::json session_file_to_json(const SessionFile& file);
// The same keys as a YAML mapping, `binary` first, then `args`, `env`, `session_files`.
Value mode_config_to_yaml(const ModeConfig& mode);
Value session_file_to_yaml(const SessionFile& file);

}  // namespace tarvic
