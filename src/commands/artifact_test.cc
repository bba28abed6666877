// The artifact handlers on a real project directory and a real comment database: field coercion,
// the dependency-cycle check on the value actually written, schema refusals that leave the file
// alone, the confirmation before a deletion, the editor hand-offs and targeted body edits.
#include "commands/artifact.h"

#include <gtest/gtest.h>

#include "commands/style.h"
#include "core/query.h"
#include "db/comment_test_util.h"
#include "fs/provider.h"
#include "tests/support/temp_project.h"

namespace tarvic::commands::artifact {
namespace {

// Runs the artifact handlers against files in a temporary project and compares both the returned
// report or error and the file left on disk. The fixture writes a template and two artifacts, one
// depending on the other, and the tests load a provider for each handler call, so every call
// starts from what is on disk. Editor and confirmation callbacks are replaced by lambdas that
// record what they were given, or that fail the test when they should not run.
constexpr std::string_view TASK_TEMPLATE =
    "---\n"
    "schema:\n"
    "  status:\n"
    "    type: text\n"
    "    options: [{value: todo}, {value: done}]\n"
    "  tags:\n"
    "    type: text\n"
    "    multiple: true\n"
    "  estimate:\n"
    "    type: number\n"
    "---\n";

// The extra text lands inside the front matter just before its closing line, so it must be whole
// lines ending in a line feed, such as "depends_on: [TST-bbbbbb]\n".
std::string task(const std::string& id, const std::string& extra = "",
                 const std::string& body = "Body\n") {
    return "---\nid: " + id + "\ntype: task\ntitle: Task " + id + "\nstatus: todo\n" + extra +
           "---\n# Task " + id + "\n\n" + body;
}

class HandlersTest : public db::testing::CommentFixture {
  protected:
    // TST-aaaaaa depends on TST-bbbbbb from the start, so a single update that makes TST-bbbbbb
    // depend on TST-aaaaaa is enough to close a cycle.
    void SetUp() override {
        style::set_enabled(false);
        project.write("templates/task.md", TASK_TEMPLATE);
        write("TST-aaaaaa", task("TST-aaaaaa", "depends_on: [TST-bbbbbb]\n"));
        write("TST-bbbbbb", task("TST-bbbbbb"));
    }
    void write(const std::string& id, const std::string& text) {
        project.write("artifacts/task/" + id + ".md", text);
    }
    std::string read(const std::string& id) { return project.read("artifacts/task/" + id + ".md"); }
    // Loads the project afresh on each call, so files a test has just written are seen. The result
    // is a temporary at the call sites and lives until the handler has returned.
    fs::FsProjectProvider provider() {
        auto loaded = fs::FsProjectProvider::load(project.dir(), project.dir());
        EXPECT_TRUE(loaded.ok());
        return std::move(loaded).value();
    }
    // Runs a non-interactive update without a body, so only the field path is exercised and
    // opening the editor counts as a failure.
    HandlerResult update(const std::string& id, const std::vector<std::string>& fields,
                         bool force = false) {
        return handle_update(id, fields, std::nullopt, force, false, OutputFormat::Human,
                             provider(), refuse_editor());
    }
    static Editor refuse_editor() {
        return [](std::string_view) -> Result<EditedText, CliError> {
            // ADD_FAILURE marks the test as failed but does not stop it, so the lambda still has
            // to return a result; a cancellation keeps the handler from going on with made-up
            // text.
            ADD_FAILURE() << "the editor was opened";
            return err(CliError::cancelled());
        };
    }

