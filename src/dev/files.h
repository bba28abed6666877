// Reading and rewriting line ranges of the documents under the configured doc roots, and the path
// check every file route shares.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "dev/http.h"

namespace tarvic::dev {

struct AppState;

// The lexical normal form: "." dropped, ".." takes the last component away; links not followed.
std::filesystem::path normalize_path(const std::filesystem::path& path);

// A path that passed the check: as requested (joined to the working directory) and as it really
// is, links resolved, which is what the server reads and writes.
struct CheckedPath {
    std::filesystem::path resolved;
    std::filesystem::path real;
};

// The requested path joined to `cwd` when it lies under one of the doc roots, lexically and after
// resolving symbolic links (for a file not there yet, its nearest existing parent); else a 403
// answer.
Result<CheckedPath, Response> validate_path(const std::filesystem::path& cwd,
                                            const std::vector<std::string>& doc_roots,
                                            std::string_view requested);

// Lines split at "\n" (a "\r" before it dropped); a final "\n" starts no empty line.
std::vector<std::string_view> split_lines(std::string_view text);

// Writes the text through a temporary file in the same directory and a rename.
Result<void, std::string> replace_file(const std::filesystem::path& path, std::string_view text);

Response read_file(const AppState& state, const Request& request);
Response write_file(const AppState& state, const Request& request);

}  // namespace tarvic::dev
