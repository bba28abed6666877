// The artifact id check: one folder name, nothing that moves a path. An id may begin with "-"
// (an empty alias gives such ids); it reaches a program's argv only after "--".
#include "git/artifact_id.h"

#include "base/unicode.h"
#include "git/errors.h"

namespace tarvic::git {
namespace {

bool has_control_character(std::string_view id) {
    for (std::size_t pos = 0; pos < id.size();) {
        const char32_t c = unicode::decode_next(id, pos);
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> artifact_id_refusal(std::string_view id) {
    const bool refused = id.empty() || id == "." ||
                         id.find_first_of("/\\") != std::string_view::npos ||
                         id.find("..") != std::string_view::npos || has_control_character(id);
    if (!refused) return std::nullopt;
    return "Invalid artifact ID " + debug_quoted(id) +
           ": an ID must not be empty, be \".\", or contain \"/\", \"\\\", \"..\" or "
           "control characters.";
}

}  // namespace tarvic::git
