// Tests of the artifact listings, the artifact loader and the lookup by id.
#include "fs/discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "fs/loader.h"
#include "fs/project_dir.h"
#include "tests/support/temp_project.h"

namespace tarvic::fs {
namespace {

using testing::TempProject;

// Keeps the order of the paths and ends each with a newline, so that one string comparison checks
// both the content and the order of a listing.
std::string relative(const TempProject& p, const std::vector<std::filesystem::path>& paths) {
    std::string out;
    for (const auto& path : paths) out += std::filesystem::relative(path, p.dir()).string() + "\n";
    return out;
}

// Gives the path found or else the error message, so that both outcomes can be compared as plain
// strings.
std::string resolved(const TempProject& p, std::string_view id) {
    auto path = discovery::resolve_artifact_path(p.dir(), id);
    if (!path.ok()) return path.error().message();
    return std::filesystem::relative(*path, p.dir()).string();
}

TEST(ListArtifactPaths, DepthFirstInByteOrder) {
    TempProject p;
    for (const char* file :
         {"artifacts/top.md", "artifacts/bug/B-2.md", "artifacts/bug/B-1.md",
          "artifacts/task/deep/T-9.md", "artifacts/task/T-1.md", "artifacts/task/notes.txt",
          "artifacts/Zeta/Z.md", "artifacts/.hidden/H.md"}) {
        p.write(file, "x");
    }
    // A directory whose name ends in .md must not be listed as an artifact.
    std::filesystem::create_directories(p.path("artifacts/task/dir.md"));
    // Byte order puts '.' (0x2E) before 'Z' (0x5A) and 'Z' before 'b' (0x62), so Zeta comes ahead
    // of bug. Files and directories are sorted together: top.md follows task because 'o' is above
    // 'a'.
    EXPECT_EQ(relative(p, loader::list_artifact_paths(p.dir()).value()),
              "artifacts/.hidden/H.md\nartifacts/Zeta/Z.md\nartifacts/bug/B-1.md\n"
              "artifacts/bug/B-2.md\nartifacts/task/T-1.md\nartifacts/task/deep/T-9.md\n"
              "artifacts/top.md\n");
    // The listing of one type does not descend, so task/deep/T-9.md is left out here.
    EXPECT_EQ(relative(p, loader::list_artifact_paths_by_type(p.dir(), "task").value()),
              "artifacts/task/T-1.md\n");
}

TEST(ListArtifactPaths, MissingDirectoriesAndRefusedTypesGiveEmptyLists) {
    TempProject p;
    EXPECT_TRUE(loader::list_artifact_paths(p.dir()).value().empty());
    p.write("artifacts/task/T-1.md", "x");
    p.write("outside/O-1.md", "x");
    // "task/../task" would lead back to a directory that exists and holds an artifact, yet it is
    // refused like the others: a type has to be a plain name.
    for (std::string_view type : {"missing", "..", "../../outside", "*", "", "task/../task"}) {
        EXPECT_TRUE(loader::list_artifact_paths_by_type(p.dir(), type).value().empty()) << type;
    }
}

TEST(ListArtifactPaths, SymbolicLinkLoopEnds) {
    TempProject p;
    p.write("artifacts/task/T-1.md", "x");
    // The link points back to its own ancestor. Going through it would list T-1.md again as
    // task/up/task/T-1.md and so on, so the single line expected below shows that it is not
    // entered.
    std::filesystem::create_directory_symlink(p.path("artifacts"), p.path("artifacts/task/up"));
    EXPECT_EQ(relative(p, loader::list_artifact_paths(p.dir()).value()), "artifacts/task/T-1.md\n");
}

TEST(ListArtifactPaths, WildcardCharactersInTheProjectPathAreLiteral) {
    // The characters stand in the name of the project directory itself. "p[" is the hardest case,
    // since as a pattern its bracket is never closed.
    for (std::string_view name : {"p[1]", "p[", "a*b?", "{x,y}"}) {
        TempProject p(name);
        p.write("artifacts/task/T-1.md", "x");
        EXPECT_EQ(relative(p, loader::list_artifact_paths(p.dir()).value()),
                  "artifacts/task/T-1.md\n")
            << name;
        EXPECT_EQ(resolved(p, "T-1"), "artifacts/task/T-1.md") << name;
    }
}

TEST(ResolveArtifactPath, FirstTypeDirectoryInByteOrder) {
    TempProject p;
    p.write("artifacts/task/X-1.md", "x");
    p.write("artifacts/Bug/X-1.md", "x");
    p.write("artifacts/top.md", "x");
    // "A" sorts before "Bug", but its X-1.md is a directory and not a regular file, so the search
    // moves on to the next type directory.
    std::filesystem::create_directories(p.path("artifacts/A/X-1.md"));
    EXPECT_EQ(resolved(p, "X-1"), "artifacts/Bug/X-1.md");
    // top.md lies directly in artifacts, and the lookup goes only through the directories below
    // it.
    EXPECT_EQ(resolved(p, "top"), "Artifact 'top' not found. Check the ID and try again.");
    EXPECT_EQ(resolved(p, "x-1"), "Artifact 'x-1' not found. Check the ID and try again.");
}

TEST(ResolveArtifactPath, IdsNeverActAsPatternsOrLeaveTheDirectory) {
    TempProject p;
    p.write("artifacts/task/T-1.md", "x");
    p.write("artifacts/task/T-2.md", "x");
    p.write("artifacts/x.md", "x");
    p.write("secret.md", "x");
    // The explicit length of 4 keeps the trailing NUL byte in the id; built from the literal
    // alone, the string would end before it and name the existing T-1.
    std::string nul("T-1\0", 4);
    for (std::string_view id : {"*", "?-1", "T-?", "[T]-1", "T-[12]", "**", "../x", "../../secret",
                                "task/T-1", "..", ""}) {
        EXPECT_EQ(resolved(p, id),
                  "Artifact '" + std::string(id) + "' not found. Check the ID and try again.")
            << id;
    }
    EXPECT_FALSE(discovery::resolve_artifact_path(p.dir(), nul).ok());
    // Once a file is really called "*.md", the id refused above finds it, and finds it alone,
    // although T-1.md and T-2.md sort after it in the same directory.
    p.write("artifacts/task/*.md", "x");
    EXPECT_EQ(resolved(p, "*"), "artifacts/task/*.md");
}

TEST(LoadArtifact, ParsesWithTheFileName) {
    TempProject p;
    p.write("artifacts/task/T-1.md", "---\nid: T-1\n---\n# Hello\n");
    auto artifact = loader::load_artifact(p.path("artifacts/task/T-1.md"));
    ASSERT_TRUE(artifact.ok());
    EXPECT_EQ(artifact->file_name, "T-1.md");
    EXPECT_EQ(artifact->title, "Hello");
    // The overload that takes a whole path leaves the artifact's own path empty.
    EXPECT_EQ(artifact->path, "");

    // The byte 0xFF never occurs in UTF-8, so this file name is not valid text and "unknown.md"
    // takes its place. With no heading in the content, the title falls back to that name.
    p.write("artifacts/task/\xff.md", "no heading");
    EXPECT_EQ(loader::load_artifact(p.path("artifacts/task/\xff.md"))->title, "unknown.md");
}

TEST(LoadArtifact, FailuresBecomeFsErrors) {
    TempProject p;
    p.write("artifacts/task/bad.md", "---\nid: [unclosed\n---\n");
    auto bad = loader::load_artifact(p.path("artifacts/task/bad.md"));
    ASSERT_FALSE(bad.ok());
    EXPECT_EQ(bad.error().kind(), FsError::Kind::Parse);
    // One prefix comes from FsError::message(), the other is already part of the detail it
    // carries.
    EXPECT_TRUE(
        bad.error().message().starts_with("Parse error: Parse error: Failed to parse "
                                          "frontmatter: "))
        << bad.error().message();
    auto missing = loader::load_artifact(p.path("artifacts/task/none.md"));
    EXPECT_EQ(missing.error(), FsError::io("No such file or directory"));
}

TEST(LoadArtifact, UnreadableFilesAreNamedInTheError) {
    TempProject p;
    // The front matter is valid here; only the body holds a byte that is not UTF-8.
    p.write("artifacts/task/bin.md", "---\nid: B\n---\n\xff\n");
    std::filesystem::create_directories(p.path("artifacts/task/dir.md"));
    // The FIFO has no writer, so a loader that opened it in blocking mode would hang this test
    // instead of failing it.
    ASSERT_EQ(::mkfifo(p.path("artifacts/task/fifo.md").c_str(), 0644), 0);
    const ProjectDir root = ProjectDir::open(p.dir());
    for (const auto& [name, reason] : std::vector<std::pair<std::string, std::string>>{
             {"bin.md", "stream did not contain valid UTF-8"},
             {"dir.md", "Is a directory"},
             {"fifo.md", "Not a regular file"}}) {
        auto loaded = loader::load_artifact(root, "artifacts/task/" + name);
        ASSERT_FALSE(loaded.ok()) << name;
        EXPECT_EQ(loaded.error().message(), "Parse error: Parse error: Failed to read " +
                                                p.path("artifacts/task/" + name).string() + ": " +
                                                reason);
    }
    // A missing file stays an I/O error without its path, unlike the three above, which become
    // parse errors naming the file.
    EXPECT_EQ(loader::load_artifact(root, "artifacts/task/none.md").error(),
              FsError::io("No such file or directory"));
}

}  // namespace
}  // namespace tarvic::fs
