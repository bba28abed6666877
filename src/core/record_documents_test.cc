// Tests of the template, pipeline, action and user document parsers: names from file names,
// documents without front matter, and each error text.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/action_document.h"
#include "core/pipeline_document.h"
#include "core/record_file.h"
#include "core/template_document.h"
#include "core/test_special_files.h"
#include "core/user_document.h"
#include "tests/support/temp_dir.h"

namespace tarvic {
namespace {

using testing::TempDir;

// Parses template, pipeline, action and user documents from text and from files, then checks the
// resulting record or the error text. detail_of turns a success into "", so an error comparison
// also fails when a document is unexpectedly accepted. Errors come in layers: reading the file,
// parsing the front matter as YAML, then reading it as the kind's metadata, each with its own
// opening words. File tests work in a TempDir and expect its paths in the messages.
template <class T>
std::string detail_of(const Result<T, ProjectError>& result) {
    return result.ok() ? std::string() : result.error().detail();
}

// Every record reader takes the front matter behind a byte-order mark, and keeps the text without
// the mark, so that what is written back from it has none.
TEST(RecordDocuments, AByteOrderMarkIsPassedOver) {
    // These three bytes are U+FEFF in UTF-8. Left in place, they would stand before the opening
    // `---`, which would then no longer begin the text.
    const std::string mark = "\xEF\xBB\xBF";
    auto task = template_::parse_template_from_content(
        "task.md", mark + "---\ndisplay:\n  icon: bug\n---\nT\n");
    // ASSERT rather than EXPECT, because the lines below reach into the parsed record.
    ASSERT_TRUE(task.ok());
    EXPECT_EQ(task->display->icon, "bug");
    EXPECT_EQ(task->content, "---\ndisplay:\n  icon: bug\n---\nT\n");
    auto run =
        action::parse_action_from_content("run.md", "run.md", mark + "---\ncommand: make\n---\n");
    ASSERT_TRUE(run.ok());
    EXPECT_EQ(run->content, "---\ncommand: make\n---\n");
    // A `command` without `modes` is turned into one mode.
    EXPECT_EQ(run->modes.size(), 1u);
    auto flow = pipeline::parse_pipeline_from_content("flow.md", "flow.md",
                                                      mark + "---\nstages:\n- value: A\n---\n");
    ASSERT_TRUE(flow.ok());
    EXPECT_EQ(flow->stages.size(), 1u);
    EXPECT_FALSE(flow->content.starts_with(mark));
    auto user = user::parse_user_from_content("u.md", mark + "---\nuniqueId: u1\nname: U\n---\n");
    ASSERT_TRUE(user.ok());
    EXPECT_EQ(user->metadata.unique_id, "u1");
    EXPECT_FALSE(user->content.starts_with(mark));
}

// --- templates ---

TEST(TemplateDocument, NameFromFileName) {
    // Exactly one ".md" is taken off, and only in lower case: "task.md.md" becomes "task.md",
    // while "task.MD" stays whole. The id equals the name.
    struct Case {
        const char* file_name;
        const char* name;
    };
    const Case cases[] = {
        {"task.md", "task"}, {"task", "task"}, {"task.MD", "task.MD"}, {"task.md.md", "task.md"}};
    for (const Case& c : cases) {
        auto parsed = template_::parse_template_from_content(c.file_name, "body");
        ASSERT_TRUE(parsed.ok());
        EXPECT_EQ(parsed->name, c.name);
        EXPECT_EQ(parsed->id, c.name);
        EXPECT_EQ(parsed->file_name, c.file_name);
        // Text alone has no location; parse_template_from_file fills the path in.
        EXPECT_EQ(parsed->path, "");
    }
}

TEST(TemplateDocument, Shapes) {
    auto bare = template_::parse_template_from_content("t.md", "\n\n# Task\ntext");
    ASSERT_TRUE(bare.ok());
    // The body loses its leading blank lines, while `content` keeps the text exactly as given.
    EXPECT_EQ(bare->body, "# Task\ntext");
    EXPECT_EQ(bare->content, "\n\n# Task\ntext");
    EXPECT_FALSE(bare->color || bare->icon || bare->pipeline || bare->display || bare->schema);

    auto full = template_::parse_template_from_content(
        "t.md", "---\nname: other\ncolor: red\nschema:\n  s: {type: text}\n---\nbody\n");
    ASSERT_TRUE(full.ok()) << detail_of(full);
    // The file name decides: `name: other` in the front matter does not rename the template.
    EXPECT_EQ(full->name, "t");
    EXPECT_EQ(full->color, "red");
    ASSERT_TRUE(full->schema);
    EXPECT_EQ(full->schema->fields.size(), 1u);
    EXPECT_EQ(full->body, "body");

    // A `schema:` with no value counts as no schema, whereas `{}` below is a schema that is
    // present and has no fields. Callers can tell the two apart.
    auto null_schema = template_::parse_template_from_content("t.md", "---\nschema:\n---\n");
    ASSERT_TRUE(null_schema.ok());
    EXPECT_FALSE(null_schema->schema);
    auto empty_schema = template_::parse_template_from_content("t.md", "---\nschema: {}\n---\n");
    ASSERT_TRUE(empty_schema.ok());
    ASSERT_TRUE(empty_schema->schema);
    EXPECT_TRUE(empty_schema->schema->fields.empty());
    // Front matter that is null as a whole reads as a template with nothing set. The same text in
    // a user document is an error, since a user has required fields.
    auto null_matter = template_::parse_template_from_content("t.md", "---\n~\n---\nb");
    ASSERT_TRUE(null_matter.ok()) << detail_of(null_matter);
    EXPECT_FALSE(null_matter->schema);
}

TEST(TemplateDocument, Errors) {
    struct Case {
        const char* content;
        const char* detail_prefix;
    };
    // The first row is broken YAML and fails in the front matter parser. The others are valid YAML
    // of the wrong shape, so they get the metadata wording instead.
    const Case cases[] = {
        {"---\nschema: [unclosed\n---\n", "Failed to parse frontmatter: "},
        {"---\n- a\n---\n", "Failed to parse template metadata: invalid type: sequence"},
        {"---\njust text\n---\n", "Failed to parse template metadata: invalid type: string"},
        {"---\nschema:\n  a: {type: text}\n  b: {type: texts}\n---\n",
         "Failed to parse template metadata: unknown variant `texts`"},
        {"---\nschema:\n  r: {type: relationship}\n---\n",
         "Failed to parse template metadata: missing field `template`"},
    };
    for (const Case& c : cases) {
        auto parsed = template_::parse_template_from_content("t.md", c.content);
        // Without an error there is nothing for error() below to return, so the test stops here.
        ASSERT_FALSE(parsed.ok()) << c.content;
        EXPECT_EQ(parsed.error().kind(), ProjectError::Kind::Parse);
        EXPECT_TRUE(detail_of(parsed).starts_with(c.detail_prefix))
            << c.content << " gave " << detail_of(parsed);
    }
}

TEST(TemplateDocument, FromFile) {
    TempDir dir;
    auto file = dir.write("task.md", "---\nicon: bug\n---\nbody");
    auto parsed = template_::parse_template_from_file(file, "task.md");
    ASSERT_TRUE(parsed.ok()) << detail_of(parsed);
    EXPECT_EQ(parsed->path, file.string());
    EXPECT_EQ(parsed->icon, "bug");

    auto missing = template_::parse_template_from_file(dir.path() / "none.md", "none.md");
    EXPECT_EQ(detail_of(missing), "Failed to read " + (dir.path() / "none.md").string() +
                                      ": No such file or directory");
    // The byte 0xFF never occurs in UTF-8, so the file is refused while being read, before any
    // front matter is looked for.
    auto binary = template_::parse_template_from_file(dir.write("bad.md", "a\xff"), "bad.md");
    EXPECT_EQ(detail_of(binary), "Failed to read " + (dir.path() / "bad.md").string() +
                                     ": stream did not contain valid UTF-8");
    // message() puts "Parse error: " before the detail, for failed reads too. The prefix and
    // "Failed to rea" have 13 characters each, which makes the 26 compared.
    EXPECT_EQ(binary.error().message().substr(0, 26), "Parse error: Failed to rea");
}

// Opening a FIFO for reading normally blocks until a writer appears, so one stray FIFO among the
// records could hang a command. The reader must refuse such files without waiting.
TEST(DocumentFile, OnlyRegularFilesAreReadAndNoneIsWaitedOn) {
    TempDir dir;
    const std::filesystem::path fifo = dir.path() / "fifo.md";
    const std::filesystem::path socket = dir.path() / "socket.md";
    testing::make_fifo(fifo);
    testing::make_socket(socket);
    // Declared before the loop so that it lives through every read in it.
    const testing::FifoWatchdog watchdog(fifo);
    // A socket cannot be opened by its path, so that row carries the system's own error text. "Not
    // a regular file" is no system error text but the reader's wording.
    const std::pair<std::filesystem::path, std::string> cases[] = {
        {fifo, "Not a regular file"},
        {socket, "No such device or address"},
        {"/dev/null", "Not a regular file"},
        {dir.path(), "Is a directory"},
    };
    for (const auto& [path, reason] : cases) {
        auto read = record_file::read(path);
        EXPECT_EQ(detail_of(read), "Failed to read " + path.string() + ": " + reason) << path;
        // The template parser passes the reader's detail on unchanged, adding no prefix of its
        // own.
        EXPECT_EQ(detail_of(template_::parse_template_from_file(path, "t.md")), detail_of(read));
    }
    EXPECT_EQ(record_file::read(dir.write("ok.md", "text")).value(), "text");
}

// --- pipelines ---

TEST(PipelineDocument, Reads) {
    // A pipeline without front matter is accepted and has no stages. The path given is stored as
    // it is, and the id and name come from the file name.
    auto bare = pipeline::parse_pipeline_from_content("/p/dev.md", "dev.md", "Just a body");
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare->id, "dev");
    EXPECT_EQ(bare->name, "dev");
    EXPECT_EQ(bare->path, "/p/dev.md");
    EXPECT_TRUE(bare->stages.empty());
    EXPECT_FALSE(bare->display || bare->load_error);
    EXPECT_EQ(bare->body, "Just a body");

