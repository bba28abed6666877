// ShellKind: the family of a shell, told from its program path, and argument quoting for it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvic {

// Used like an enum class (ShellKind::Posix, switch, ==), with the two operations attached.
class ShellKind {
  public:
    enum Value : std::uint8_t {
        PowerShell,  // single quotes, a quote doubled
        Posix,       // single quotes, a quote closed, escaped and reopened
        Cmd,         // the Windows command interpreter: double quotes, a quote backslash-escaped
        Other,       // anything else, quoted as Posix
    };

    constexpr ShellKind(Value value) : m_value(value) {}
    constexpr operator Value() const { return m_value; }

    // The family named by the last component of `path` ("/" and "\" both separate), without its
    // extension and with ASCII letters lower-cased: /bin/zsh, ZSH and C:\tools\zsh.exe are Posix.
    static ShellKind from_path(std::string_view path);

    // `text` as one argument for this family, always quoted ("" gives an empty pair of quotes);
    // only quote characters are changed.
    std::string quote(std::string_view text) const;

  private:
    Value m_value;
};

}  // namespace tarvic
