// The artifact views in their three forms, the search view and the snippets.
#include "commands/display/artifact.h"

#include <gtest/gtest.h>

#include "commands/style.h"
#include "core/artifact_document.h"
#include "core/test_store.h"

namespace tarvic::commands::display::artifact {
namespace {

// Only severity carries hints, so it is the one field that moves ahead of the others in the human
// view. It is also the only one with a label: owner and status are shown under their plain names.
// The user type of owner is what makes the view look its value up in the store.
constexpr std::string_view TEMPLATE =
    "---\n"
    "display: {icon: bug}\n"
    "schema:\n"
    "  severity:\n"
    "    type: text\n"
    "    label: Severity\n"
    "    hints: [pinned]\n"
    "  owner:\n"
    "    type: user\n"
    "  status:\n"
    "    type: text\n"
    "---\n";

// The file name matters when the content has no title: the view then shows the name itself, as
// with "X-1.md" in HumanWithoutIdTypeOrFields. Content without front matter parses as well.
Artifact parse(const std::string& content, const std::string& file_name = "BUG-1.md") {
    auto artifact = ::tarvic::artifact::parse_artifact_from_content(file_name, content,
                                                                    content.size(), TimePoint{});
    EXPECT_TRUE(artifact.ok());
    return std::move(artifact).value();
}

// Must match rule_line(): 60 characters of three bytes each, then the line end.
const std::string RULE = [] {
    std::string rule;
    for (int i = 0; i < 60; ++i) rule += "\u2500";
    return rule + "\n";
}();

class ArtifactViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Styling is a switch outside the fixture and HumanStyled turns it on, so it is put back
        // before each test; the plain expectations depend on that.
        style::set_enabled(false);
        store.add_template("bug", std::string(TEMPLATE));
        // The id before the dash in BUG's owner value, "u1-Ruz Vovirozu", matches this user, which
        // the human view shows as "[RV] Ruz Vovirozu".
        store.add_user("---\nuniqueId: u1\nname: Ruz Vovirozu\n---\n");
    }
    testing::MemoryStore store;
};

// The fields stand in neither of the orders the views use, so the expected texts prove the
// sorting. Zeta has a capital because byte order puts 'Z' before all lower-case letters.
const std::string BUG =
    "---\n"
    "id: BUG-1\n"
    "type: bug\n"
    "title: Crash on start\n"
    "Zeta: 1.5\n"
    "owner: u1-Ruz Vovirozu\n"
    "severity: high\n"
    "status: Open\n"
    "tags: [a, b]\n"
    "---\n"
    "# Crash on start\n"
    "\n"
    "It **crashes**.\n";

TEST_F(ArtifactViewTest, RawIsTheStoredText) {
    EXPECT_EQ(render(parse(BUG), OutputFormat::Raw, store), BUG);
    EXPECT_EQ(render(parse("just a body"), OutputFormat::Raw, store), "just a body");
}

TEST_F(ArtifactViewTest, Json) {
    // The owner stays as stored here, since only the human view looks users up. The body loses its
    // final line end through trimming, but its Markdown marks are kept.
    EXPECT_EQ(render(parse(BUG), OutputFormat::Json, store),
              "{\n"
              "  \"body\": \"# Crash on start\\n\\nIt **crashes**.\",\n"
              "  \"fields\": {\n"
              "    \"Zeta\": 1.5,\n"
              "    \"owner\": \"u1-Ruz Vovirozu\",\n"
              "    \"severity\": \"high\",\n"
              "    \"status\": \"Open\",\n"
              "    \"tags\": [\n"
              "      \"a\",\n"
              "      \"b\"\n"
              "    ]\n"
              "  },\n"
              "  \"id\": \"BUG-1\",\n"
              "  \"title\": \"Crash on start\",\n"
              "  \"type\": \"bug\",\n"
              "  \"url\": \"tarvic://BUG-1\"\n"
              "}\n");
    // Numbers come out as floating point, so 3 is written 3.0. A body of white space alone becomes
    // an empty text, while a missing id or type becomes null, and url follows the id.
    EXPECT_EQ(render(parse("---\ntitle: T\nn: 3\n---\n \n\t\n"), OutputFormat::Json, store),
              "{\n  \"body\": \"\",\n  \"fields\": {\n    \"n\": 3.0\n  },\n  \"id\": null,\n"
              "  \"title\": \"T\",\n  \"type\": null,\n  \"url\": null\n}\n");
}

