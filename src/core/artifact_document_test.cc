// Tests of the lenient artifact parser and of reading artifact files.
#include "core/artifact_document.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/temp_dir.h"

namespace tarvic::artifact {
namespace {

// Exercises the parser at two levels. The ParseArtifact tests feed it text through the helper
// parse(), with this fixed time as the modification time, and compare the resulting members. The
// ArtifactFile tests write real files into a temporary directory, set their times with utimensat
// and check what reading adds: size, time and the read errors.
const TimePoint MODIFIED{std::chrono::seconds{1700000000}};

Artifact parse(std::string content, std::string file_name = "A-1.md") {
    // `content` is passed as a copy, so its size and the failure message below can still use it.
    auto result =
        parse_artifact_from_content(std::move(file_name), content, content.size(), MODIFIED);
    EXPECT_TRUE(result.ok()) << content << ": " << (result.ok() ? "" : result.error().message());
    // EXPECT_TRUE does not stop the test, so a failed parse hands back an empty Artifact and the
    // caller's checks fail in turn.
    return result.ok() ? std::move(result).value() : Artifact{};
}

TEST(ParseArtifact, FullDocument) {
    // Holds every reserved key, a custom field of each kind, and two near misses of reserved
    // names.
    std::string content =
        "---\n"
        "id: TRV-abc123\n"
        "type: task\n"
        "title: Fix it\n"
        "display: {color: red, emoji: x}\n"
        "pipeline: dev\n"
        "stage: todo\n"
        "depends_on: [TRV-1, TRV-2]\n"
        "priority: 3\n"
        "done: false\n"
        "owner: u1-Ann\n"
        "tags: [a, 7, b]\n"
        "empty:\n"
        "meta: {k: v}\n"
        "Title: custom\n"
        "dependsOn: x\n"
        "---\n"
        "# Heading\n";
    Artifact a = parse(content);
    EXPECT_EQ(a.path, "");
    EXPECT_EQ(a.file_name, "A-1.md");
    EXPECT_EQ(a.title, "Fix it");
    EXPECT_EQ(a.id, "TRV-abc123");
    EXPECT_EQ(a.type, "task");
    EXPECT_EQ(a.display, (DisplayProperties{"red", std::nullopt, "x"}));
    EXPECT_EQ(a.pipeline, "dev");
    EXPECT_EQ(a.stage, "todo");
    EXPECT_EQ(a.depends_on, (std::vector<std::string>{"TRV-1", "TRV-2"}));
    EXPECT_EQ(a.content, content);
    // The body comes without its final newline, while `content` above keeps the text whole.
    EXPECT_EQ(a.body, "# Heading");
    EXPECT_EQ(a.size, content.size());
    EXPECT_EQ(a.modified, MODIFIED);
    // `empty` (null) and `meta` (a map) are missing, and the 7 is gone from `tags`. `Title` and
    // `dependsOn` differ from the reserved spellings, so they stay custom.
    FieldMap expected{
        {"priority", FieldValue(3.0)},   {"done", FieldValue(false)},
        {"owner", FieldValue("u1-Ann")}, {"tags", FieldValue(FieldValue::List{"a", "b"})},
        {"Title", FieldValue("custom")}, {"dependsOn", FieldValue("x")}};
    EXPECT_EQ(a.fields, expected);
}

TEST(ParseArtifact, TitleFallsBackToHeadingThenFileName) {
    struct Case {
        const char* content;
        const char* title;
    };
    // An empty title is kept as given. A number, list or null is passed over for the heading, and
    // without a heading the file name is used.
    const Case cases[] = {
        {"# From heading\nbody", "From heading"},  {"no heading here", "A-1.md"},
        {"---\ntitle: ''\n---\n# Heading", ""},    {"---\ntitle: 5\n---\n# Heading", "Heading"},
        {"---\ntitle: [x]\n---\nplain", "A-1.md"}, {"---\ntitle:\n---\n# Heading", "Heading"},
    };
    for (const Case& c : cases) EXPECT_EQ(parse(c.content).title, c.title) << c.content;
}

TEST(ParseArtifact, ReservedKeysOfTheWrongKindAreIgnored) {
    Artifact a = parse(
        "---\nid: 5\ntype: [x]\ndisplay: red\npipeline: true\nstage: {a: b}\ndepends_on: 3\n---\n");
    EXPECT_EQ(a.id, std::nullopt);
    EXPECT_EQ(a.type, std::nullopt);
    EXPECT_EQ(a.display, std::nullopt);
    EXPECT_EQ(a.pipeline, std::nullopt);
    EXPECT_EQ(a.stage, std::nullopt);
    EXPECT_EQ(a.depends_on, std::nullopt);
    // A reserved key with an unusable value is dropped altogether; it does not turn up as a custom
    // field.
    EXPECT_TRUE(a.fields.empty());
}

TEST(ParseArtifact, DependsOnAndDisplayForms) {
    // A single text counts as a list of one. `display:` with no value gives empty properties,
    // unlike `display: red`, which gives none.
    Artifact one = parse("---\ndepends_on: TRV-1\ndisplay:\n---\n");
    EXPECT_EQ(one.depends_on, std::vector<std::string>{"TRV-1"});
    EXPECT_EQ(one.display, DisplayProperties{});
    // Entries that are not texts are skipped and the others keep their order.
    Artifact mixed = parse("---\ndepends_on: [TRV-1, 2, TRV-3]\n---\n");
    EXPECT_EQ(mixed.depends_on, (std::vector<std::string>{"TRV-1", "TRV-3"}));
}

TEST(ParseArtifact, NoFrontMatter) {
    Artifact a = parse("# Title\n\ntext");
    EXPECT_EQ(a.title, "Title");
    EXPECT_EQ(a.id, std::nullopt);
    EXPECT_EQ(a.display, std::nullopt);
    EXPECT_TRUE(a.fields.empty());
    // The heading that supplied the title remains in the body.
    EXPECT_EQ(a.body, "# Title\n\ntext");
}

TEST(ParseArtifact, MalformedFrontMatterIsAParseError) {
    auto result = parse_artifact_from_content("A-1.md", "---\nlist: [a\n---\n", 0, MODIFIED);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind(), ProjectError::Kind::Parse);
    EXPECT_EQ(result.error().message(),
              "Parse error: Failed to parse frontmatter: did not find expected ',' or ']' at line "
              "3 column 1, while parsing a flow sequence at line 2 column 7");
}

TEST(FieldValueMapper, ParseUserId) {
    EXPECT_EQ(FieldValueMapper::parse_user_id("u1-Ann Smith"), "u1");
    // Only the first "-" separates; later ones belong to the name.
    EXPECT_EQ(FieldValueMapper::parse_user_id("u1-Ann-Marie"), "u1");
    EXPECT_EQ(FieldValueMapper::parse_user_id("plain"), "plain");
    EXPECT_EQ(FieldValueMapper::parse_user_id("-lead"), "");
}

// Gives each test its own temporary directory, since googletest builds a new fixture object for
// every test.
class ArtifactFile : public ::testing::Test {
  protected:
    std::filesystem::path write(const std::string& name, const std::string& content) {
        return m_temp.write(name, content);
    }

