/*
 * Checks the lexical and the link-resolving halves of the path check, the splitting of text into
 * lines, and the helpers for byte ranges and temporary names. The first tests are pure string work
 * and touch no files. The ValidatePath tests share a fixture that builds a fresh directory tree
 * for each test, with links that stay inside the docs root and links that leave it. Their tables
 * pair a path with the expected verdict.
 */
#include "dev/files.h"

#include <gtest/gtest.h>

#include "dev/images.h"
#include "tests/support/temp_dir.h"

namespace tarvic::dev {
namespace {

namespace stdfs = std::filesystem;

TEST(NormalizePath, IsLexical) {
    EXPECT_EQ(normalize_path("/a/./b/../c"), "/a/c");
    EXPECT_EQ(normalize_path("/../a"), "/a");
    // With nothing before it to take away, the ".." is dropped, not kept; validate_path joins the
    // working directory first.
    EXPECT_EQ(normalize_path("../a"), "a");
    EXPECT_EQ(normalize_path("docs/../docs/guide.md"), "docs/guide.md");
}

TEST(SplitLines, FinalFeedStartsNoLine) {
    using Lines = std::vector<std::string_view>;
    EXPECT_EQ(split_lines(""), Lines{});
    EXPECT_EQ(split_lines("a\nb\n"), (Lines{"a", "b"}));
    EXPECT_EQ(split_lines("a\r\nb"), (Lines{"a", "b"}));
    // Only a CR right before a feed is dropped, so the last line, which has no feed, keeps its
    // own.
    EXPECT_EQ(split_lines("a\n\nb\r"), (Lines{"a", "", "b\r"}));
    EXPECT_EQ(split_lines("\n"), Lines{""});
}

TEST(LineRangeToByteRange, CountsTheLineAfterTheFinalFeed) {
    using Range = std::optional<std::pair<std::size_t, std::size_t>>;
    const std::string text = "a\nbb\nc\n";
    // Offsets are half-open and take in the closing feed: "bb" starts at 2, its feed is at 4, so
    // the end is 5.
    EXPECT_EQ(line_range_to_byte_range(text, 2, 2), (Range{{2, 5}}));
    EXPECT_EQ(line_range_to_byte_range(text, 1, 3), (Range{{0, 7}}));
    EXPECT_EQ(line_range_to_byte_range(text, 4, 4), (Range{{7, 7}}));
    EXPECT_EQ(line_range_to_byte_range(text, 4, 5), Range{});
    EXPECT_EQ(line_range_to_byte_range(text, 0, 1), Range{});
    EXPECT_EQ(line_range_to_byte_range(text, 3, 2), Range{});
    EXPECT_EQ(line_range_to_byte_range("a", 1, 1), (Range{{0, 1}}));
}

TEST(MakeTmpPath, HiddenBesideTheTarget) {
    const stdfs::path tmp = make_tmp_path("/d/diagram.png");
    EXPECT_EQ(tmp.parent_path(), "/d");
    const std::string name = tmp.filename().string();
    EXPECT_TRUE(name.starts_with(".diagram.png.tmp." + std::to_string(::getpid()) + ".")) << name;
    EXPECT_EQ(make_tmp_path("x").parent_path(), ".");
}

class ValidatePath : public ::testing::Test {
  protected:
    ValidatePath() {
        dir.write("docs/guide.md", "g\n");
        // Shares the leading characters "docs" with the root, so a plain string prefix test would
        // let it in.
        dir.write("docs2/guide.md", "g\n");
        dir.write("secret.md", "s\n");
        // Leads back to the directory above docs: a path through it lies under the root as written
        // but not once resolved.
        stdfs::create_symlink(dir.path(), dir / "docs/out");
        stdfs::create_symlink(dir / "secret.md", dir / "docs/secret-link.md");
        stdfs::create_symlink(dir / "docs/guide.md", dir / "docs/inside-link.md");
    }
    testing::TempDir dir{"dev-paths"};
};

TEST_F(ValidatePath, RootsAreCheckedByComponentAndAfterLinks) {
    const std::vector<std::string> roots{"docs"};
    struct Case {
        std::string path;
        bool allowed;
    };
    // Two of these files do not exist: docs/new/file.md and docs/out/new.md. The second is still
    // refused, because the existing part, docs/out, is resolved before the rest is appended.
    const Case cases[] = {
        {"docs/guide.md", true},
        {"docs/../docs/guide.md", true},
        {"./docs/new/file.md", true},
        {"docs/inside-link.md", true},
        {(dir / "docs/guide.md").string(), true},
        {"docs/../secret.md", false},
        {"docs2/guide.md", false},
        {"docs/out/secret.md", false},
        {"docs/out/new.md", false},
        {"docs/secret-link.md", false},
        {"/etc/passwd", false},
    };
    for (const Case& c : cases) {
        auto checked = validate_path(dir.path(), roots, c.path);
        EXPECT_EQ(checked.ok(), c.allowed) << c.path;
        if (!checked.ok()) {
            EXPECT_EQ(checked.error().status, 403);
            EXPECT_EQ(checked.error().body, R"({"error":"Path is outside the allowed doc roots"})");
        }
    }
    auto kept = validate_path(dir.path(), roots, "docs/../docs/guide.md");
    EXPECT_EQ(kept->resolved, dir.path() / "docs/../docs/guide.md");
    EXPECT_EQ(kept->real, dir.path() / "docs/guide.md");
    // The length of 8 is given because a view made from the bare literal would end at the NUL.
    auto nul = validate_path(dir.path(), roots, std::string_view("docs/a\0b", 8));
    EXPECT_EQ(nul.error().body, R"({"error":"Invalid path"})");
}

TEST_F(ValidatePath, ARootThatIsALinkIsCheckedWhereItLeads) {
    stdfs::create_symlink(dir / "docs", dir / "linked");
    stdfs::create_symlink(dir / "docs/out", dir / "outside");
    struct Case {
        std::string root;
        std::string path;
        bool allowed;
    };
    // The real paths here do not start with the root as written, so validate_path has to resolve
    // the root too. For "linked" that gives docs, which does not hold secret.md; for "outside" it
    // gives the whole temporary directory, which does.
    const Case cases[] = {
        {"linked", "linked/guide.md", true},
        {"linked", "linked/new.md", true},
        {"linked", "linked/inside-link.md", true},
        {"linked", "linked/secret-link.md", false},
        {"linked", "linked/out/secret.md", false},
        // A root that leads above the files it names holds them.
        {"outside", "outside/secret.md", true},
        {"outside", "outside/docs/guide.md", true},
    };
    for (const Case& c : cases) {
        auto checked = validate_path(dir.path(), {c.root}, c.path);
        EXPECT_EQ(checked.ok(), c.allowed) << c.root << " " << c.path;
    }
    EXPECT_EQ(validate_path(dir.path(), {"linked"}, "linked/guide.md")->real,
              stdfs::canonical(dir / "docs/guide.md"));
}

TEST_F(ValidatePath, AbsoluteRoots) {
    const std::vector<std::string> roots{(dir / "docs").string()};
    // Joining an absolute path replaces the working directory, so "/elsewhere" plays no part and
    // need not exist.
    EXPECT_TRUE(validate_path("/elsewhere", roots, (dir / "docs/guide.md").string()).ok());
    EXPECT_FALSE(validate_path("/elsewhere", roots, (dir / "secret.md").string()).ok());
}

}  // namespace
}  // namespace tarvic::dev