TEST_F(ArtifactViewTest, HumanHintedFieldsFirstThenByName) {
    // Severity comes first for its hints; the remaining four follow in byte order. The title line
    // and the body's own heading are both shown, since the view does not compare them.
    EXPECT_EQ(render(parse(BUG), OutputFormat::Human, store),
              "\U0001FAB2 BUG-1 (bug)\n"
              "Crash on start\n" +
                  RULE +
                  "  Severity: high\n"
                  "  Zeta: 1.5\n"
                  "  owner: [RV] Ruz Vovirozu\n"
                  "  status: Open\n"
                  "  tags: a, b\n" +
                  RULE +
                  "\n"
                  "Crash on start\n"
                  "\n"
                  "It crashes.\n");
}

TEST_F(ArtifactViewTest, HumanWithoutIdTypeOrFields) {
    EXPECT_EQ(render(parse("---\ntitle: Bare\n---\n"), OutputFormat::Human, store),
              "(no id) ((no type))\nBare\n" + RULE);
    // A type without template: no glyph, plain values, names as labels.
    EXPECT_EQ(render(parse("---\nid: X-1\ntype: note\nseverity: low\n---\nBody\n", "X-1.md"),
                     OutputFormat::Human, store),
              "X-1 (note)\nX-1.md\n" + RULE + "  severity: low\n" + RULE + "\nBody\n");
}

TEST_F(ArtifactViewTest, HumanStyled) {
    style::set_enabled(true);
    // The rule is compared without its last character because the reset code goes in front of the
    // line end.
    EXPECT_EQ(render(parse("---\nid: X-1\ntitle: T\nk: v\n---\n"), OutputFormat::Human, store),
              "\x1b[1mX-1 ((no type))\x1b[0m\n\x1b[1;36mT\x1b[0m\n\x1b[2m" +
                  RULE.substr(0, RULE.size() - 1) + "\x1b[0m\n  \x1b[1;32mk\x1b[0m: v\n\x1b[2m" +
                  RULE.substr(0, RULE.size() - 1) + "\x1b[0m\n");
}

// The first hit has everything, with runs of white space to collapse. The second has no id, type
// or body, and its status is a list, not a text, so the hit must carry no status.
std::vector<Artifact> hits() {
    return {parse("---\nid: A-1\ntype: task\ntitle: First\nstatus: Open\n---\nSome   body\ntext\n",
                  "A-1.md"),
            parse("---\ntitle: Second\nstatus: [x]\n---\n", "B.md")};
}

TEST_F(ArtifactViewTest, SearchResults) {
    // The second hit's line begins with three blanks: two of indent and the one that follows the
    // empty id. Its empty snippet adds no line.
    EXPECT_EQ(render_search_results(hits(), OutputFormat::Human),
              "2 artifacts found\n\n"
              "  A-1 (task) First [Open]\n"
              "    Some body text\n"
              "   () Second\n");
    EXPECT_EQ(render_search_results(hits(), OutputFormat::Raw),
              render_search_results(hits(), OutputFormat::Human));
    const std::vector<Artifact> one = {hits().front()};
    EXPECT_EQ(render_search_results(one, OutputFormat::Human),
              "1 artifact found\n\n  A-1 (task) First [Open]\n    Some body text\n");
    EXPECT_EQ(render_search_results({}, OutputFormat::Human), "No artifacts found.\n");
    // search_json writes its text by hand, so this pins the layout and key order. Unlike in the
    // view of one artifact, a missing id or type is an empty text, not null, and a missing status
    // leaves its key out.
    EXPECT_EQ(render_search_results(hits(), OutputFormat::Json),
              "{\n  \"count\": 2,\n  \"results\": [\n"
              "    {\n      \"id\": \"A-1\",\n      \"snippet\": \"Some body text\",\n"
              "      \"status\": \"Open\",\n      \"title\": \"First\",\n      \"type\": \"task\"\n"
              "    },\n"
              "    {\n      \"id\": \"\",\n      \"snippet\": \"\",\n      \"title\": \"Second\",\n"
              "      \"type\": \"\"\n    }\n  ]\n}\n");
    // The empty array closes on its own line, which search_json handles as a separate case.
    EXPECT_EQ(render_search_results({}, OutputFormat::Json),
              "{\n  \"count\": 0,\n  \"results\": []\n}\n");
}

