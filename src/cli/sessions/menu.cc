// The menu's key handling, filtering and paging.
#include "cli/sessions/menu.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace tarvic::cli::sessions {

namespace {

using Kind = Key::Kind;

// The length of the escape sequence at the start of `text` (which begins with ESC), 0 when it is
// incomplete.
std::size_t escape_length(std::string_view text) {
    if (text.size() < 2) return 0;
    // ESC followed by anything but [ or O stands alone, so "\x1bx" gives the Escape key and leaves
    // x to be decoded as a character.
    if (text[1] != '[' && text[1] != 'O') return 1;
    // Parameter bytes lie below 0x40, so the first byte from 0x40 to 0x7e ends the sequence:
    // "\x1b[1;5C" ends at index 5 and returns 6.
    for (std::size_t i = 2; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x40 && c <= 0x7e) return i + 1;
    }
    return 0;
}

// `sequence` must not be empty. Arrows count only in their three-byte form, with [ or O in the
// middle; longer ones, and a sequence cut off at the end of input, become Other, which the menu
// ignores.
Key escape_key(std::string_view sequence) {
    if (sequence.size() == 1) return {Kind::Escape, {}};
    const char last = sequence.back();
    if (sequence.size() == 3 && last == 'A') return {Kind::Up, {}};
    if (sequence.size() == 3 && last == 'B') return {Kind::Down, {}};
    return {Kind::Other, {}};
}

Key control_key(char c) {
    switch (c) {
        case '\r':
        case '\n':
            return {Kind::Enter, {}};
        case 0x7f:
        case 0x08:
            return {Kind::Backspace, {}};
        case 0x03:
            return {Kind::Interrupt, {}};
        case 0x10:
            return {Kind::Up, {}};  // Ctrl-P
        case 0x0e:
            return {Kind::Down, {}};  // Ctrl-N
        default:
            return {Kind::Other, {}};
    }
}

// Cuts `line` short of the last of `columns` columns (0: no limit), where a terminal would wrap.
std::string fit(std::string line, std::size_t columns) {
    // Returning here also keeps the decrement below from wrapping round at 0.
    if (columns < 2) return line;
    --columns;
    std::size_t pos = 0;
    // Counts one column per character and moves `pos` by whole characters, so the cut does not
    // split a UTF-8 sequence.
    for (std::size_t count = 0; pos < line.size() && count < columns; ++count) {
        utf8::next(line, pos);
    }
    line.resize(pos);
    return line;
}

}  // namespace

std::vector<Key> decode_keys(std::string& pending, bool final) {
    std::vector<Key> keys;
    std::string_view rest = pending;
    while (!rest.empty()) {
        const unsigned char c = static_cast<unsigned char>(rest[0]);
        std::size_t used = 1;
        if (c == 0x1b) {
            used = escape_length(rest);
            // Leaving the loop without consuming anything keeps the partial sequence in `rest`,
            // and so in `pending`, where the next read can complete it.
            if (used == 0 && !final) break;
            // With no more input expected, the whole unfinished tail becomes one key: a lone ESC
            // is Escape, "\x1b[" is Other.
            if (used == 0) used = rest.size() == 1 ? 1 : rest.size();
            keys.push_back(escape_key(rest.substr(0, used)));
        } else if (c < 0x20 || c == 0x7f) {
            keys.push_back(control_key(static_cast<char>(c)));
        } else {
            const int length = c < 0x80 ? 1 : utf8::sequence_length(c);
            // A byte that cannot start a character is consumed alone, so decoding picks up again
            // at the very next byte.
            if (length == 0) {
                keys.push_back({Kind::Other, {}});
            } else if (rest.size() < static_cast<std::size_t>(length)) {
                if (!final) break;
                used = rest.size();
                keys.push_back({Kind::Other, {}});
            } else {
                used = static_cast<std::size_t>(length);
                keys.push_back({Kind::Char, std::string(rest.substr(0, used))});
            }
        }
        rest.remove_prefix(used);
    }
    // `rest` points into `pending`, so the tail is copied out before `pending` is overwritten.
    pending = std::string(rest);
    return keys;
}

// A page size of 0 is raised to 1, as a page without rows could never show the cursor. The filter
// starts empty and an empty needle is found in every string, so the first refilter() lists all
// options.
Menu::Menu(std::string message, std::string help, std::vector<std::string> options,
           std::size_t page_size)
    : m_message(std::move(message)),
      m_help(std::move(help)),
      m_options(std::move(options)),
      m_page_size(page_size == 0 ? 1 : page_size) {
    refilter();
}

// Rebuilds the visible list in the options' own order. The cursor and page go back to the top
// because the old position may lie past the end of a shorter list.
void Menu::refilter() {
    const std::string needle = unicode::to_lower(m_filter);
    m_visible.clear();
    for (std::size_t i = 0; i < m_options.size(); ++i) {
        if (unicode::to_lower(m_options[i]).find(needle) != std::string::npos) {
            m_visible.push_back(i);
        }
    }
    m_cursor = 0;
    m_top = 0;
}

Menu::Outcome Menu::handle(const Key& key) {
    // Out of date once refilter() has run, so only the cases that leave the list alone use it.
    const std::size_t count = m_visible.size();
    switch (key.kind) {
        case Kind::Char:
            m_filter += key.text;
            refilter();
            break;
        case Kind::Backspace:
            if (!m_filter.empty()) {
                // Steps back over UTF-8 continuation bytes (10xxxxxx) to the character's first
                // byte: for "\xc3\xa9" `end` goes from 1 to 0 and both bytes go.
                std::size_t end = m_filter.size() - 1;
                while (end > 0 && (static_cast<unsigned char>(m_filter[end]) & 0xC0) == 0x80) --end;
                m_filter.resize(end);
                refilter();
            }
            break;
        case Kind::Up:
            // Without the check, an empty list would wrap count - 1 round to a huge position.
            if (count > 0) m_cursor = m_cursor == 0 ? count - 1 : m_cursor - 1;
            break;
        case Kind::Down:
            if (count > 0) m_cursor = m_cursor + 1 == count ? 0 : m_cursor + 1;
            break;
        case Kind::Enter:
            if (count == 0) break;
            m_chosen = m_visible[m_cursor];
            return Outcome::Chosen;
        case Kind::Escape:
        case Kind::Interrupt:
            return Outcome::Cancelled;
        case Kind::Other:
            break;
    }
    // Scrolls just far enough to keep the cursor on the page: with 3 rows a page, moving to
    // position 9 puts the top at 7, and wrapping to 0 brings it back to 0.
    if (m_cursor < m_top) m_top = m_cursor;
    if (m_cursor >= m_top + m_page_size) m_top = m_cursor + 1 - m_page_size;
    return Outcome::Continue;
}

std::vector<std::string> Menu::lines(std::size_t columns) const {
    std::vector<std::string> out;
    out.push_back(fit("? " + m_message + " " + m_filter, columns));
    if (m_visible.empty()) out.push_back(fit("  No matches", columns));
    for (std::size_t row = m_top; row < m_visible.size() && row < m_top + m_page_size; ++row) {
        const std::string& option = m_options[m_visible[row]];
        out.push_back(fit((row == m_cursor ? "> " : "  ") + option, columns));
    }
    out.push_back(fit("[" + m_help + "]", columns));
    return out;
}

}  // namespace tarvic::cli::sessions
