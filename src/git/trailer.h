// The artifact trailer of commit messages: a line "Artifact-Id: {id}" after one empty line.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarvic::git::trailer {

inline constexpr std::string_view KEY = "Artifact-Id";

// The ids named by lines that start with "Artifact-Id:" (key case and position exact), each
// trimmed, in order of first appearance without repeats. White space after the colon may run
// over line ends, so a key with nothing after it on its line takes the next non-empty line.
std::vector<std::string> extract_artifact_ids(std::string_view message);

// The message with the trailer appended: unchanged when it names the id already; else the message
// trimmed at its end, an empty line and "Artifact-Id: {id}" (just that line for an empty message).
std::string append_artifact_id_trailer(std::string_view message, std::string_view artifact_id);

}  // namespace tarvic::git::trailer
