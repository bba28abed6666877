// Standard input's terminal in raw mode for as long as an interactive command runs, with its
// attributes put back on every way out: the end of the command, and a signal that would end the
// process first.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

namespace tarvic::cli::sessions {

class RawTerminal {
  public:
    // Saves the attributes of standard input and makes it raw (no echo, no line editing, no
    // signal keys, no translation, 8-bit characters). None when standard input is no terminal.
    static std::optional<RawTerminal> enter();

    // What a signal that ends the process while the terminal is raw writes to standard output
    // just before the attributes go back (at most FAREWELL_MAX bytes); none until set, and none
    // again once restored. The command writes its own on the other ways out.
    static void set_farewell(std::string_view text);
    static constexpr std::size_t FAREWELL_MAX = 512;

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