    // One ".md" is removed, as for templates, and a `stages:` without a value is accepted as well.
    auto build = pipeline::parse_pipeline_from_content("", "build.md.md", "---\nstages:\n---\n");
    ASSERT_TRUE(build.ok());
    EXPECT_EQ(build->id, "build.md");

    auto invalid = pipeline::parse_pipeline_from_content(
        "", "dev.md", "---\nstages:\n  - value: a\n  - value: a\n---\n");
    // A pipeline that reads but fails validation is still a success: the message goes into
    // `load_error` and both stages are kept. Callers must therefore check `load_error` and not
    // take ok() to mean valid.
    ASSERT_TRUE(invalid.ok());
    EXPECT_EQ(invalid->load_error, "pipeline 'dev' has duplicate stage value 'a'");
    EXPECT_EQ(invalid->stages.size(), 2u);
}

TEST(PipelineDocument, Errors) {
    // Unlike a duplicate stage value, a stage without `value` cannot be read at all, so the result
    // is an error and there is no record to carry a `load_error`.
    auto bad_stage =
        pipeline::parse_pipeline_from_content("", "p.md", "---\nstages:\n  - display: {}\n---\n");
    EXPECT_EQ(detail_of(bad_stage), "Failed to parse pipeline metadata: missing field `value`");
    EXPECT_EQ(bad_stage.error().message(),
              "Parse error: Failed to parse pipeline metadata: missing field `value`");
    auto list = pipeline::parse_pipeline_from_content("", "p.md", "---\n[a]\n---\n");
    EXPECT_TRUE(detail_of(list).starts_with("Failed to parse pipeline metadata: invalid type"));
    auto yaml = pipeline::parse_pipeline_from_content("", "p.md", "---\na: [\n---\n");
    EXPECT_TRUE(detail_of(yaml).starts_with("Failed to parse frontmatter: "));

    TempDir dir;
    auto file = dir.write("dev.md", "---\nstages: [{value: todo}]\n---\n");
    auto parsed = pipeline::parse_pipeline_from_file(file, "dev.md");
    ASSERT_TRUE(parsed.ok());
    EXPECT_EQ(parsed->path, file.string());
    // Only the start is compared, as the rest holds the temporary path and the system's text.
    EXPECT_TRUE(detail_of(pipeline::parse_pipeline_from_file(dir.path() / "x.md", "x.md"))
                    .starts_with("Failed to read "));
}

// --- actions ---

TEST(ActionDocument, Reads) {
    // Without front matter the whole text is the body, and the action has no modes.
    auto bare = action::parse_action_from_content("/a/review.md", "review.md", "You review.");
    ASSERT_TRUE(bare.ok());
    EXPECT_EQ(bare->name, "review");
    EXPECT_EQ(bare->id, "review");
    EXPECT_TRUE(bare->modes.empty());
    EXPECT_TRUE(bare->forward.empty());
    EXPECT_FALSE(bare->display || bare->success);
    EXPECT_EQ(bare->body, "You review.");

    auto skeleton =
        action::parse_action_from_content("", "deploy.md.md", "---\ncommand: ''\n---\n");
    ASSERT_TRUE(skeleton.ok());
    // Action names lose a repeated ".md" too: "deploy.md.md" gives "deploy", where the pipeline
    // "build.md.md" above keeps "build.md".
    EXPECT_EQ(skeleton->name, "deploy");
    // Must hold before the next line dereferences what get("shell") returns.
    ASSERT_EQ(skeleton->modes.size(), 1u);
    // An empty command is not treated as a missing one: it still makes a shell mode, with empty
    // text.
    EXPECT_EQ(*skeleton->modes.get("shell"), ModeConfig{ShellConfig{""}});

    // `modes` wins over `command` as soon as it is present, even when empty, so no shell mode is
    // made from "run".
    auto empty_modes =
        action::parse_action_from_content("", "a.md", "---\nmodes: {}\ncommand: run\n---\n");
    ASSERT_TRUE(empty_modes.ok());
    EXPECT_TRUE(empty_modes->modes.empty());
}

TEST(ActionDocument, Errors) {
    // The 1 is an integer and is not converted to text. The inner error is kept behind "invalid
    // argv mode: ", so the message names both the mode's form and the wrong value.
    auto argv = action::parse_action_from_content(
        "", "a.md", "---\nmodes:\n  fast:\n    binary: claude\n    args: [1]\n---\n");
    EXPECT_TRUE(detail_of(argv).starts_with(
        "Failed to parse action metadata: invalid argv mode: invalid type: integer `1`"))
        << detail_of(argv);
    // A bare text such as `run` is no shorthand for a shell mode; under `modes` each entry has to
    // be a mapping.
    auto mapping = action::parse_action_from_content("", "a.md", "---\nmodes: {a: run}\n---\n");
    EXPECT_EQ(detail_of(mapping), "Failed to parse action metadata: mode config must be a mapping");
    auto forward = action::parse_action_from_content("", "a.md", "---\nforward: [x]\n---\n");
    EXPECT_TRUE(
        detail_of(forward).starts_with("Failed to parse action metadata: unknown variant `x`"));
    TempDir dir;
    EXPECT_TRUE(detail_of(action::parse_action_from_file(dir.path() / "x.md", "x.md"))
                    .starts_with("Failed to read "));
}

// --- users ---

TEST(UserDocument, Reads) {
    TempDir dir;
    auto file = dir.write("alice.md", "---\nuniqueId: u-1\nname: Alice Liddell\n---\nNotes");
    auto user = user::parse_user_from_file(file, "alice.md");
    ASSERT_TRUE(user.ok()) << detail_of(user);
    // The id comes from `uniqueId`, not from the file name as with the other kinds. `name` is
    // still the file name's "alice", and the name in the front matter is found under `metadata`.
    EXPECT_EQ(user->id, "u-1");
    EXPECT_EQ(user->name, "alice");
    EXPECT_EQ(user->metadata.name, "Alice Liddell");
    // A user's path stays empty even when it is read from a file, unlike a template's or
    // pipeline's.
    EXPECT_EQ(user->path, "");
    EXPECT_EQ(user->file_name, "alice.md");
    EXPECT_EQ(user->body, "Notes");
}

TEST(UserDocument, Errors) {
    struct Case {
        const char* content;
        const char* detail;  // a prefix
    };
    // Absent and empty front matter share one message. A `~` gets further, to the reading of
    // fields, and fails on the first required one. `unique_id` does not count as `uniqueId`, and
    // the number 7 is not turned into text.
    const Case cases[] = {
        {"No front matter", "User metadata requires frontmatter with unique_id and name"},
        {"---\n---\nbody", "User metadata requires frontmatter with unique_id and name"},
        {"---\nname: A\n---\n", "Failed to parse user metadata: missing field `uniqueId`"},
        {"---\nunique_id: a\nname: A\n---\n",
         "Failed to parse user metadata: missing field `uniqueId`"},
        {"---\n~\n---\n", "Failed to parse user metadata: missing field `uniqueId`"},
        {"---\n[a]\n---\n", "Failed to parse user metadata: invalid type: sequence"},
        {"---\nuniqueId: 7\nname: A\n---\n",
         "Failed to parse user metadata: invalid type: integer `7`, expected a string"},
        {"---\nuniqueId: [\n---\n", "Failed to parse frontmatter: "},
    };
    for (const Case& c : cases) {
        // Needs no separate ok() check: an accepted document gives "", which starts with none of
        // the prefixes.
        std::string detail = detail_of(user::parse_user_from_content("u.md", c.content));
        EXPECT_TRUE(detail.starts_with(c.detail)) << c.content << " gave " << detail;
    }
}

}  // namespace
}  // namespace tarvic
