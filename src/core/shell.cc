// Shell family detection by program name, and the quoting rules of each family.
#include "core/shell.h"

namespace tarvic {

namespace {

// Finds the shell family for a program path and quotes text by that family's rule. from_path cuts
// the path down to a lower-case base name and looks it up in SHELL_NAMES; quote picks a quote
// character and its replacement, and wrap builds the result in one pass.
struct NamedShell {
    std::string_view name;
    ShellKind::Value kind;
};

constexpr NamedShell SHELL_NAMES[] = {
    {"pwsh", ShellKind::PowerShell}, {"powershell", ShellKind::PowerShell},
    {"sh", ShellKind::Posix},        {"bash", ShellKind::Posix},
    {"zsh", ShellKind::Posix},       {"ksh", ShellKind::Posix},
    {"fish", ShellKind::Posix},      {"dash", ShellKind::Posix},
    {"cmd", ShellKind::Cmd},
};

// `text` between `quote` characters, with every `quote` inside replaced by `escaped`.
std::string wrap(std::string_view text, char quote, std::string_view escaped) {
    std::string result(1, quote);
    for (char c : text) {
        if (c == quote) {
            result += escaped;
        } else {
            result += c;
        }
    }
    result += quote;
    return result;
}

}  // namespace

ShellKind ShellKind::from_path(std::string_view path) {
    std::string_view name = path;
    if (const auto slash = name.find_last_of("/\\"); slash != std::string_view::npos) {
        name.remove_prefix(slash + 1);
    }
    // Runs after the directories are gone, so the dot in /opt/bash.d/tool does not count. Only the
    // last dot cuts: "bash.old.exe" becomes "bash.old", which is not in the table, and ".zsh"
    // becomes empty.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos) name = name.substr(0, dot);
    if (name.empty()) return Other;

    std::string lowered(name);
    for (char& c : lowered) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    for (const NamedShell& shell : SHELL_NAMES) {
        // The match is exact, so names in SHELL_NAMES must be lower-case and without extension.
        if (shell.name == lowered) return shell.kind;
    }
    return Other;
}

std::string ShellKind::quote(std::string_view text) const {
    switch (m_value) {
        case Cmd:
            return wrap(text, '"', "\\\"");
        case PowerShell:
            return wrap(text, '\'', "''");
        case Posix:
        case Other:
            break;
    }
    return wrap(text, '\'', "'\\''");
}

}  // namespace tarvic
