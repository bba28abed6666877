/*
 * Small builders assemble just enough of each picture format's header in memory to carry a chosen
 * width and height, with no pixel data behind it. The validation tests feed these bytes to
 * validate_image() under tight limits and check the format or the reason for refusal. The
 * remaining tests cover percent decoding and the rewriting of image references, mostly as tables
 * of input and expected text. The builders must keep the field offsets the header readers use, or
 * the cases would test something else.
 */
#include "dev/image_check.h"

#include <gtest/gtest.h>

namespace tarvic::dev {
namespace {

std::string png(std::uint32_t width, std::uint32_t height) {
    std::string b = "\x89PNG\r\n\x1a\n";
    // The explicit length of 8 is needed because the literal starts with zero bytes, which would
    // otherwise end the string at once.
    b += std::string("\0\0\0\x0dIHDR", 8);
    for (std::uint32_t v : {width, height}) {
        for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(v >> shift));
    }
    // Five more bytes fill the header up to the 13 its length field announces: two sides of four
    // bytes each, plus these.
    return b + std::string(5, '\0');
}

std::string gif(std::uint16_t width, std::uint16_t height) {
    // Six signature bytes and two sides, low byte first, make ten bytes, the least that gif_size()
    // accepts.
    std::string b = "GIF89a";
    for (std::uint16_t v : {width, height}) {
        b.push_back(static_cast<char>(v & 0xff));
        b.push_back(static_cast<char>(v >> 8));
    }
    return b;
}

// A JPEG with an APP0 segment before its frame header.
std::string jpeg(std::uint16_t width, std::uint16_t height) {
    std::string b = "\xff\xd8\xff\xe0";
    // The length 6 covers itself and "JFIF", which puts the frame marker at position 10 and makes
    // the reader step over a segment to reach it.
    b += std::string("\x00\x06JFIF", 6);
    b += "\xff\xc0";
    b += std::string("\x00\x11\x08", 3);
    // Height goes in before width, the order of a JPEG frame header.
    b.push_back(static_cast<char>(height >> 8));
    b.push_back(static_cast<char>(height & 0xff));
    b.push_back(static_cast<char>(width >> 8));
    b.push_back(static_cast<char>(width & 0xff));
    return b + std::string(10, '\0');
}

std::string webp_vp8x(std::uint32_t width, std::uint32_t height) {
    // These parts add up to 24 bytes, so the width lands at 24 and the height at 27.
    std::string b = "RIFF" + std::string(4, '\0') + "WEBPVP8X" + std::string(8, '\0');
    // The sides are stored less one: 1 by 51 is written as 0 and 50.
    for (std::uint32_t v : {width - 1, height - 1}) {
        for (int shift = 0; shift < 24; shift += 8) b.push_back(static_cast<char>(v >> shift));
    }
    return b;
}

std::string bmp(std::int32_t width, std::int32_t height) {
    std::string b = "BM" + std::string(12, '\0');
    const auto put = [&](std::uint32_t v) {
        for (int shift = 0; shift < 32; shift += 8) b.push_back(static_cast<char>(v >> shift));
    };
    // The header size of 40, at offset 14, selects the layout with signed 32-bit sides, which the
    // top-down case with height -50 needs.
    put(40);
    put(static_cast<std::uint32_t>(width));
    put(static_cast<std::uint32_t>(height));
    return b;
}

TEST(ValidateImage, FormatsAndDimensionsFromTheHeaders) {
    // At most 1000 bytes, 100 wide and 50 high: unequal sides, so that a reader swapping width and
    // height is caught by the 100 by 50 cases.
    const ImageLimits limits{1000, 100, 50};
    struct Case {
        std::string name, bytes;
        std::optional<ImageFormat> format;  // none: dimensions exceeded
    };
    const Case cases[] = {
        {"png within", png(100, 50), ImageFormat::Png},
        {"png too wide", png(101, 50), std::nullopt},
        {"png cut short passes", png(5000, 5000).substr(0, 20), ImageFormat::Png},
        {"gif too high", gif(10, 51), std::nullopt},
        {"jpeg within", jpeg(100, 50), ImageFormat::Jpeg},
        {"jpeg too wide", jpeg(300, 10), std::nullopt},
        {"webp extended", webp_vp8x(100, 50), ImageFormat::Webp},
        {"webp too high", webp_vp8x(1, 51), std::nullopt},
        {"bmp top-down", bmp(100, -50), ImageFormat::Bmp},
        {"bmp too wide", bmp(101, 1), std::nullopt},
        {"svg after line breaks", "\n\r\n  <svg xmlns='x'/>", ImageFormat::Svg},
        {"svg xml prolog", "<?xml version='1.0'?><svg/>", ImageFormat::Svg},
    };
    for (const Case& c : cases) {
        auto result = validate_image(c.bytes, limits);
        if (c.format) {
            ASSERT_TRUE(result.ok()) << c.name;
            EXPECT_EQ(*result, *c.format) << c.name;
        } else {
            ASSERT_FALSE(result.ok()) << c.name;
            EXPECT_EQ(result.error().kind, ValidationError::Kind::DimensionsExceeded) << c.name;
        }
    }
    // Only the width is over, yet the error reports both measured sides.
    auto wide = validate_image(png(101, 7), limits);
    EXPECT_EQ(wide.error().width, 101u);
    EXPECT_EQ(wide.error().height, 7u);
    EXPECT_EQ(wide.error().max_width, 100u);
}

TEST(ValidateImage, RefusesWhatIsNoPicture) {
    const ImageLimits limits;
    // A byte order mark or a comment ahead of the tag and a tag in capitals all miss the SVG
    // check, which compares exact leading bytes.
    for (std::string_view bytes :
         {"", "hello", "\xef\xbb\xbf<svg/>", "<!-- c --><svg/>", "<SVG/>"}) {
        auto result = validate_image(bytes, limits);
        ASSERT_FALSE(result.ok()) << bytes;
        EXPECT_EQ(result.error().kind, ValidationError::Kind::NotAnImage) << bytes;
    }
}

TEST(ValidateImage, SizeLimitIsInclusive) {
    ImageLimits limits;
    // The filler only adds to the byte count, since the sides are read from the header: 29 bytes
    // plus 100 make 129, which passes at a limit of 129 and fails at 128.
    const std::string bytes = png(1, 1) + std::string(100, 'x');
    limits.max_bytes = bytes.size();
    EXPECT_TRUE(validate_image(bytes, limits).ok());
    limits.max_bytes = bytes.size() - 1;
    auto refused = validate_image(bytes, limits);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, ValidationError::Kind::TooLarge);
    EXPECT_EQ(refused.error().size, bytes.size());
    EXPECT_EQ(refused.error().limit, bytes.size() - 1);
}

