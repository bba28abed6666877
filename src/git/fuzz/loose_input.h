// The body of the fuzz target of the loose object reader, shared with the test that replays its
// corpus: any bytes as a loose object file, read under the id their inflated bytes hash to. What
// the reader accepts must be what zlib makes of the whole file, and what zlib makes of the whole
// file, when it is a well-formed object, must be accepted.
#pragma once

#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "git/loose_object.h"
#include "git/sha1.h"

namespace tarvic::git::fuzz {

// What zlib inflates of the whole of `file` as one stream, if it is one stream and nothing more
// (and makes at most a MiB).
inline std::optional<std::string> inflated_whole(std::string_view file) {
    constexpr std::size_t MAX_MADE = std::size_t{1} << 20;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return std::nullopt;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(file.data()));
    stream.avail_in = static_cast<uInt>(file.size());
    std::string made(MAX_MADE + 1, '\0');
    stream.next_out = reinterpret_cast<Bytef*>(made.data());
    stream.avail_out = static_cast<uInt>(made.size());
    const int code = inflate(&stream, Z_FINISH);
    const bool whole = code == Z_STREAM_END && stream.avail_in == 0 && stream.total_out <= MAX_MADE;
    made.resize(stream.total_out);
    inflateEnd(&stream);
    if (!whole) return std::nullopt;
    return made;
}

// Whether `bytes` is "<type> <size>\0<content>" with a known type, the size in plain decimal
// and equal to the content's.
inline bool well_formed_object(std::string_view bytes) {
    const std::size_t nul = bytes.find('\0');
    const std::size_t space = bytes.find(' ');
    if (nul == std::string_view::npos || space == std::string_view::npos || space > nul) {
        return false;
    }
    const std::string_view type = bytes.substr(0, space);
    const std::string_view digits = bytes.substr(space + 1, nul - space - 1);
    if (type != "commit" && type != "tree" && type != "blob" && type != "tag") return false;
    if (digits.empty() || digits.size() > 18 || (digits.size() > 1 && digits[0] == '0') ||
        digits.find_first_not_of("0123456789") != std::string_view::npos) {
        return false;
    }
    return std::stoull(std::string(digits)) == bytes.size() - nul - 1;
}

inline std::string run_loose_object_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> whole = inflated_whole(file);
    ObjectId id;
    if (whole) {
        const auto sum = sha1(*whole);
        std::copy(sum.begin(), sum.end(), id.bytes.begin());
    }
    const auto read = read_loose_object(file, id);
    if (!read.ok()) {
        if (whole && well_formed_object(*whole))
            return "a whole object refused: " + read.error().reason;
        return {};
    }
    if (!whole) return "an object accepted from what is not one whole zlib stream";
    const std::string header =
        std::string(loose_type_name(read->type)) + " " + std::to_string(read->content.size());
    if (*whole != header + std::string(1, '\0') + read->content) {
        return "an object read otherwise than zlib makes it";
    }
    return {};
}

}  // namespace tarvic::git::fuzz