// The hit made in two steps (the artifact cut down where it is read, then taken over) is the hit
// made at once, with or without id, type and status, and with a body longer than the snippet.
TEST_F(ArtifactViewTest, SearchHitInTwoSteps) {
    std::vector<Artifact> artifacts = hits();
    // The 300 letters hold no blank within the first 200 bytes, so this snippet is cut in the
    // middle of the word.
    artifacts.push_back(parse(
        "---\nid: C-1\ntitle: Long\n---\n" + std::string(300, 'w') + " \u00a0tail\n", "C-1.md"));
    const auto same = [](const SearchHit& a, const SearchHit& b) {
        return a.id == b.id && a.type == b.type && a.title == b.title && a.snippet == b.snippet &&
               a.status == b.status;
    };
    for (Artifact& artifact : artifacts) {
        // Has to be made first: the next call replaces the body by the snippet and empties the
        // content, and taking the hit then moves the texts out of the artifact.
        const SearchHit at_once = make_search_hit(artifact);
        reduce_to_search_hit(artifact);
        EXPECT_TRUE(artifact.content.empty());
        EXPECT_TRUE(same(take_search_hit(std::move(artifact)), at_once)) << at_once.title;
    }
}

TEST(MakeSnippet, CollapsesAndCuts) {
    EXPECT_EQ(make_snippet("  a \n\t b  ", 200), "a b");
    EXPECT_EQ(make_snippet(std::string(150, 'x'), 200), std::string(150, 'x'));
    // The limit counts the kept text only: the three bytes of the ellipsis come on top, 203 in
    // all.
    EXPECT_EQ(make_snippet(std::string(250, 'x'), 200), std::string(200, 'x') + "\u2026");
    // The last blank within the first 200 bytes at 190: cut there.
    const std::string late = std::string(190, 'y') + " " + std::string(109, 'z');
    EXPECT_EQ(make_snippet(late, 200), std::string(190, 'y') + "\u2026");
    // At 80, or at 100 exactly (not past half): a word is cut at 200.
    for (std::size_t at : {80u, 100u}) {
        const std::string early = std::string(at, 'y') + " " + std::string(299 - at, 'z');
        EXPECT_EQ(make_snippet(early, 200), early.substr(0, 200) + "\u2026") << at;
    }
    // The first position that counts as past half: 101 > 200 / 2, so the cut falls on the blank.
    const std::string at101 = std::string(101, 'y') + " " + std::string(198, 'z');
    EXPECT_EQ(make_snippet(at101, 200), std::string(101, 'y') + "\u2026");
    // A cut inside a character moves back to its start.
    const std::string wide = std::string(199, 'x') + "\u00e9\u00e9";
    // The first two-byte character takes up bytes 199 and 200, so a cut at 200 would split it and
    // the snippet ends at 199.
    EXPECT_EQ(make_snippet(wide, 200), std::string(199, 'x') + "\u2026");
}

TEST(MakeSnippet, WhiteSpaceAroundTheLimit) {
    const std::string full(200, 'x');
    struct Case {
        std::string text;
        std::string snippet;
    };
    // In the second case 99 + 1 + 100 makes exactly 200, so nothing is cut. In the third the blank
    // sits at index 200, just outside the part searched for a blank, so all 200 letters stay. In
    // the fourth the blank at 150 is past half and the cut falls there. The literals of the last
    // case are split before 'b' because it is a hex digit and would otherwise be read as part of
    // the escape.
    const Case cases[] = {
        // Exactly the limit once collapsed: trailing white space of any length adds nothing.
        {full + " \n\t\u3000 \r\n" + std::string(500, ' '), full},
        {"\u00a0 " + std::string(99, 'a') + "\u2003\u3000" + std::string(100, 'b') + "\n\n",
         std::string(99, 'a') + " " + std::string(100, 'b')},
        // One more word: the text is longer than the limit.
        {full + "\n\nmore", full + "\u2026"},
        {std::string(150, 'a') + "\u2028\u2029" + std::string(60, 'b'),
         std::string(150, 'a') + "\u2026"},
        // Characters that are not white space stay, whatever they look like.
        {"a\x1c\x1f"
         "b\u200bc",
         "a\x1c\x1f"
         "b\u200bc"},
    };
    for (const Case& c : cases) EXPECT_EQ(make_snippet(c.text, 200), c.snippet) << c.text;
}

}  // namespace
}  // namespace tarvic::commands::display::artifact
