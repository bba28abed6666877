// The check every artifact id given by a caller passes before a branch name, a reference name or a
// folder is formed from it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tarvic::git {

// None when the id may stand as one folder name and as the last part of "artifact/{id}";
// otherwise the refusal: "Invalid artifact ID \"{}\": an ID must not be empty, be \".\", or
// contain \"/\", \"\\\", \"..\" or control characters." (the id quoted with its control
// characters escaped). Whether git accepts the branch name is git's own check.
std::optional<std::string> artifact_id_refusal(std::string_view id);

}  // namespace tarvic::git
