// The confirmation question on the controlling terminal's standard streams.
#include "cli/confirm.h"

#include <errno.h>
#include <unistd.h>

#include <string>

#include "base/unicode.h"
#include "commands/stdio.h"

namespace tarvic::cli::prompt {
namespace {

// One line from standard input without its line feed; false at end of input before any byte and
// on a read error.
bool read_line(std::string& line) {
    char c = 0;
    while (true) {
        const ssize_t got = ::read(STDIN_FILENO, &c, 1);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return false;
        if (got == 0) return !line.empty();
        if (c == '\n') return true;
        line += c;
    }
}

}  // namespace

commands::Answer confirm(std::string_view question) {
    if (::isatty(STDIN_FILENO) != 1 || ::isatty(STDERR_FILENO) != 1)
        return commands::Answer::NoTerminal;
    if (!commands::write_stderr(std::string(question) + " [y/N] ").ok())
        return commands::Answer::No;
    std::string line;
    if (!read_line(line)) {
        (void)commands::write_stderr("\n");
        return commands::Answer::No;
    }
    const std::string answer = unicode::to_lower(unicode::trim(line));
    return answer == "y" || answer == "yes" ? commands::Answer::Yes : commands::Answer::No;
}

}  // namespace tarvic::cli::prompt
