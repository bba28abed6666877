// Tests of the artifact editor: byte-exact documents after each kind of edit.
#include "core/updater.h"

#include <gtest/gtest.h>

#include "core/provider.h"
#include "core/test_store.h"

namespace tarvic::updater {
namespace {

using testing::MemoryStore;

// Each edit function is run on a small document, and the resulting text is compared byte for byte,
// so key order, quoting, number format and blank lines are all part of what is checked. The
// fixture fills an in-memory store with templates and users. Tests pass results through ok() or
// failure(), which turn an unexpected outcome into a test failure and still return something
// usable. Title syncing is also tested directly through sync_title, which changes its arguments in
// place, and ID drawing is tested with a scripted random source.
class UpdaterTest : public ::testing::Test {
  protected:
    void SetUp() override {
        store.add_template("note",
                           "---\nschema:\n  priority:\n    type: text\n    defaultValue: medium\n"
                           "---\n");
        store.add_template("task",
                           "---\n"
                           "schema:\n"
                           "  estimate:\n    type: number\n    required: true\n"
                           "  owner:\n    type: user\n"
                           "  reviewers:\n    type: user\n    multiple: true\n"
                           "---\n# Task\n");
        // This template exists but declares no schema, so it says nothing about which fields hold
        // users.
        store.add_template("plain", "---\ncolor: red\n---\n");
        // An edit that maps users stores the ID and name joined by a hyphen, so this record turns
        // "u1" into "u1-Ann Lee".
        store.add_user("---\nuniqueId: u1\nname: Ann Lee\n---\n");
        store.add_user("---\nuniqueId: u2\nname: Bo\n---\n");
    }

    // The expectation is not fatal, so an empty update is returned on error and the caller's
    // remaining checks run without reading a value that isn't there.
    ArtifactContentUpdate ok(UpdateResult result) {
        EXPECT_TRUE(result.ok()) << result.error().message();
        return result.ok() ? std::move(result).value() : ArtifactContentUpdate{};
    }
    // Besides requiring an error, this requires its kind to be Parse, so callers need only compare
    // the detail text.
    std::string failure(UpdateResult result) {
        EXPECT_FALSE(result.ok());
        if (result.ok()) return "";
        EXPECT_EQ(result.error().kind(), ProjectError::Kind::Parse);
        return result.error().detail();
    }

