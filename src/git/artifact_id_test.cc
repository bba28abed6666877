// The artifact id check at the git layer's entry points.
#include "git/artifact_id.h"

#include <gtest/gtest.h>

namespace tarvic::git {
namespace {

// Ids that pass must yield an empty optional. A single dot inside a name passes, since only ".."
// is searched for and "." is refused as a whole.
TEST(ArtifactIdCheck, OneSafeFolderName) {
    for (std::string_view id :
         {"TRV-abc123", "TRV-0", "a.b", "x y", "TRV~1", "é-id", "a-", "-k3x9qa", "--force"}) {
        EXPECT_EQ(artifact_id_refusal(id), std::nullopt) << id;
    }
    // The explicit length keeps the NUL; built from the bare literal, the string would end at "a"
    // and be accepted.
    const std::string nul("a\0b", 3);
    for (std::string_view id :
         {std::string_view(""), std::string_view("."), std::string_view(".."),
          std::string_view("a..b"), std::string_view("a/b"), std::string_view("/abs"),
          std::string_view("a\\b"), std::string_view("a\tb"), std::string_view("a\nb"),
          std::string_view("a\x7f"), std::string_view("a\xc2\x9b"), std::string_view(nul)}) {
        // "\xc2\x9b" decodes to U+009B, so this case needs code points checked.
        EXPECT_NE(artifact_id_refusal(id), std::nullopt) << id;
    }
    EXPECT_EQ(artifact_id_refusal("a\nb"),
              "Invalid artifact ID \"a\\nb\": an ID must not be empty, be \".\", or contain "
              "\"/\", \"\\\", \"..\" or control characters.");
}

}  // namespace
}  // namespace tarvic::git