    tarvic::testing::TempProject project;
};

TEST(CoerceFieldValues, ListFieldsAndDependsOnSplitAtCommas) {
    TemplateSchema schema;
    // The true makes "tags" a list field, while "status" below keeps the default and so holds its
    // commas as plain text.
    schema.fields["tags"].field_type.variant = field_type::Text{{}, true};
    schema.fields["status"].field_type.variant = field_type::Text{};
    const auto parse = [](std::string_view text) { return fields::parse_field_arg(text).value(); };
    // Eight updates become six settings and two clears. "a,,b" loses its empty piece, " , ," has
    // nothing left and clears the field, and "tags=3" was parsed as a number, so there is no text
    // to split. "status=" sets an empty text, because only list fields are cleared by an empty
    // value.
    const CoercedFields coerced = coerce_field_values(
        {parse("tags=a,,b"), parse("tags= , ,"), parse("status=a,b"), parse("status="),
         parse("depends_on= X-1 ,X-2"), parse("depends_on="), parse("tags=3"), parse("other=a,b")},
        &schema);
    using L = FieldValue::List;
    // Repeated names are kept as separate entries in argument order, not merged; the later tests
    // rely on the last one winning when they are applied.
    const std::vector<std::pair<std::string, FieldValue>> set = {
        {"tags", FieldValue(L{"a", "b"})}, {"status", FieldValue("a,b")},
        {"status", FieldValue("")},        {"depends_on", FieldValue(L{"X-1", "X-2"})},
        {"tags", FieldValue(3.0)},         {"other", FieldValue("a,b")}};
    EXPECT_EQ(coerced.set, set);
    EXPECT_EQ(coerced.clear, (std::vector<std::string>{"tags", "depends_on"}));
    // Without a schema only depends_on is a list.
    EXPECT_EQ(coerce_field_values({parse("tags=a,b")}, nullptr).set.front().second,
              FieldValue("a,b"));
}

TEST_F(HandlersTest, TheDependsOnValueActuallyWrittenIsCycleChecked) {
    const std::string cycle =
        "Invalid field: Setting depends_on for 'TST-bbbbbb' would create a dependency cycle: "
        "TST-aaaaaa \u2192 TST-bbbbbb \u2192 TST-aaaaaa";
    const std::string before = read("TST-bbbbbb");
    // The first value is harmless and the second closes the cycle. A check that looked only at the
    // first would let the bad value be written.
    auto refused = update("TST-bbbbbb", {"depends_on=TST-cccccc", "depends_on=TST-aaaaaa"});
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().message(), cycle);
    EXPECT_EQ(read("TST-bbbbbb"), before);

    // A cycle that is overwritten, or cleared, is never written.
    ASSERT_TRUE(update("TST-bbbbbb", {"depends_on=TST-aaaaaa", "depends_on=TST-cccccc"}).ok());
    EXPECT_NE(read("TST-bbbbbb").find("depends_on:\n  - TST-cccccc\n"), std::string::npos)
        << read("TST-bbbbbb");
    // The last value has only blanks and a comma, so it clears the field. The report still lists
    // both steps in order, though only the final state reaches the file.
    auto cleared = update("TST-bbbbbb", {"depends_on=TST-aaaaaa", "depends_on= , "});
    ASSERT_TRUE(cleared.ok()) << cleared.error().message();
    EXPECT_EQ(*cleared,
              "\u2713 Updated artifact TST-bbbbbb\n  \u00b7 depends_on \u2192 TST-aaaaaa\n"
              "  \u00b7 depends_on \u2192 (cleared)\n");
    // Clearing removes the key itself from the front matter instead of leaving an empty list.
    EXPECT_EQ(read("TST-bbbbbb").find("depends_on"), std::string::npos);
}

TEST_F(HandlersTest, SchemaRefusalsWriteNothingUnlessForced) {
    const std::string before = read("TST-bbbbbb");
    auto refused = update("TST-bbbbbb", {"status=later", "estimate=soon"});
    ASSERT_FALSE(refused.ok());
    // Both problems are reported at once, joined by a line feed, with "estimate" before "status"
    // although the arguments came the other way round.
    EXPECT_EQ(refused.error().message(),
              "Invalid field: Field 'estimate' must be a number\nField 'status' must be one of: "
              "todo, done");
    EXPECT_EQ(read("TST-bbbbbb"), before);

    ::testing::internal::CaptureStderr();
    // With force the same two messages become warnings on standard error and the values are
    // written, even "later", which is not among the options.
    auto forced = update("TST-bbbbbb", {"status=later", "estimate=soon"}, /*force=*/true);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Warning: Field 'estimate' must be a number\nWarning: Field 'status' must be one "
              "of: todo, done\n");
    ASSERT_TRUE(forced.ok());
    EXPECT_NE(read("TST-bbbbbb").find("status: later\n"), std::string::npos);
}

