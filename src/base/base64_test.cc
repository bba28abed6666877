// Base64: the RFC 4648 test vectors both ways, and the inputs the strict decoder refuses.
#include "base/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvic::base64 {
namespace {

// Checks the codec against fixed texts in both directions, then by round trips over all byte
// values, and last with malformed texts that decode must turn into nullopt.
TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    for (auto [bytes, text] : cases) {
        EXPECT_EQ(encode(bytes), text);
        EXPECT_EQ(decode(text), std::string(bytes)) << text;
    }
}

TEST(Base64, EveryByteValueRoundTrips) {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // The lengths 256, 255 and 254 leave remainders of 1, 0 and 2, so each kind of final group is
    // covered.
    for (std::size_t cut = 0; cut < 3; ++cut) {
        std::string part = bytes.substr(cut);
        std::string text = encode(part);
        EXPECT_EQ(text.size() % 4, 0u);
        EXPECT_EQ(decode(text), part);
    }
    EXPECT_EQ(encode("\xff\xfe"), "//4=");
    EXPECT_EQ(encode("\xfb\xef"), "++8=");
}

TEST(Base64, StrictDecoderRefusals) {
    // Covers lengths that are not a multiple of four, nonzero leftover bits ("Zh==", "Zm9="), '='
    // out of place and a character outside the alphabet.
    for (std::string_view text :
         {"Zg", "Zg=", "Zm9", "Zh==", "Zm9=", "Z===", "Zg==Zg==", "Zm-v", "Zm9v\n", "=Zg="}) {
        EXPECT_EQ(decode(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace tarvic::base64