    MemoryStore store;
};

TEST_F(UpdaterTest, CreateWithDefaultsAndEmptyBody) {
    ArtifactContentUpdate update = ok(create_artifact("N-1", "note", {}, std::nullopt, store));
    EXPECT_EQ(update.content, "---\nid: N-1\ntype: note\npriority: medium\n---\n");
    EXPECT_EQ(update.body, "");
    EXPECT_EQ(update.title, "");
    EXPECT_EQ(update.id, "N-1");
    EXPECT_EQ(update.type, "note");
    // The ID and type have members of their own and do not appear among the fields; the default
    // does.
    EXPECT_EQ(update.fields, (FieldMap{{"priority", FieldValue("medium")}}));
    EXPECT_EQ(update.warnings, std::nullopt);
}

TEST_F(UpdaterTest, CreateWithTitlePrependsTheHeading) {
    // The title has outer spaces on purpose: the front matter keeps them, quoted, while the
    // heading and update.title get the trimmed text. The given priority replaces the template's
    // default.
    Fields fields = {{"title", FieldValue(" Ship it ")},
                     {"priority", FieldValue("high")},
                     {"type", FieldValue("note")}};
    ArtifactContentUpdate update =
        ok(create_artifact(std::nullopt, "note", fields, "\n  Some words.\n\n", store));
    EXPECT_EQ(
        update.content,
        "---\ntype: note\ntitle: \" Ship it \"\npriority: high\n---\n# Ship it\n\nSome words.");
    EXPECT_EQ(update.title, "Ship it");
    EXPECT_EQ(update.body, "# Ship it\n\nSome words.");
}

TEST_F(UpdaterTest, CreateCollectsSchemaWarnings) {
    ArtifactContentUpdate missing = ok(create_artifact("T-1", "task", {}, "# A", store));
    // A missing required field is a warning, not an error: the artifact is still created. The
    // absent owner and reviewers are optional and give no message.
    EXPECT_EQ(missing.warnings, (std::vector<std::string>{"Required field 'estimate' is missing"}));
    Fields fields = {{"estimate", FieldValue(2)}, {"owner", FieldValue("nobody")}};
    ArtifactContentUpdate complete = ok(create_artifact("T-1", "task", fields, "# A", store));
    EXPECT_EQ(complete.warnings, std::nullopt);
    // Creation stores user fields as given.
    EXPECT_EQ(complete.content,
              "---\nid: T-1\ntype: task\ntitle: A\nestimate: 2.0\nowner: nobody\n---\n# A");
    // A value of the wrong kind counts as present, so the message is about its kind and not about
    // a missing field.
    Fields wrong = {{"estimate", FieldValue("lots")}};
    EXPECT_EQ(ok(create_artifact("T-1", "task", wrong, "", store)).warnings,
              (std::vector<std::string>{"Field 'estimate' must be a number"}));
}

TEST_F(UpdaterTest, CreateForAMissingTemplateFails) {
    EXPECT_EQ(failure(create_artifact("X-1", "nope", {}, std::nullopt, store)),
              "Template 'nope' not found");
}

TEST_F(UpdaterTest, PutFieldsMapsUsersThroughTheStore) {
    const char* doc = "---\ntype: task\ntitle: A\n---\n# A";
    // The list keeps its own order, u2 before u1, while the added keys are written sorted after
    // the title. The integer 2 is written as 2.0.
    Fields fields = {{"owner", FieldValue("u1")},
                     {"reviewers", FieldValue(FieldValue::List{"u2", "u1"})},
                     {"estimate", FieldValue(2)}};
    EXPECT_EQ(ok(put_fields(doc, fields, &store)).content,
              "---\ntype: task\ntitle: A\nestimate: 2.0\nowner: u1-Ann Lee\nreviewers:\n"
              "  - u2-Bo\n  - u1-Ann Lee\n---\n# A");
    EXPECT_EQ(failure(put_fields(doc, {{"owner", FieldValue("u9")}}, &store)),
              "User with uniqueId 'u9' does not exist in project");
    // Both u8 and u9 are unknown, but only the first of them in list order is named.
    EXPECT_EQ(failure(put_fields(
                  doc, {{"reviewers", FieldValue(FieldValue::List{"u1", "u8", "u9"})}}, &store)),
              "User with uniqueId 'u8' does not exist in project");
    // A boolean is no user ID, so it is stored as it is, without a lookup error.
    EXPECT_EQ(ok(put_fields(doc, {{"owner", FieldValue(true)}}, &store)).fields.at("owner"),
              FieldValue(true));
}

TEST_F(UpdaterTest, PutFieldsWithoutLookupStoresUsersUnchanged) {
    // The unknown u9 would be refused if owner were known to be a user field. It passes with a
    // null store, with a template that has no schema, and with a template the store lacks;
    // create_artifact, by contrast, fails for a missing template.
    Fields fields = {{"owner", FieldValue("u9")}};
    EXPECT_EQ(ok(put_fields("---\ntype: task\n---\n", fields, nullptr)).fields.at("owner"),
              FieldValue("u9"));
    EXPECT_EQ(ok(put_fields("---\ntype: plain\n---\n", fields, &store)).fields.at("owner"),
              FieldValue("u9"));
    EXPECT_EQ(ok(put_fields("---\ntype: gone\n---\n", fields, &store)).fields.at("owner"),
              FieldValue("u9"));
}

TEST_F(UpdaterTest, PutFieldsWritesTheFixedOrderAndFloats) {
    // The keys start out of order to show that id and title come first and the other keys follow
    // sorted. The blank line before the body and its final newline are trimmed.
    const char* doc = "---\nzeta: z\nAlpha: a\ntitle: T\nid: X-1\n---\n\n# T\n\nText.\n";
    ArtifactContentUpdate update = ok(put_fields(doc, {{"num", FieldValue(2)}}, nullptr));
    EXPECT_EQ(update.content,
              "---\nid: X-1\ntitle: T\nAlpha: a\nnum: 2.0\nzeta: z\n---\n# T\n\nText.");
    EXPECT_EQ(update.fields.at("num"), FieldValue(2.0));
}

TEST_F(UpdaterTest, NewTitleRewritesTheHeadingLine) {
    // The later "# Old" inside a sentence must survive, so replacing the old title text throughout
    // the body would fail here.
    const char* doc = "---\ntitle: Old\n---\n# Old\n\nSee # Old below.";
    ArtifactContentUpdate update = ok(put_fields(doc, {{"title", FieldValue("New")}}, nullptr));
    EXPECT_EQ(update.content, "---\ntitle: New\n---\n# New\n\nSee # Old below.");
    EXPECT_EQ(update.title, "New");
}

TEST_F(UpdaterTest, TitleSyncRewritesOnlyTheHeadingThatGaveTheTitle) {
    struct Case {
        std::string body;
        std::string expected;
    };
    // Only the first heading changes, even when its text is not the old title. Indentation,
    // trailing spaces and a carriage return around the text are kept, but the two spaces after the
    // mark in "#  Old" become one.
    std::vector<Case> cases = {
        {"#  Old\n\n# Old is mentioned", "# New\n\n# Old is mentioned"},
        {"\n  # Old  \nrest", "\n  # New  \nrest"},
        {"# Old\r\n\r\nrest", "# New\r\n\r\nrest"},
        {"# Other\n# Old", "# New\n# Old"},
    };
    for (const Case& c : cases) {
        FrontMatter frontmatter;
        frontmatter.insert("title", Value("New"));
        std::string body = c.body;
        sync_title(frontmatter, body);
        EXPECT_EQ(body, c.expected) << c.body;
        EXPECT_EQ(frontmatter.get("title")->as_string(), "New");
    }
}

TEST_F(UpdaterTest, SyncTitleCases) {
    struct Case {
        const char* name;
        std::optional<Value> title;
        std::string body;
        std::optional<std::string> expected_title;
        std::string expected_body;
    };
    // A usable title wins over a missing heading; a missing, blank or non-text title gives way to
    // a heading. Titles are compared trimmed, so " H " equals "# H" and neither side is rewritten.
    // When a heading is prepended, the body is trimmed first, and an empty body still gets the
    // blank line after the heading.
    std::vector<Case> cases = {
        {"neither", std::nullopt, "text", std::nullopt, "text"},
        {"heading only", std::nullopt, "# H\nx", "H", "# H\nx"},
        {"title only", Value(" T "), "\n body \n", " T ", "# T\n\nbody"},
        {"title only, empty body", Value("T"), "", "T", "# T\n\n"},
        {"equal", Value(" H "), "# H", " H ", "# H"},
        {"title not a text", Value(3), "# H", "H", "# H"},
        {"blank title takes the heading", Value("  "), "# H", "H", "# H"},
        {"blank title, no heading", Value(" "), "text", " ", "text"},
    };
    for (const Case& c : cases) {
        FrontMatter frontmatter;
        if (c.title) frontmatter.insert("title", *c.title);
        std::string body = c.body;
        sync_title(frontmatter, body);
        const Value* title = frontmatter.get("title");
        // This stays empty both when the title key is absent and when its value is not text.
        std::optional<std::string> got;
        if (title && title->is_string()) got = title->as_string();
        EXPECT_EQ(got, c.expected_title) << c.name;
        EXPECT_EQ(body, c.expected_body) << c.name;
    }
}

TEST_F(UpdaterTest, BlankTitleDoesNotGrowHeadingsOnRepeatedEdits) {
    std::string doc = "---\ntitle: ''\n---\nBody.";
    // Each pass edits the previous pass's output, so a heading added for the blank title would
    // show up as repeated lines.
    for (int i = 0; i < 3; ++i) {
        doc = ok(put_fields(doc, {{"num", FieldValue("x")}}, nullptr)).content;
    }
    EXPECT_EQ(doc, "---\ntitle: \"\"\nnum: x\n---\nBody.");
}

TEST_F(UpdaterTest, RemoveCustomField) {
    const char* doc = "---\ntitle: T\nb: 1\na: x\n---\n\n# T\n";
    EXPECT_EQ(ok(remove_custom_field(doc, "b")).content, "---\ntitle: T\na: x\n---\n# T");
    // Removing an absent key still rewrites the document: keys are sorted, 1 becomes 1.0 and the
    // body is trimmed.
    EXPECT_EQ(ok(remove_custom_field(doc, "missing")).content,
              "---\ntitle: T\na: x\nb: 1.0\n---\n# T");
    // The title is synced after the removal, so the heading "# T" puts it straight back.
    ArtifactContentUpdate untitled = ok(remove_custom_field(doc, "title"));
    EXPECT_EQ(untitled.title, "T");
    EXPECT_EQ(untitled.content, "---\ntitle: T\na: x\nb: 1.0\n---\n# T");
    // With its last key gone, the document loses the front matter delimiters too.
    EXPECT_EQ(ok(remove_custom_field("---\nid: X\n---\nplain", "id")).content, "plain");
}

TEST_F(UpdaterTest, UpdateContentBody) {
    const char* doc = "---\nid: X-1\ntitle: Old\n---\n# Old\n\nold text";
    // Here the heading in the new body wins over the stored title, the reverse of put_fields with
    // a new title. This body is kept as given, including its final newline.
    ArtifactContentUpdate renamed = ok(update_content_body(doc, "# Renamed\n\nnew text\n"));
    EXPECT_EQ(renamed.content, "---\nid: X-1\ntitle: Renamed\n---\n# Renamed\n\nnew text\n");
    EXPECT_EQ(renamed.title, "Renamed");
    // Without a heading in the new body, the stored title supplies one, and the text is trimmed
    // before it is joined on.
    ArtifactContentUpdate kept = ok(update_content_body(doc, "\n\nnew text\n\n"));
    EXPECT_EQ(kept.content, "---\nid: X-1\ntitle: Old\n---\n# Old\n\nnew text");
    // The front matter has no title, so it must be taken from the old body's heading before that
    // body is replaced.
    ArtifactContentUpdate from_old_body =
        ok(update_content_body("---\nid: X-1\n---\n# Was\n", "body"));
    EXPECT_EQ(from_old_body.content, "---\nid: X-1\ntitle: Was\n---\n# Was\n\nbody");
}

TEST_F(UpdaterTest, NullTitleIsDropped) {
    // A null title counts as absent: the key disappears when there is no heading and is filled
    // from the heading when there is one.
    EXPECT_EQ(ok(put_fields("---\ntitle:\nid: X\n---\ntext", {}, nullptr)).content,
              "---\nid: X\n---\ntext");
    EXPECT_EQ(ok(put_fields("---\ntitle: ~\n---\n# H", {}, nullptr)).content,
              "---\ntitle: H\n---\n# H");
}

TEST_F(UpdaterTest, ValuesOfTheWrongKindFailEveryEdit) {
    // The edits themselves are empty or harmless; reading the existing values is what fails. The
    // last three show that a custom field cannot be null, a map or a list holding a list.
    for (const char* doc :
         {"---\ndepends_on: X-1\n---\n", "---\ntitle: 3\n---\n", "---\ndisplay: red\n---\n",
          "---\ncustom:\n---\n", "---\ncustom: {a: b}\n---\n", "---\ncustom: [a, [b]]\n---\n"}) {
        std::string message = failure(put_fields(doc, {}, nullptr));
        EXPECT_TRUE(message.starts_with("Failed to parse artifact metadata: ")) << doc << message;
        EXPECT_TRUE(failure(update_content_body(doc, "x"))
                        .starts_with("Failed to parse artifact metadata: "))
            << doc;
    }
}

TEST_F(UpdaterTest, MalformedFrontMatterFails) {
    const char* doc = "---\na: [unclosed\n---\n";
    // Elements of a braced list are const, so the loop variable is a copy, and that copy is what
    // gets moved into failure().
    for (auto result : {put_fields(doc, {}, nullptr), remove_custom_field(doc, "a"),
                        update_content_body(doc, "x")}) {
        EXPECT_TRUE(failure(std::move(result)).starts_with("Failed to parse frontmatter: "));
    }
}

TEST_F(UpdaterTest, UpdateCarriesTheDocumentValues) {
    const char* doc =
        "---\nid: X-1\ntype: task\npipeline: dev\nstage: todo\ndepends_on: [A, B]\n"
        "display: {icon: star}\nestimate: 3\n---\n# T";
    // Even with no fields to change, the title is filled from the heading and the document is
    // rewritten in the fixed order, with flow lists and maps expanded to block form.
    ArtifactContentUpdate update = ok(put_fields(doc, {}, nullptr));
    EXPECT_EQ(update.pipeline, "dev");
    EXPECT_EQ(update.stage, "todo");
    EXPECT_EQ(update.depends_on, (std::vector<std::string>{"A", "B"}));
    EXPECT_EQ(update.display, (DisplayProperties{std::nullopt, "star", std::nullopt}));
    EXPECT_EQ(update.fields, (FieldMap{{"estimate", FieldValue(3.0)}}));
    EXPECT_EQ(update.content,
              "---\nid: X-1\ntype: task\ntitle: T\ndisplay:\n  icon: star\npipeline: dev\n"
              "stage: todo\ndepends_on:\n  - A\n  - B\nestimate: 3.0\n---\n# T");
}

TEST(DrawFreeArtifactId, DrawsAgainWhileTheIdIsTaken) {
    MemoryStore store;
    store.alias = "abc";
    store.artifacts["abc-000000"] = Artifact{};
    // The first six draws spell 000000, which is taken, so the next six are used and give 123456.
    FixedRandom random({0, 0, 0, 0, 0, 0, 1, 2, 3, 4, 5, 6});
    EXPECT_EQ(draw_free_artifact_id(store, random), "abc-123456");
}

}  // namespace
}  // namespace tarvic::updater
