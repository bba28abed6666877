// Reading and appending artifact trailers. Reading follows the pattern
// "(?m)^Artifact-Id:\s*(.+)$" with Unicode white space and "." matching anything but a line feed,
// matched left to right without overlaps.
#include "git/trailer.h"

#include <algorithm>
#include <optional>

#include "base/unicode.h"

namespace tarvic::git::trailer {
namespace {

constexpr std::string_view PREFIX = "Artifact-Id:";

// The value matched after the key at `pos`, and where the match ends; none when no value follows.
struct Match {
    std::size_t value_start;
    std::size_t end;
};

std::optional<Match> match_value(std::string_view message, std::size_t pos) {
    // \s* takes the longest run of white space; (.+) needs one character that is not a line feed,
    // so the run gives back characters until one is found.
    std::vector<std::size_t> starts;  // start of each white-space character in the run
    std::size_t cursor = pos;
    while (cursor < message.size()) {
        std::size_t next = cursor;
        const char32_t c = unicode::decode_next(message, next);
        if (!unicode::is_white_space(c)) break;
        starts.push_back(cursor);
        cursor = next;
    }
    std::optional<std::size_t> value_start;
    if (cursor < message.size()) {
        value_start = cursor;  // a character that is no white space (so no line feed) follows
    } else {
        for (auto it = starts.rbegin(); it != starts.rend(); ++it) {
            if (message[*it] != '\n') {
                value_start = *it;
                break;
            }
        }
    }
    if (!value_start) return std::nullopt;
    const std::size_t line_end = message.find('\n', *value_start);
    return Match{*value_start, line_end == std::string_view::npos ? message.size() : line_end};
}

}  // namespace

std::vector<std::string> extract_artifact_ids(std::string_view message) {
    std::vector<std::string> ids;
    std::size_t line_start = 0;
    while (line_start <= message.size()) {
        std::size_t resume = message.find('\n', line_start);
        if (message.substr(line_start).starts_with(PREFIX)) {
            if (auto match = match_value(message, line_start + PREFIX.size())) {
                const std::string id(unicode::trim(
                    message.substr(match->value_start, match->end - match->value_start)));
                if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
                resume = match->end == message.size() ? std::string_view::npos : match->end;
            }
        }
        if (resume == std::string_view::npos) break;
        line_start = resume + 1;
    }
    return ids;
}

std::string append_artifact_id_trailer(std::string_view message, std::string_view artifact_id) {
    const auto ids = extract_artifact_ids(message);
    if (std::find(ids.begin(), ids.end(), artifact_id) != ids.end()) return std::string(message);
    const std::string_view trimmed = unicode::trim_end(message);
    std::string line = std::string(KEY) + ": " + std::string(artifact_id);
    if (trimmed.empty()) return line;
    return std::string(trimmed) + "\n\n" + line;
}

}  // namespace tarvic::git::trailer
