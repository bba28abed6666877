// Standard input's terminal in raw mode for as long as an interactive command runs, with its
// attributes put back on every way out: the end of the command, and a signal that would end the
// process first.
#pragma once

#include <optional>
#include <string_view>

namespace tarvic::cli::sessions {

class RawTerminal {
  public:
    // Saves the attributes of standard input and makes it raw (no echo, no line editing, no
    // signal keys, no translation, 8-bit characters). None when standard input is no terminal.
    // `farewell` (a text that lives as long as the program) is written to standard output just
    // before the attributes go back, on every way out.
    static std::optional<RawTerminal> enter(std::string_view farewell = {});

    RawTerminal(RawTerminal&& other) noexcept;
    RawTerminal& operator=(RawTerminal&&) = delete;
    RawTerminal(const RawTerminal&) = delete;
    RawTerminal& operator=(const RawTerminal&) = delete;
    ~RawTerminal();

    // Writes the saved attributes back; later calls do nothing.
    void restore();

  private:
    RawTerminal() = default;
    bool m_active = false;
};

}  // namespace tarvic::cli::sessions
