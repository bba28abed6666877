// The command-line splitter, one character at a time with an in-quotes and a word-open flag.
#include "launcher/posix_split.h"

#include "base/unicode.h"
#include "base/utf8.h"

namespace tarvic::launcher {

// Reads the line character by character, decoding UTF-8 so that wide spaces also separate words,
// and collects bytes in `word` until unquoted white space or the end closes it.
std::optional<std::vector<std::string>> posix_split(std::string_view command_line) {
    std::vector<std::string> words;
    std::string word;
    bool in_quotes = false;
    bool word_open = false;
    std::size_t pos = 0;
    while (pos < command_line.size()) {
        const std::size_t start = pos;
        const char32_t c = utf8::next(command_line, pos);
        const std::string_view bytes = command_line.substr(start, pos - start);
        if (c == U'"') {
            in_quotes = !in_quotes;
            // A quote opens a word even if nothing follows inside it, so that "" yields an empty
            // word.
            word_open = true;
        } else if (in_quotes && c == U'\\') {
            if (pos >= command_line.size()) return std::nullopt;
            const std::size_t next = pos;
            utf8::next(command_line, pos);
            // Whatever character follows is copied whole, without the backslash: inside quotes, \n
            // gives the letter n.
            word.append(command_line.substr(next, pos - next));
        } else if (!in_quotes && unicode::is_white_space(c)) {
            if (word_open) words.push_back(std::move(word));
            // A moved-from string has no specified content, so it is emptied before the next word.
            word.clear();
            word_open = false;
        } else {
            word.append(bytes);
            word_open = true;
        }
    }
    if (in_quotes) return std::nullopt;
    if (word_open) words.push_back(std::move(word));
    if (words.empty()) return std::nullopt;
    return words;
}

}  // namespace tarvic::launcher
