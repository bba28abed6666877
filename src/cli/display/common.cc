// JSON results and the human view shared by the project presentations.
#include "cli/display/common.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace tarvic::cli::display {

std::string json_text(const nlohmann::json& value) { return json::dump_pretty(value) + "\n"; }

std::string raw_lines(const std::vector<std::string>& texts) {
    std::string text;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) text += "\n";
        text += texts[i];
    }
    return text + "\n";
}

}  // namespace tarvic::cli::display
