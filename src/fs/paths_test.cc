// Tests of the name check, record paths and the FsError messages.
#include "fs/paths.h"

#include <gtest/gtest.h>

#include "fs/error.h"

namespace tarvic::fs {
namespace {

// Starts with the quote that closes the name, so an expected message is "Name '", the name, then
// this.
const std::string UNSAFE =
    "' contains unsafe path characters. Must not contain '/', '\\', or '..'.";

TEST(SanitizePathComponent, AcceptedNames) {
    // A single dot passes wherever it stands; only two in a row are refused. The wildcards and the
    // \x01 byte show that the check leaves out just what could split, climb or cut a path.
    for (std::string_view name : {".", "a.b", ".hidden", "with space", "*", "?", "[", "a]b", "\x01",
                                  "TRV-k3x9qa", "日本", "a.b.c"}) {
        EXPECT_EQ(sanitize_path_component(name), std::nullopt) << name;
    }
}

TEST(SanitizePathComponent, RefusedNames) {
    EXPECT_EQ(sanitize_path_component(""), "Name cannot be empty.");
    // "a..b" and "1..2" would not leave a directory, yet they are refused because the check looks
    // for ".." anywhere in the name, not for a component equal to it.
    for (std::string_view name : {"a/b", "a\\b", "..", "a..b", "1..2", "../x", "/abs"}) {
        EXPECT_EQ(sanitize_path_component(name), "Name '" + std::string(name) + UNSAFE) << name;
    }
    // The explicit length keeps the byte after the NUL. Built from the literal alone, the string
    // would be "a", which passes the check. The refusal quotes the name whole, NUL included.
    std::string with_nul("a\0b", 3);
    EXPECT_EQ(sanitize_path_component(with_nul), "Name '" + with_nul + UNSAFE);
}

TEST(RecordPath, JoinsCheckedNames) {
    // "[1]" and "*" come out unchanged, since the path is joined literally and not expanded as a
    // pattern.
    EXPECT_EQ(record_path("/p[1]", "actions", "deploy*").value(), "/p[1]/actions/deploy*.md");
    EXPECT_EQ(artifact_path("/p", "task", "TRV-1").value(), "/p/artifacts/task/TRV-1.md");
    // The slash in the type is refused before any path is formed. In the next case the type
    // passes, and the empty id is refused by the check inside record_path.
    EXPECT_EQ(artifact_path("/p", "a/b", "TRV-1").error(), "Name 'a/b" + UNSAFE);
    EXPECT_EQ(artifact_path("/p", "task", "").error(), "Name cannot be empty.");
}

TEST(FsError, Messages) {
    EXPECT_EQ(FsError::project_not_found().message(),
              "No Tarvic project found. Could not locate a project in the database or on disk.");
    EXPECT_EQ(FsError::artifact_not_found("X-1").message(),
              "Artifact 'X-1' not found. Check the ID and try again.");
    EXPECT_EQ(FsError::io("Permission denied").message(), "I/O error: Permission denied");
    EXPECT_EQ(FsError::invalid_glob("x").message(), "Invalid glob pattern: x");
    EXPECT_EQ(FsError::database("x").message(), "Database error: x");
    EXPECT_EQ(FsError::config("x").message(), "Config error: x");
}

TEST(FsError, FromProjectError) {
    // I/O errors keep their kind and text, and a project error for something not found becomes the
    // artifact one. The other kinds below turn into parse errors around their full message, which
    // is why a parse error carries its prefix twice.
    EXPECT_EQ(FsError::from(ProjectError::io("Is a directory")), FsError::io("Is a directory"));
    EXPECT_EQ(FsError::from(ProjectError::not_found("X")), FsError::artifact_not_found("X"));
    EXPECT_EQ(FsError::from(ProjectError::parse("bad")).message(), "Parse error: Parse error: bad");
    EXPECT_EQ(FsError::from(ProjectError::git("g")).message(), "Parse error: Git error: g");
    EXPECT_EQ(FsError::from(ProjectError::walk("w")).message(), "Parse error: Walkdir error: w");
    EXPECT_EQ(FsError::from(ProjectError::invalid_path("p")).message(),
              "Parse error: Invalid path: p");
}

}  // namespace
}  // namespace tarvic::fs