    tarvic::testing::TempDir m_temp{"artifact"};
};

TEST_F(ArtifactFile, ReadsTextSizeAndWholeSecondTime) {
    std::string content = "---\nid: A-1\n---\n# From file\n";
    std::filesystem::path path = write("A-1.md", content);
    // The first entry is the access time, the second the modification time; the nanoseconds are
    // there to be cut off.
    struct timespec times[2] = {{1700000000, 987654321}, {1700000000, 987654321}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    auto result = parse_artifact_from_file(path, "A-1.md");
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_EQ(result->title, "From file");
    EXPECT_EQ(result->size, content.size());
    EXPECT_EQ(result->modified, TimePoint{std::chrono::seconds{1700000000}});
}

TEST_F(ArtifactFile, TimeBeforeTheEpochBecomesTheEpoch) {
    std::filesystem::path path = write("old.md", "x");
    // A hundred seconds before 1970, which the parser clamps to the epoch.
    struct timespec times[2] = {{-100, 0}, {-100, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    EXPECT_EQ(parse_artifact_from_file(path, "old.md")->modified, TimePoint{});
}

TEST_F(ArtifactFile, Failures) {
    // Nothing exists at this path, so stat fails too and the result is an IO error.
    auto missing = parse_artifact_from_file(m_temp / "none.md", "none.md");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "IO error: No such file or directory");

    // A lone 0xE9 byte opens a three-byte UTF-8 sequence, but a newline follows it, so the text is
    // invalid.
    std::filesystem::path bad = write("bad.md", "---\ntitle: caf\xe9\n---\n");
    auto invalid = parse_artifact_from_file(bad, "bad.md");
    ASSERT_FALSE(invalid.ok());
    EXPECT_EQ(invalid.error().message(), "Parse error: Failed to read " + bad.string() +
                                             ": stream did not contain valid UTF-8");

    // stat succeeds on a directory, so the error of the read itself is passed on.
    auto directory = parse_artifact_from_file(m_temp.path(), "dir.md");
    ASSERT_FALSE(directory.ok());
    EXPECT_EQ(directory.error().message(),
              "Parse error: Failed to read " + m_temp.path().string() + ": Is a directory");
}

}  // namespace
}  // namespace tarvic::artifact
