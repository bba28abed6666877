// Quoting of the attach command's words.
#include "launcher/command_line.h"

namespace tarvic::launcher {

namespace {

// Builds the attach command as one string that splits back into its words. quote_word goes over a
// word once to refuse control characters and to learn whether it is plain, and a second time, if
// it is not, to write it in quotes.
bool is_plain(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
           std::string_view("_@%+=:,./-").find(c) != std::string_view::npos;
}

// Takes an unsigned char so that UTF-8 bytes from 0x80 up do not turn negative and count as below
// 0x20.
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

}  // namespace

std::optional<std::string> quote_word(std::string_view word) {
    // An empty word counts as not plain and is written as "", since otherwise it would vanish from
    // the line.
    bool plain = !word.empty();
    for (const char c : word) {
        if (is_control(static_cast<unsigned char>(c))) return std::nullopt;
        plain = plain && is_plain(c);
    }
    if (plain) return std::string(word);
    std::string quoted = "\"";
    for (const char c : word) {
        if (c == '"' || c == '\\' || c == '$' || c == '`') quoted += '\\';
        quoted += c;
    }
    return quoted + "\"";
}

std::optional<std::string> attach_command_line(std::string_view program,
                                               std::string_view session_id) {
    const auto quoted_program = quote_word(program);
    const auto quoted_id = quote_word(session_id);
    if (!quoted_program || !quoted_id) return std::nullopt;
    return *quoted_program + " sessions attach " + *quoted_id;
}

}  // namespace tarvic::launcher
