// Reading and appending the "Artifact-Id:" trailer.
#include "git/trailer.h"

#include <gtest/gtest.h>

namespace tarvic::git {
namespace {

using Ids = std::vector<std::string>;

TEST(ExtractArtifactIds, ReadsTrailerLinesInOrderWithoutRepeats) {
    struct Case {
        std::string message;
        Ids ids;
    };
    const Case cases[] = {
        {"Fix parser\n\nArtifact-Id: TRV-abc123", {"TRV-abc123"}},
        {"Fix\n\nArtifact-Id: TRV-abc123\nArtifact-Id:   TRV-def456  \nArtifact-Id: TRV-abc123\n",
         {"TRV-abc123", "TRV-def456"}},
        // Anchored at the line start, key case exact.
        {"Fix\n Artifact-Id: TRV-1\nartifact-id: TRV-2\nSee Artifact-Id: TRV-3", {}},
        // White space runs over line ends: the next non-empty line is the value.
        {"Artifact-Id:\n\nnext line\nArtifact-Id: TRV-9", {"next line", "TRV-9"}},
        // A key with only spaces at the very end gives an empty value; only line feeds, none.
        {"Fix\nArtifact-Id:   ", {""}},
        {"Fix\nArtifact-Id:\n\n", {}},
        {"Fix\nArtifact-Id:", {}},
        // Carriage returns belong to the value and are trimmed off.
        {"Artifact-Id: TRV-1\r\nArtifact-Id: TRV-2\r\n", {"TRV-1", "TRV-2"}},
        {"Artifact-Id:TRV-tight", {"TRV-tight"}},
        {"Artifact-Id: \xc2\xa0TRV-nbsp", {"TRV-nbsp"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(trailer::extract_artifact_ids(c.message), c.ids) << c.message;
    }
}

TEST(AppendArtifactIdTrailer, AfterOneEmptyLineUnlessAlreadyNamed) {
    struct Case {
        std::string message;
        std::string id;
        std::string result;
    };
    const Case cases[] = {
        {"Fix parser\n\n", "TRV-abc123", "Fix parser\n\nArtifact-Id: TRV-abc123"},
        {"Fix parser", "TRV-abc123", "Fix parser\n\nArtifact-Id: TRV-abc123"},
        {"", "TRV-abc123", "Artifact-Id: TRV-abc123"},
        {"  \n", "TRV-abc123", "Artifact-Id: TRV-abc123"},
        {"Fix\n\nArtifact-Id: TRV-abc123\n", "TRV-abc123", "Fix\n\nArtifact-Id: TRV-abc123\n"},
        {"Fix\n\nArtifact-Id: TRV-def456", "TRV-abc123",
         "Fix\n\nArtifact-Id: TRV-def456\n\nArtifact-Id: TRV-abc123"},
    };
    for (const Case& c : cases) {
        const std::string result = trailer::append_artifact_id_trailer(c.message, c.id);
        EXPECT_EQ(result, c.result) << c.message;
        EXPECT_EQ(trailer::append_artifact_id_trailer(result, c.id), result) << c.message;
    }
}

}  // namespace
}  // namespace tarvic::git