TEST(DecodePercent, DecodesOnlyWholeEscapes) {
    EXPECT_EQ(decode_percent("img%20x.png"), "img x.png");
    EXPECT_EQ(decode_percent("100%"), "100%");
    EXPECT_EQ(decode_percent("a%2"), "a%2");
    // A malformed escape is copied as it stands and does not stop the decoding of the next one.
    EXPECT_EQ(decode_percent("%zz%41"), "%zzA");
    // The lone byte ff is not valid UTF-8, so it turns into the three bytes of the replacement
    // character U+FFFD.
    EXPECT_EQ(decode_percent("%ff"), "\xef\xbf\xbd");
}

TEST(RewriteImageUrls, ReplacesMatchingReferencesInTheRange) {
    struct Case {
        std::string name, text, old_url, want;
        std::uint32_t count;
    };
    // The bare "img x.png" stays because its destination ends at the space and reads as "img"; in
    // angle brackets the same name is taken whole and matches.
    const Case cases[] = {
        {"plain", "![a](x.png)", "x.png", "![a](NEW)", 1},
        {"query replaced too", "![a [b] c](x.png?v=1 \"t\")", "x.png", "![a [b] c](NEW \"t\")", 1},
        {"percent decoded", "![a](img%20x.png)", "img x.png", "![a](NEW)", 1},
        {"bare destination ends at space", "![a](img x.png)", "img x.png", "![a](img x.png)", 0},
        {"angle brackets", "![a](<my img.png> \"t\")", "my img.png", "![a](<NEW> \"t\")", 1},
        {"two references", "![a](x.png) and ![b](x.png)", "x.png", "![a](NEW) and ![b](NEW)", 2},
        {"other url", "![a](y.png)", "x.png", "![a](y.png)", 0},
        {"link, not image", "[a](x.png)", "x.png", "[a](x.png)", 0},
        {"space after paren", "![a]( x.png)", "x.png", "![a]( x.png)", 0},
    };
    for (const Case& c : cases) {
        Rewrite out = rewrite_image_urls(c.text, 0, c.text.size(), c.old_url, "NEW");
        EXPECT_EQ(out.text, c.want) << c.name;
        EXPECT_EQ(out.count, c.count) << c.name;
    }
}

TEST(RewriteImageUrls, LeavesReferencesOutsideTheRange) {
    const std::string text = "![a](x.png)\n![b](x.png)\n![c](x.png)\n";
    // Each line is 12 characters with its line break, so [12, 24) covers exactly the second
    // reference.
    Rewrite out = rewrite_image_urls(text, 12, 24, "x.png", "N");
    EXPECT_EQ(out.text, "![a](x.png)\n![b](N)\n![c](x.png)\n");
    EXPECT_EQ(out.count, 1u);
    // A range past the end is clamped.
    EXPECT_EQ(rewrite_image_urls(text, 24, 999, "x.png", "N").count, 1u);
}

}  // namespace
}  // namespace tarvic::dev
