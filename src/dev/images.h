// POST /api/images/replace: a new picture for a page image, written over the file behind it, and
// for an image referenced from Markdown, the reference pointed at it with a fresh query. Both go
// through temporary files renamed into place, the image first.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <utility>

#include "dev/http.h"

namespace tarvic::dev {

struct AppState;

// The bytes from the beginning of line `start` to the beginning of line `end` + 1 (or the end of
// the text); lines count from 1, and the empty line after a final "\n" counts.
std::optional<std::pair<std::size_t, std::size_t>> line_range_to_byte_range(std::string_view text,
                                                                            std::uint64_t start,
                                                                            std::uint64_t end);

// ".{name}.tmp.{pid}.{nanoseconds}" beside the target.
std::filesystem::path make_tmp_path(const std::filesystem::path& target);

Response replace_image(const AppState& state, const Request& request);

// 400 for an upload whose form goes beyond IMAGE_BODY_LIMIT: the form reader fails on it.
Response oversized_upload();

}  // namespace tarvic::dev