TEST_F(HandlersTest, DeleteAsksFirst) {
    auto comments = store();
    struct Case {
        bool yes;
        bool interactive;
        Answer answer;
        bool asked;
        bool deleted;
    };
    // Having no terminal to ask on counts as a "no". With `yes`, or without the interactive flag,
    // the prepared Answer::No is never consulted and the deletion goes ahead.
    const Case cases[] = {
        {false, true, Answer::No, true, false}, {false, true, Answer::NoTerminal, true, false},
        {true, true, Answer::No, false, true},  {false, false, Answer::No, false, true},
        {false, true, Answer::Yes, true, true},
    };
    for (const Case& c : cases) {
        // Some cases delete the file, so it is written again on each turn.
        write("TST-cccccc", task("TST-cccccc"));
        // Stays empty unless the callback runs, which is how the test knows whether the question
        // was asked.
        std::string question;
        const Confirm confirm = [&](std::string_view q) {
            question = q;
            return c.answer;
        };
        auto result = handle_delete("TST-cccccc", c.yes, c.interactive, OutputFormat::Human,
                                    provider(), *comments, project.dir(), confirm);
        EXPECT_EQ(question.empty(), !c.asked);
        if (c.asked) {
            EXPECT_EQ(question,
                      "Delete artifact 'TST-cccccc' (Task TST-cccccc)? This will also remove its "
                      "comments.");
        }
        EXPECT_EQ(project.exists("artifacts/task/TST-cccccc.md"), !c.deleted);
        if (c.deleted) {
            // No comments were stored for this artifact, so the report has no comment clause.
            EXPECT_EQ(result.value(), "\u2713 Deleted artifact TST-cccccc (Task TST-cccccc).\n");
        } else {
            EXPECT_EQ(result.error().kind(), CliError::Kind::Cancelled);
        }
    }
}

TEST_F(HandlersTest, TheEditorGetsTheSeedAndItsTextIsUsed) {
    std::string seed;
    const Editor editor = [&](std::string_view s) -> Result<EditedText, CliError> {
        seed = s;
        return EditedText::from_editor("# Renamed\n\nNew body\n");
    };
    auto updated = handle_update("TST-bbbbbb", {}, std::nullopt, false, true, OutputFormat::Human,
                                 provider(), editor);
    ASSERT_TRUE(updated.ok());
    // The seed is the stored body without its final line feed.
    EXPECT_EQ(seed, "# Task TST-bbbbbb\n\nBody");
    EXPECT_EQ(*updated, "\u2713 Updated body of artifact TST-bbbbbb\n");
    // The new first heading also becomes the title in the front matter, so "Task TST-bbbbbb" turns
    // into "Renamed" in both places; the other fields are untouched.
    EXPECT_EQ(read("TST-bbbbbb"),
              "---\nid: TST-bbbbbb\ntype: task\ntitle: Renamed\nstatus: todo\n---\n# Renamed\n\n"
              "New body\n");

    // With fields, or without the interactive flag, the editor stays closed and the document is
    // written back as it was.
    const std::string before = read("TST-aaaaaa");
    // No step was taken, so the report is the empty string even for JSON, not an object with a
    // status.
    EXPECT_EQ(handle_update("TST-aaaaaa", {}, std::nullopt, false, false, OutputFormat::Json,
                            provider(), refuse_editor())
                  .value(),
              "");
    EXPECT_EQ(read("TST-aaaaaa"), before);

    // The same editor lambda overwrites the recorded seed, so the check below sees the text made
    // for the new artifact.
    auto created = handle_create("task", "Fresh", {}, std::nullopt, true, OutputFormat::Human,
                                 provider(), editor);
    ASSERT_TRUE(created.ok()) << created.error().message();
    EXPECT_EQ(seed, "# Fresh\n\n");
}

TEST_F(HandlersTest, ACancelledEditChangesNothing) {
    const Editor cancel = [](std::string_view) -> Result<EditedText, CliError> {
        return err(CliError::cancelled());
    };
    const std::string before = read("TST-bbbbbb");
    auto updated = handle_update("TST-bbbbbb", {}, std::nullopt, false, true, OutputFormat::Human,
                                 provider(), cancel);
    EXPECT_EQ(updated.error().kind(), CliError::Kind::Cancelled);
    EXPECT_EQ(read("TST-bbbbbb"), before);
    auto created = handle_create("task", "Fresh", {}, std::nullopt, true, OutputFormat::Human,
                                 provider(), cancel);
    EXPECT_EQ(created.error().kind(), CliError::Kind::Cancelled);
    // Cancelling must stop the creation before anything is written, so the title may not turn up
    // in the project tree.
    EXPECT_EQ(project.tree().find("Fresh"), std::string::npos);
}

