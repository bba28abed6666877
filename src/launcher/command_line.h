// The command line a terminal application runs to attach to a session: the program's path,
// "sessions attach" and the session id, each word quoted so that a shell and posix_split both
// read it back as the same word.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvic::launcher {

// `word` unchanged when it is made of letters, digits and "_@%+=:,./-" only; otherwise in double
// quotes with '"', '\\', '$' and '`' preceded by a backslash. None when it holds a control
// character, which no quoting carries through a terminal safely.
std::optional<std::string> quote_word(std::string_view word);

// "{program} sessions attach {session id}" with both quoted; none when either holds a control
// character.
std::optional<std::string> attach_command_line(std::string_view program,
                                               std::string_view session_id);

}  // namespace tarvic::launcher
