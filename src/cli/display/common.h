// Pieces shared by the presentations of the project commands: JSON results and the human view of
// one record (heading, rules, labelled lines, the Markdown body).
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace tarvic::cli::display {

// Pretty-printed with a two-space indent and followed by one line feed; objects list their keys in
// ascending byte order.
std::string json_text(const nlohmann::json& value);

// The texts joined with "\n" and followed by one "\n" (a single "\n" for none): the raw form of a
// list of names or ids.
std::string raw_lines(const std::vector<std::string>& texts);

}  // namespace tarvic::cli::display