TEST_F(HandlersTest, BodyEdits) {
    struct Case {
        std::string body;
        std::string old_text;
        std::string new_text;
        bool all;
        std::string outcome;  // the report, or the error message
        std::string new_body;
    };
    // Matches are counted without overlap: in "aaa", "aa" matches at 0 and the search resumes at
    // 2, where one "a" is left, so it counts as unique and gives "xa". Inserted text is not
    // searched again, so "abab" with "ab" replaced by "abab" stops after 2 replacements.
    // Successful edits expect a body without its final line feed.
    const Case cases[] = {
        {"aaa\n", "a", "b", true, "\u2713 Edited body of artifact TST-cccccc (3 replacements)\n",
         "bbb"},
        {"aaa\n", "a", "b", false,
         "Edit error: old_string is not unique \u2014 found 3 occurrences. Provide more context "
         "or use replace_all.",
         "aaa\n"},
        {"aaa\n", "aa", "x", false, "\u2713 Edited body of artifact TST-cccccc (1 replacement)\n",
         "xa"},
        {"one two\n", " two", "", false,
         "\u2713 Edited body of artifact TST-cccccc (1 replacement)\n", "one"},
        {"abab\n", "ab", "abab", true,
         "\u2713 Edited body of artifact TST-cccccc (2 replacements)\n", "abababab"},
        {"aaa\n", "z", "b", false, "Edit error: old_string not found in artifact body.", "aaa\n"},
        {"aaa\n", "", "b", false, "Edit error: old_string must not be empty.", "aaa\n"},
    };
    for (const Case& c : cases) {
        const std::string document = "---\nid: TST-cccccc\ntitle: C\n---\n" + c.body;
        write("TST-cccccc", document);
        auto edited = handle_body_edit("TST-cccccc", c.old_text, c.new_text, c.all,
                                       OutputFormat::Human, provider());
        EXPECT_EQ(edited.ok() ? *edited : edited.error().message(), c.outcome) << c.old_text;
        const std::string stored = read("TST-cccccc");
        if (edited.ok()) {
            // The leading line feed ties the body to the start of a line; without it, leftover
            // text in front of "bbb" would still pass.
            EXPECT_TRUE(stored.ends_with("\n" + c.new_body)) << stored;
        } else {
            // A refused edit must leave the whole document as it was, including the final line
            // feed that a successful edit drops.
            EXPECT_EQ(stored, document);
        }
    }
}

TEST_F(HandlersTest, RefusedIdsAreMissing) {
    // Covers the empty id, both slashes, ".." with and without a slash, and the control characters
    // 0x01 and 0x7f. The message repeats the id as given, just as for an artifact that does not
    // exist.
    for (const char* id : {"", "../x", "a/b", "TST\x01x", "TST\x7f", "a\\b", "x..y"}) {
        EXPECT_EQ(handle_get(id, OutputFormat::Human, provider()).error().message(),
                  "Artifact '" + std::string(id) + "' not found. Check the ID and try again.");
    }
    // A leading dash is allowed, and so are a single dot and a space in the next case; only two
    // dots in a row are refused.
    EXPECT_TRUE(is_acceptable_artifact_id("-k3x9qa"));
    EXPECT_TRUE(is_acceptable_artifact_id("TST-abc.def ghi"));
    // The explicit length 5 keeps the NUL and the "x" after it. Built from the bare literal, the
    // string would stop at "TST" and the case would test nothing.
    EXPECT_FALSE(is_acceptable_artifact_id(std::string("TST\0x", 5)));
    // U+0085 is a control character above ASCII, so a check for values below 0x20 and for 0x7f
    // alone would miss it.
    EXPECT_FALSE(is_acceptable_artifact_id("TST\u0085"));
    EXPECT_EQ(
        handle_body_edit("../x", "a", "b", false, OutputFormat::Human, provider()).error().kind(),
        CliError::Kind::ArtifactNotFound);
}

}  // namespace
}  // namespace tarvic::commands::artifact
