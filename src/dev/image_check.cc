// Picture headers, and the scan for inline image references.
#include "dev/image_check.h"

#include <optional>
#include <utility>

#include "base/percent.h"
#include "base/utf8.h"

namespace tarvic::dev {
namespace {

using Size = std::pair<std::uint32_t, std::uint32_t>;

// Reads one byte without a bounds check, as do the readers below built on it, so callers must test
// the size first. The cast keeps 0xff at 255 where char is signed.
std::uint8_t byte(std::string_view b, std::size_t i) { return static_cast<std::uint8_t>(b[i]); }
std::uint32_t be16(std::string_view b, std::size_t i) { return byte(b, i) << 8 | byte(b, i + 1); }
std::uint32_t le16(std::string_view b, std::size_t i) { return byte(b, i) | byte(b, i + 1) << 8; }
// be16 returns an unsigned 32-bit value, so shifting it by 16 cannot overflow a signed int: 00 00
// 13 88 reads as 5000.
std::uint32_t be32(std::string_view b, std::size_t i) { return be16(b, i) << 16 | be16(b, i + 2); }
std::uint32_t le24(std::string_view b, std::size_t i) { return le16(b, i) | byte(b, i + 2) << 16; }
std::uint32_t le32(std::string_view b, std::size_t i) { return le16(b, i) | le16(b, i + 2) << 16; }

std::optional<Size> png_size(std::string_view b) {
    // IHDR comes first in a PNG, so its type sits at 12, after the 8-byte signature and a 4-byte
    // length. The height ends at byte 23, hence the 24.
    if (b.size() < 24 || b.substr(12, 4) != "IHDR") return std::nullopt;
    return Size{be32(b, 16), be32(b, 20)};
}

std::optional<Size> gif_size(std::string_view b) {
    if (b.size() < 10) return std::nullopt;
    return Size{le16(b, 6), le16(b, 8)};
}

std::optional<Size> bmp_size(std::string_view b) {
    if (b.size() < 26) return std::nullopt;
    // The header size at 14 tells the layouts apart: the 12-byte one holds 16-bit sides, the
    // others signed 32-bit sides.
    if (le32(b, 14) == 12) return Size{le16(b, 18), le16(b, 20)};
    const auto width = static_cast<std::int32_t>(le32(b, 18));
    const auto height = static_cast<std::int32_t>(le32(b, 22));
    // A negative height marks a top-down picture.
    const auto magnitude = [](std::int32_t v) {
        // Subtracting in unsigned arithmetic also covers the lowest value, whose negation does not
        // fit an int32: -50 gives 50, and -2147483648 gives 2147483648.
        return v < 0 ? 0u - static_cast<std::uint32_t>(v) : static_cast<std::uint32_t>(v);
    };
    return Size{magnitude(width), magnitude(height)};
}

std::optional<Size> webp_size(std::string_view b) {
    // Thirty bytes cover the furthest read of the three layouts below, the three-byte height at
    // 27.
    if (b.size() < 30) return std::nullopt;
    const std::string_view chunk = b.substr(12, 4);
    if (chunk == "VP8 ") {
        if (byte(b, 23) != 0x9d || byte(b, 24) != 0x01 || byte(b, 25) != 0x2a) return std::nullopt;
        // Only the low 14 bits are the side; the top two hold a scaling hint and would inflate it.
        return Size{le16(b, 26) & 0x3fff, le16(b, 28) & 0x3fff};
    }
    if (chunk == "VP8L") {
        if (byte(b, 20) != 0x2f) return std::nullopt;
        const std::uint32_t bits = le32(b, 21);
        // Both sides are packed into one word, 14 bits each and stored less one, so a width of 100
        // is held as 99.
        return Size{(bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
    }
    if (chunk == "VP8X") return Size{le24(b, 24) + 1, le24(b, 27) + 1};
    return std::nullopt;
}

bool is_start_of_frame(std::uint8_t marker) {
    // Inside the c0 to cf range, c4, c8 and cc mark other segments; reading a size from one of
    // them would give nonsense.
    return marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
}

// Walks the segments from just after the two-byte start marker until a frame header gives the
// size. Gives nothing when the chain breaks or the data ends first.
std::optional<Size> jpeg_size(std::string_view b) {
    std::size_t pos = 2;
    while (pos + 4 <= b.size()) {
        if (byte(b, pos) != 0xff) return std::nullopt;
        const std::uint8_t marker = byte(b, pos + 1);
        if (marker == 0xff) {
            ++pos;  // fill byte
            continue;
        }
        // These markers stand alone with no length field, so reading one would misplace every
        // later step.
        if (marker == 0x01 || (marker >= 0xd0 && marker <= 0xd9)) {
            pos += 2;
            continue;
        }
        const std::uint32_t length = be16(b, pos + 2);
        if (is_start_of_frame(marker)) {
            if (pos + 9 > b.size()) return std::nullopt;
            // The frame header stores height before width, while Size holds width first.
            return Size{be16(b, pos + 7), be16(b, pos + 5)};
        }
        // The length counts its own two bytes but not the marker. Below 2 it is invalid; otherwise
        // a segment of length 6 at position 2 leads to position 10.
        if (length < 2) return std::nullopt;
        pos += 2 + length;
    }
    return std::nullopt;
}

bool is_svg(std::string_view b) {
    std::size_t pos = 0;
    while (pos < b.size()) {
        const std::uint8_t c = byte(b, pos);
        // Only leading blanks are skipped; anything else ahead of the tag, such as a comment,
        // makes the check fail.
        if (!((c >= 0x09 && c <= 0x0d) || c == 0x20 || c == 0x85 || c == 0xa0)) break;
        ++pos;
    }
    const std::string_view rest = b.substr(pos);
    return rest.starts_with("<?xml") || rest.starts_with("<svg");
}

std::optional<ImageFormat> raster_format(std::string_view b) {
    if (b.starts_with("\x89PNG\r\n\x1a\n")) return ImageFormat::Png;
    if (b.starts_with("\xff\xd8\xff")) return ImageFormat::Jpeg;
    if (b.starts_with("GIF87a") || b.starts_with("GIF89a")) return ImageFormat::Gif;
    // The four bytes between the two tags hold the file's length and are not compared.
    if (b.size() >= 12 && b.starts_with("RIFF") && b.substr(8, 4) == "WEBP") {
        return ImageFormat::Webp;
    }
    if (b.starts_with("BM")) return ImageFormat::Bmp;
    return std::nullopt;
}

bool is_destination_end(char c) {
    return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == ')';
}

// The destination [begin, end) of an inline image whose "!" stands at `at`, when one is there.
std::optional<std::pair<std::size_t, std::size_t>> image_destination(std::string_view text,
                                                                     std::size_t at,
                                                                     std::size_t end) {
    std::size_t pos = at + 2;
    int depth = 1;
    while (pos < end && depth > 0) {
        if (text[pos] == '[') {
            ++depth;
        } else if (text[pos] == ']') {
            --depth;
        } else if (text[pos] == '\\') {
            // Steps over the escaped character as well, so "\]" does not close the alt text. This
            // can carry pos beyond end, which the test after the loop catches.
            ++pos;
        }
        ++pos;
    }
    // The loop leaves pos just after the matching "]", where "(" must follow at once with at least
    // one character behind it inside the range.
    if (depth != 0 || pos >= end || text[pos] != '(' || pos + 1 >= end) return std::nullopt;
    ++pos;
    if (text[pos] == '<') {
        if (pos + 1 >= end) return std::nullopt;
        // Cutting the text at end keeps positions unchanged while stopping the search from finding
        // a ">" outside the range.
        const std::size_t close = text.substr(0, end).find('>', pos + 1);
        if (close == std::string_view::npos) return std::nullopt;
        // The range leaves out the angle brackets, so they survive a rewrite.
        return std::pair{pos + 1, close};
    }
    std::size_t stop = pos;
    while (stop < end && !is_destination_end(text[stop])) ++stop;
    if (stop == pos) return std::nullopt;
    return std::pair{pos, stop};
}

}  // namespace

std::string_view extension_of(ImageFormat format) {
    switch (format) {
        case ImageFormat::Png:
            return "png";
        case ImageFormat::Jpeg:
            return "jpg";
        case ImageFormat::Gif:
            return "gif";
        case ImageFormat::Webp:
            return "webp";
        case ImageFormat::Bmp:
            return "bmp";
        case ImageFormat::Svg:
            return "svg";
    }
    return "png";
}

Result<ImageFormat, ValidationError> validate_image(std::string_view bytes,
                                                    const ImageLimits& limits) {
    // The size is tested before any content is looked at, and exactly max_bytes still passes.
    if (bytes.size() > limits.max_bytes) {
        ValidationError error{ValidationError::Kind::TooLarge};
        error.size = bytes.size();
        error.limit = limits.max_bytes;
        return err(error);
    }
    const std::optional<ImageFormat> raster = raster_format(bytes);
    if (!raster) {
        if (is_svg(bytes)) return ImageFormat::Svg;
        return err(ValidationError{ValidationError::Kind::NotAnImage});
    }
    std::optional<Size> size;
    switch (*raster) {
        case ImageFormat::Png:
            size = png_size(bytes);
            break;
        case ImageFormat::Jpeg:
            size = jpeg_size(bytes);
            break;
        case ImageFormat::Gif:
            size = gif_size(bytes);
            break;
        case ImageFormat::Webp:
            size = webp_size(bytes);
            break;
        case ImageFormat::Bmp:
            size = bmp_size(bytes);
            break;
        // raster_format() never returns Svg; the case only completes the switch.
        case ImageFormat::Svg:
            break;
    }
    // One side over its limit is enough to refuse, and a side equal to its limit passes.
    if (size && (size->first > limits.max_width || size->second > limits.max_height)) {
        ValidationError error{ValidationError::Kind::DimensionsExceeded};
        error.width = size->first;
        error.height = size->second;
        error.max_width = limits.max_width;
        error.max_height = limits.max_height;
        return err(error);
    }
    return *raster;
}

std::string decode_percent(std::string_view text) {
    if (text.find('%') == std::string_view::npos) return std::string(text);
    return utf8::lossy(percent_decoded_bytes(text));
}

Rewrite rewrite_image_urls(std::string_view text, std::size_t start, std::size_t end,
                           std::string_view old_url, std::string_view new_url) {
    // The end is clamped first and the start then to it, so a range past the text or with start
    // after end becomes empty, and the whole text is still copied once.
    end = std::min(end, text.size());
    start = std::min(start, end);
    Rewrite out;
    // Room for one replacement; further ones may make the string grow.
    out.text.reserve(text.size() + new_url.size());
    out.text.append(text.substr(0, start));
    const std::string old_decoded = decode_percent(old_url);
    std::size_t pos = start;
    while (pos < end) {
        if (text[pos] == '!' && pos + 2 < end && text[pos + 1] == '[') {
            if (auto dest = image_destination(text, pos, end)) {
                const std::string_view destination =
                    text.substr(dest->first, dest->second - dest->first);
                // Without a "?" find() gives npos, and substr() then takes the whole destination.
                const std::string_view path = destination.substr(0, destination.find('?'));
                // Both sides are decoded for the second comparison, so "img%20x.png" in the text
                // matches an old_url of "img x.png".
                if (path == old_url || decode_percent(path) == old_decoded) {
                    out.text.append(text.substr(pos, dest->first - pos)).append(new_url);
                    ++out.count;
                    // Resumes right after the old destination, so a title and the closing
                    // parenthesis are copied by the ordinary path.
                    pos = dest->second;
                    continue;
                }
            }
        }
        // After a failed match only the "!" is copied, so an image nested in the alt text gets its
        // own turn: in "![![a](x.png)](y.png)" the inner x.png is still found.
        out.text.push_back(text[pos]);
        ++pos;
    }
    out.text.append(text.substr(end));
    return out;
}

}  // namespace tarvic::dev
