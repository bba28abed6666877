// The confirmation question on the controlling terminal's standard streams.
#include "cli/confirm.h"

#include <unistd.h>

#include <string>

#include "base/unicode.h"
#include "commands/stdio.h"
#include "platform/io.h"
#include "platform/terminal.h"

namespace tarvic::cli::prompt {
namespace {

// One line from standard input without its line feed; false at end of input before any byte and
// on a read error.
bool read_line(std::string& line) {
    char c = 0;
    while (true) {
        const auto got = platform::read_full(STDIN_FILENO, &c, 1);
        if (!got.ok()) return false;
        if (*got == 0) return !line.empty();
        if (c == '\n') return true;
        line += c;
    }
}

}  // namespace

commands::Answer confirm(std::string_view question) {
    if (!platform::is_terminal(STDIN_FILENO) || !platform::is_terminal(STDERR_FILENO)) {
        return commands::Answer::NoTerminal;
    }
    if (!commands::write_stderr(std::string(question) + " [y/N] ").ok()) {
        return commands::Answer::No;
    }
    std::string line;
    if (!read_line(line)) {
        (void)commands::write_stderr("\n");
        return commands::Answer::No;
    }
    const std::string answer = unicode::to_lower(unicode::trim(line));
    return answer == "y" || answer == "yes" ? commands::Answer::Yes : commands::Answer::No;
}

}  // namespace tarvic::cli::prompt
