// A filterable single-choice menu as a value: the keys it understands, how they change it, and
// the lines it shows. The terminal side lives in prompt.h.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarvic::cli::sessions {

struct Key {
    enum class Kind { Char, Up, Down, Enter, Backspace, Escape, Interrupt, Other };
    Kind kind = Kind::Other;
    std::string text;  // Char: the character's UTF-8 bytes
};

// Splits terminal input into keys. Bytes that may begin a longer key (a lone ESC, a partial
// escape sequence or UTF-8 character at the end) stay in `pending` for the next read, unless
// `final` says no more input follows them soon (then a lone ESC is the Escape key).
std::vector<Key> decode_keys(std::string& pending, bool final);

class Menu {
  public:
    Menu(std::string message, std::string help, std::vector<std::string> options,
         std::size_t page_size);

    enum class Outcome { Continue, Chosen, Cancelled };
    Outcome handle(const Key& key);

    // The option chosen, as its index in the options given.
    std::optional<std::size_t> chosen() const { return m_chosen; }
    // The prompt line, the page of rows (the cursor's marked with "> "), and the help line, each
    // cut short of the last of `columns` columns (0: no limit).
    std::vector<std::string> lines(std::size_t columns = 0) const;
    const std::string& message() const { return m_message; }
    const std::string& option(std::size_t index) const { return m_options[index]; }

  private:
    void refilter();

    std::string m_message;
    std::string m_help;
    std::vector<std::string> m_options;
    std::size_t m_page_size;
    std::string m_filter;
    std::vector<std::size_t> m_visible;  // indexes of the options that pass the filter
    std::size_t m_cursor = 0;            // position in m_visible
    std::size_t m_top = 0;               // first row of the page shown
    std::optional<std::size_t> m_chosen;
};

}  // namespace tarvic::cli::sessions
