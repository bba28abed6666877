// Checks of an uploaded picture: its size, its format from the leading bytes, and its pixel size
// from the format's header (never decoding pixels); and the rewriting of Markdown image
// references to a new URL.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tarvic::dev {

struct ImageLimits {
    std::uint64_t max_bytes = 10485760;
    std::uint32_t max_width = 8192;
    std::uint32_t max_height = 8192;
};

enum class ImageFormat { Png, Jpeg, Gif, Webp, Bmp, Svg };

// "png", "jpg", "gif", "webp", "bmp", "svg".
std::string_view extension_of(ImageFormat format);

struct ValidationError {
    enum class Kind { TooLarge, NotAnImage, DimensionsExceeded };
    Kind kind = Kind::NotAnImage;
    // TooLarge: size and limit; DimensionsExceeded: width, height and the two limits.
    std::uint64_t size = 0, limit = 0;
    std::uint32_t width = 0, height = 0, max_width = 0, max_height = 0;
};

// The picture's format, or why it is refused. A raster picture whose header cannot be read
// passes without a pixel check; SVG has none.
Result<ImageFormat, ValidationError> validate_image(std::string_view bytes,
                                                    const ImageLimits& limits);

// The text with "%XX" escapes decoded; invalid UTF-8 in the result replaced.
std::string decode_percent(std::string_view text);

struct Rewrite {
    std::string text;
    std::uint32_t count = 0;
};

// Points every inline image reference "![alt](dest)" inside [start, end) of the text whose
// destination, up to its "?", is `old_url` (byte for byte or after percent decoding) at
// `new_url`; the destination's query goes with it, a title stays. The rest is copied as it is.
Rewrite rewrite_image_urls(std::string_view text, std::size_t start, std::size_t end,
                           std::string_view old_url, std::string_view new_url);

}  // namespace tarvic::dev
