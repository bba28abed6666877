// The presentations of actions, templates and pipelines, on records read from document texts by
// the real readers.
#include <gtest/gtest.h>

#include "commands/display/action.h"
#include "commands/display/pipeline.h"
#include "commands/display/template.h"
#include "commands/style.h"
#include "core/action_document.h"
#include "core/pipeline_document.h"
#include "core/template_document.h"

namespace tarvic::commands::display {
namespace {

// Runs document texts through the real parsers and compares the rendered results in full, so a
// change in either the reading or the presentation shows up here. The read helpers turn a name and
// a text into a record, and the tests then render it for people, as JSON and raw. RULE is the
// undecorated line of 60 that follows a heading and comes before a body. Styling starts switched
// off in each test, and the tests that need escape sequences switch it on and off themselves.
const std::string RULE = [] {
    std::string rule;
    for (int i = 0; i < 60; ++i) rule += "\u2500";
    return rule;
}();

// The record's name comes from the file name without ".md", which is why "deploy" appears as the
// heading. EXPECT_TRUE reports a parse failure with its message but does not stop the helper, so
// value() is still reached.
Action read_action(const std::string& name, const std::string& text) {
    auto action = ::tarvic::action::parse_action_from_content("", name + ".md", text);
    EXPECT_TRUE(action.ok()) << action.error().message();
    return std::move(action).value();
}

Template read_template(const std::string& name, const std::string& text) {
    auto item = ::tarvic::template_::parse_template_from_content(name + ".md", text);
    EXPECT_TRUE(item.ok()) << item.error().message();
    return std::move(item).value();
}

// Success here means only that the text could be read. A pipeline that fails validation is also
// returned, with the reason in load_error, as the cyclic one below shows.
Pipeline read_pipeline(const std::string& id, const std::string& text) {
    auto pipeline = ::tarvic::pipeline::parse_pipeline_from_content("", id + ".md", text);
    EXPECT_TRUE(pipeline.ok()) << pipeline.error().message();
    return std::move(pipeline).value();
}

// Resets the styling before each test, so the expected texts can be written without escape
// sequences.
class Records : public ::testing::Test {
  protected:
    void SetUp() override { style::set_enabled(false); }
};

TEST_F(Records, ActionForPeopleJsonAndRaw) {
    // The colour is quoted because an unquoted "#" after a blank would start a YAML comment and
    // leave the value empty.
    const std::string text =
        "---\nmodes:\n  run:\n    command: make deploy\n  agent:\n    binary: claude\n"
        "    args: [\"-p\", \"go\"]\n    env:\n      MODE: fast\ndisplay:\n  color: '#3B82F6'\n"
        "  icon: rocket\n  emoji: \"\xF0\x9F\x9A\x80\"\nforward: [comment-added]\n---\n\n"
        "Deploys the app.\n";
    const Action action = read_action("deploy", text);
    // The human view lists "run" before "agent", as in the document, while the JSON below sorts
    // its keys and puts "agent" first. The argument "-p" is shown in quotes and "go" without them.
    const std::string human = "deploy\n" + RULE +
                              "\n"
                              "  Modes:\n"
                              "    run:\n"
                              "      command: make deploy\n"
                              "    agent:\n"
                              "      binary: claude\n"
                              "      args:\n"
                              "        - \"-p\"\n"
                              "        - go\n"
                              "      env:\n"
                              "        MODE: fast\n"
                              "  Color: #3B82F6\n"
                              "  Icon: rocket\n"
                              "  Emoji: \xF0\x9F\x9A\x80\n"
                              "  Forward: comment-added\n" +
                              RULE + "\n\nDeploys the app.\n";
    EXPECT_EQ(action::render_get(action, OutputFormat::Human), human);
    EXPECT_EQ(action::render_get(action, OutputFormat::Json),
              "{\n"
              "  \"body\": \"Deploys the app.\",\n"
              "  \"display\": {\n"
              "    \"color\": \"#3B82F6\",\n"
              "    \"emoji\": \"\xF0\x9F\x9A\x80\",\n"
              "    \"icon\": \"rocket\"\n"
              "  },\n"
              "  \"forward\": [\n    \"comment-added\"\n  ],\n"
              "  \"modes\": {\n"
              "    \"agent\": {\n"
              "      \"args\": [\n        \"-p\",\n        \"go\"\n      ],\n"
              "      \"binary\": \"claude\",\n"
              "      \"env\": {\n        \"MODE\": \"fast\"\n      }\n"
              "    },\n"
              "    \"run\": {\n      \"command\": \"make deploy\"\n    }\n"
              "  },\n"
              "  \"name\": \"deploy\"\n"
              "}\n");
    // The raw form gives back the whole document, front matter included, not just the body.
    EXPECT_EQ(action::render_get(action, OutputFormat::Raw), text);
}

// A body of white space counts as no body: the human view has no second rule, and the JSON has an
// empty string. Missing modes are stated as "(none)", whereas a missing forward list has no line
// for people but stays an empty array in the JSON.
TEST_F(Records, ActionWithoutModesDisplayOrBody) {
    const Action action = read_action("bare", "---\ndisplay:\n  emoji: x\n---\n  \n\t\n");
    EXPECT_EQ(action::render_get(action, OutputFormat::Human),
              "bare\n" + RULE + "\n  Modes: (none)\n  Emoji: x\n");
    EXPECT_EQ(action::render_get(action, OutputFormat::Json),
              "{\n  \"body\": \"\",\n  \"display\": {\n    \"emoji\": \"x\"\n  },\n"
              "  \"forward\": [],\n  \"modes\": {},\n  \"name\": \"bare\"\n}\n");
}

TEST_F(Records, ActionListSummaries) {
    const std::string forty(40, 'c');
    // 39 + 1 + 5 characters, 45 in all. The "é" is the fortieth character and takes two bytes, so
    // a cut after 40 bytes would split it.
    const std::string forty_five = std::string(39, 'd') + "\u00e9" + "eeeee";
    // One action for each kind of summary: a command that just fits, one that is too long, a mode
    // without a command, an empty command in the first mode, no modes at all, and an unknown icon.
    const std::vector<Action> actions = {
        read_action("a", "---\ncommand: " + forty + "\n---\n"),
        read_action("b", "---\ncommand: " + forty_five + "\n---\n"),
        read_action("c", "---\nmodes:\n  cli:\n    binary: x\n---\n"),
        read_action("d", "---\nmodes:\n  quiet:\n    command: ''\n  loud:\n    command: y\n---\n"),
        read_action("e", "---\ndisplay:\n  icon: rocket\n---\n"),
        read_action("f", "---\ndisplay:\n  icon: no-such-icon\ncommand: z\n---\n"),
    };
    // A command of 40 characters is shown whole, while the one of 45 keeps 39 and ends in "…",
    // which makes 40 again. For "d" the first mode decides: its command is empty, so its name is
    // shown and the second mode's command is not used. An icon name without a glyph gives "·", but
    // an action without an icon gets no glyph at all.
    EXPECT_EQ(action::render_list(actions, OutputFormat::Human),
              "  a \u2014 " + forty + "\n" +                           //
                  "  b \u2014 " + std::string(39, 'd') + "\u2026\n" +  //
                  "  c \u2014 [mode: cli]\n"                           //
                  "  d \u2014 [mode: quiet]\n"                         //
                  "  \U0001F680 e \u2014 (no modes configured)\n"      //
                  "  \u00b7 f \u2014 z\n");
    EXPECT_EQ(action::render_list(actions, OutputFormat::Raw), "a\nb\nc\nd\ne\nf\n");
}

// Each kind has its own notice for people, but the other forms are alike: the JSON is an empty
// array, and the raw form is a single line feed rather than empty text.
TEST_F(Records, EmptyLists) {
    const struct { std::string human, json, raw; } want{"", "[]\n", "\n"};
    EXPECT_EQ(action::render_list({}, OutputFormat::Human), "No actions found.\n");
    EXPECT_EQ(template_::render_list({}, OutputFormat::Human), "No templates found.\n");
    EXPECT_EQ(pipeline::render_list({}, OutputFormat::Human), "No pipelines found.\n");
    EXPECT_EQ(action::render_list({}, OutputFormat::Json), want.json);
    EXPECT_EQ(template_::render_list({}, OutputFormat::Json), want.json);
    EXPECT_EQ(pipeline::render_list({}, OutputFormat::Json), want.json);
    EXPECT_EQ(action::render_list({}, OutputFormat::Raw), want.raw);
    EXPECT_EQ(template_::render_list({}, OutputFormat::Raw), want.raw);
    EXPECT_EQ(pipeline::render_list({}, OutputFormat::Raw), want.raw);
}

TEST_F(Records, TemplateSchemasInEveryForm) {
    // The fields are written as status, assignee, due and come out in alphabetical order, so the
    // expected text also checks the sorting.
    const Template three = read_template(
        "task",
        "---\ndisplay:\n  icon: bug\n  color: red\nschema:\n  status:\n    type: text\n"
        "  assignee:\n    type: user\n  due:\n    type: date\n---\nTask notes.\n");
    // A schema that is present but empty differs from a missing one: the first is shown as "0
    // field(s)", the second has no schema line and is null in the JSON.
    const Template empty = read_template("note", "---\nschema: {}\n---\n");
    const Template none = read_template("idea", "---\n---\n");
    EXPECT_EQ(template_::render_get(three, OutputFormat::Human),
              "task\n" + RULE +
                  "\n  Color: red\n  Icon: bug\n  Schema: 3 field(s)\n"
                  "    \u00b7 assignee\n    \u00b7 due\n    \u00b7 status\n" +
                  RULE + "\n\nTask notes.\n");
    EXPECT_EQ(template_::render_get(empty, OutputFormat::Human),
              "note\n" + RULE + "\n  Schema: 0 field(s)\n");
    EXPECT_EQ(template_::render_get(none, OutputFormat::Human), "idea\n" + RULE + "\n");
    EXPECT_EQ(template_::render_get(none, OutputFormat::Json),
              "{\n  \"body\": \"\",\n  \"display\": null,\n  \"name\": \"idea\",\n"
              "  \"schema\": null\n}\n");
    EXPECT_EQ(template_::render_get(empty, OutputFormat::Raw), "---\nschema: {}\n---\n");

    // This template is named "bug" but has no icon, while "task" has the icon "bug"; in the list
    // below only "task" gets the glyph.
    const Template one = read_template("bug", "---\nschema:\n  severity:\n    type: number\n---\n");
    // The human list sorts by name whatever order the store gives.
    EXPECT_EQ(template_::render_list({&three, &none, &one, &empty}, OutputFormat::Human),
              "  bug (1 field)\n  idea (0 fields)\n  note (0 fields)\n"
              "  \U0001FAB2 task (3 fields)\n");
    // Unlike the human list, the raw one keeps the given order: "task" stays before "idea".
    EXPECT_EQ(template_::render_list({&three, &none}, OutputFormat::Raw), "task\nidea\n");
    // "required" is false in the output although the document does not mention it.
    EXPECT_EQ(template_::render_list({&one}, OutputFormat::Json),
              "[\n  {\n    \"body\": \"\",\n    \"display\": null,\n    \"name\": \"bug\",\n"
              "    \"schema\": {\n      \"severity\": {\n        \"required\": false,\n"
              "        \"type\": \"number\"\n      }\n"
              "    }\n  }\n]\n");
}

// Combines a stage without steps, a stage with its own display settings, steps with ids, and a
// run-action step that needs both earlier ones. The emoji is there to show that the forms treat it
// differently.
const char* const REVIEW_PIPELINE =
    "---\ndisplay:\n  color: green\n  icon: star\n  emoji: x\nstages:\n- value: Todo\n"
    "- value: Review\n  display:\n    color: blue\n  on_enter:\n  - mode: start-working\n    id: "
    "a\n"
    "  - mode: create-pr\n    id: b\n  - mode: run-action\n    action: review\n    needs: [a, b]\n"
    "- value: Done\n  on_enter:\n  - mode: stop-working\n---\n\nShip it.\n";

TEST_F(Records, PipelineForPeopleAndJson) {
    const Pipeline pipeline = read_pipeline("standard", REVIEW_PIPELINE);
    // The human view leaves out the emoji, the colour of the "Review" stage and the ids of the
    // steps; the ids appear only where another step needs them.
    EXPECT_EQ(pipeline::render_get(pipeline, OutputFormat::Human),
              "standard\n" + RULE +
                  "\n"
                  "  Stages:\n"
                  "    Todo\n"
                  "    Review\n"
                  "      - start-working\n"
                  "      - create-pr\n"
                  "      - run-action (review) needs: a, b\n"
                  "    Done\n"
                  "      - stop-working\n"
                  "  Color: green\n"
                  "  Icon: star\n" +
                  RULE + "\n\nShip it.\n");
    // The JSON keeps what the human view drops. In the stages, "onEnter" and "needs" are written
    // even when empty, whereas "display", "id" and "action" appear only where the document sets
    // them.
    EXPECT_EQ(pipeline::render_get(pipeline, OutputFormat::Json),
              "{\n"
              "  \"body\": \"Ship it.\",\n"
              "  \"display\": {\n    \"color\": \"green\",\n    \"emoji\": \"x\",\n"
              "    \"icon\": \"star\"\n  },\n"
              "  \"id\": \"standard\",\n"
              "  \"load_error\": null,\n"
              "  \"stages\": [\n"
              "    {\n      \"onEnter\": [],\n      \"value\": \"Todo\"\n    },\n"
              "    {\n      \"display\": {\n        \"color\": \"blue\"\n      },\n"
              "      \"onEnter\": [\n"
              "        {\n          \"id\": \"a\",\n          \"mode\": \"start-working\",\n"
              "          \"needs\": []\n        },\n"
              "        {\n          \"id\": \"b\",\n          \"mode\": \"create-pr\",\n"
              "          \"needs\": []\n        },\n"
              "        {\n          \"action\": \"review\",\n          \"mode\": \"run-action\",\n"
              "          \"needs\": [\n            \"a\",\n            \"b\"\n          ]\n"
              "        }\n"
              "      ],\n"
              "      \"value\": \"Review\"\n    },\n"
              "    {\n      \"onEnter\": [\n        {\n          \"mode\": \"stop-working\",\n"
              "          \"needs\": []\n        }\n      ],\n      \"value\": \"Done\"\n    }\n"
              "  ]\n"
              "}\n");
}

TEST_F(Records, InvalidAndEmptyPipelines) {
    // Step x needs y and y needs x, so neither could run first; validation records this as the
    // load error.
    const Pipeline cyclic =
        read_pipeline("loop",
                      "---\nstages:\n- value: A\n  on_enter:\n  - mode: start-working\n    id: x\n"
                      "    needs: [y]\n  - mode: stop-working\n    id: y\n    needs: [x]\n---\n");
    // ASSERT and not EXPECT, because the comparison below dereferences the optional and must not
    // be reached without a value.
    ASSERT_TRUE(cyclic.load_error.has_value());
    const Pipeline empty = read_pipeline("empty", "---\nstages: []\n---\n");
    const Pipeline standard = read_pipeline("standard", REVIEW_PIPELINE);
    // The message is taken from the record, so the test fixes its place, between the rule and the
    // stages, but not its wording. The stages are still shown in full.
    EXPECT_EQ(pipeline::render_get(cyclic, OutputFormat::Human),
              "loop\n" + RULE + "\n  Load error: " + *cyclic.load_error +
                  "\n  Stages:\n    A\n      - start-working needs: y\n"
                  "      - stop-working needs: x\n");
    EXPECT_EQ(pipeline::render_get(empty, OutputFormat::Human),
              "empty\n" + RULE + "\n  Stages: (none)\n");
    // The order is the one given, not sorted by id as in the template list. Only "standard" has an
    // icon, so only its line starts with a glyph.
    EXPECT_EQ(pipeline::render_list({empty, cyclic, standard}, OutputFormat::Human),
              "  empty \u2014 (no stages)\n"
              "  loop \u2014 A [invalid]\n"
              "  \u2606 standard \u2014 Todo \u2192 Review \u2192 Done\n");
    EXPECT_EQ(pipeline::render_list({empty, cyclic}, OutputFormat::Raw), "empty\nloop\n");

    // From here on the same two pipelines are rendered with styling: the id is bold, the missing
    // stages are dimmed and the mark is red, while the stage chain stays plain.
    style::set_enabled(true);
    EXPECT_EQ(pipeline::render_list({empty, cyclic}, OutputFormat::Human),
              "  \x1b[1mempty\x1b[0m \u2014 \x1b[2m(no stages)\x1b[0m\n"
              "  \x1b[1mloop\x1b[0m \u2014 A \x1b[31m[invalid]\x1b[0m\n");
    // Switches the styling off again, as the setting would otherwise outlast this test.
    style::set_enabled(false);
}

TEST_F(Records, StyledHumanViewPieces) {
    style::set_enabled(true);
    const Action action = read_action("a", "---\nforward: [comment-added]\n---\n");
    // The heading is bold cyan, the rule dimmed and the labels bold green. The colon after a label
    // lies outside the styling, and so does the plain value; "(none)" is dimmed as a placeholder.
    EXPECT_EQ(action::render_get(action, OutputFormat::Human),
              "\x1b[1;36ma\x1b[0m\n\x1b[2m" + RULE +
                  "\x1b[0m\n"
                  "  \x1b[1;32mModes\x1b[0m: \x1b[2m(none)\x1b[0m\n"
                  "  \x1b[1;32mForward\x1b[0m: comment-added\n");
    const Template item = read_template("t", "---\nschema:\n  f:\n    type: text\n---\n");
    // Only the dot before a field is dimmed, and the name after it stays plain. With no display
    // settings and no body, nothing else follows the schema.
    EXPECT_EQ(template_::render_get(item, OutputFormat::Human),
              "\x1b[1;36mt\x1b[0m\n\x1b[2m" + RULE +
                  "\x1b[0m\n"
                  "  \x1b[1;32mSchema\x1b[0m: 1 field(s)\n"
                  "    \x1b[2m\u00b7\x1b[0m f\n");
    style::set_enabled(false);
}

}  // namespace
}  // namespace tarvic::commands::display
