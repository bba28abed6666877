// Every change report of templates, actions and pipelines in both forms, and the styling of the
// check mark, the names and the warning.
#include "commands/record_reports.h"

#include <gtest/gtest.h>

#include <functional>

#include "commands/style.h"

namespace tarvic::commands::output {
namespace {

// Pairs a call of each report function with the exact text it must give, so that a change of
// wording, key order or line ending fails here. One test walks a table of such rows with styling
// off and compares three output formats; the other turns styling on and checks two reports byte
// for byte. Both set the process-wide styling switch before they render, and the second leaves it
// off again for whatever runs next.
struct Case {
    // The names are bound inside the callable and only the format is left open, so reports that
    // take one name and renames that take two fit the same table.
    std::function<std::string(OutputFormat)> render;
    // Expected for Human and for Raw alike; it ends with a newline, and a pipeline rename has a
    // second, indented line.
    std::string human;
    // The keys stand in alphabetical order, indented by two spaces, with a newline after the
    // closing brace.
    std::string json;
};

TEST(RecordReports, EveryReportInEveryForm) {
    // The expected texts hold no escape sequences, so the switch is set here rather than taken as
    // an earlier test left it.
    style::set_enabled(false);
    const Case cases[] = {
        {[](OutputFormat f) { return render_action_create_success("deploy", f); },
         "\u2713 Created action deploy\n",
         "{\n  \"created\": true,\n  \"name\": \"deploy\",\n  \"status\": \"ok\"\n}\n"},
        {[](OutputFormat f) { return render_action_update_success("deploy", f); },
         "\u2713 Updated action deploy\n",
         "{\n  \"name\": \"deploy\",\n  \"status\": \"ok\",\n  \"updated\": true\n}\n"},
        {[](OutputFormat f) { return render_action_delete_success("deploy", f); },
         "\u2713 Deleted action deploy\n",
         "{\n  \"deleted\": true,\n  \"name\": \"deploy\",\n  \"status\": \"ok\"\n}\n"},
        {[](OutputFormat f) { return render_action_rename_success("deploy", "Deploy", f); },
         "\u2713 Renamed action deploy \u2192 Deploy\n",
         "{\n  \"new_name\": \"Deploy\",\n  \"old_name\": \"deploy\",\n  \"renamed\": true,\n"
         "  \"status\": \"ok\"\n}\n"},
        {[](OutputFormat f) { return render_pipeline_create_success("standard", f); },
         "\u2713 Created pipeline standard\n",
         "{\n  \"created\": true,\n  \"id\": \"standard\",\n  \"status\": \"ok\"\n}\n"},
        {[](OutputFormat f) { return render_pipeline_update_success("standard", f); },
         "\u2713 Updated pipeline standard\n",
         "{\n  \"id\": \"standard\",\n  \"status\": \"ok\",\n  \"updated\": true\n}\n"},
        {[](OutputFormat f) { return render_pipeline_delete_success("standard", f); },
         "\u2713 Deleted pipeline standard\n",
         "{\n  \"deleted\": true,\n  \"id\": \"standard\",\n  \"status\": \"ok\"\n}\n"},
        {[](OutputFormat f) { return render_pipeline_rename_success("standard", "fast", f); },
         "\u2713 Renamed pipeline standard \u2192 fast\n"
         "  ! Artifacts/templates referencing standard are not rewritten and may be stranded.\n",
         "{\n  \"new_id\": \"fast\",\n  \"old_id\": \"standard\",\n  \"renamed\": true,\n"
         "  \"status\": \"ok\",\n  \"warning\": \"Artifacts/templates referencing 'standard' "
         "are not rewritten and may be stranded.\"\n}\n"},
        {[](OutputFormat f) { return render_template_create_success("bug", f); },
         "\u2713 Created template bug\n",
         "{\n  \"created\": true,\n  \"name\": \"bug\",\n  \"status\": \"ok\"\n}\n"},
        {[](OutputFormat f) { return render_template_update_success("bug", f); },
         "\u2713 Updated template bug\n",
         "{\n  \"name\": \"bug\",\n  \"status\": \"ok\",\n  \"updated\": true\n}\n"},
        {[](OutputFormat f) { return render_template_delete_success("bug", f); },
         "\u2713 Deleted template bug\n",
         "{\n  \"deleted\": true,\n  \"name\": \"bug\",\n  \"status\": \"ok\"\n}\n"},
    };
    for (const Case& c : cases) {
        // A mismatch is recorded without ending the loop, so one run shows every row that differs.
        EXPECT_EQ(c.render(OutputFormat::Human), c.human);
        EXPECT_EQ(c.render(OutputFormat::Raw), c.human);
        EXPECT_EQ(c.render(OutputFormat::Json), c.json);
    }
}

TEST(RecordReports, StyledPieces) {
    style::set_enabled(true);
    // The rename line has both ids in bold, while the warning line styles only its "!" (1;33, bold
    // yellow) and shows the old id plain.
    EXPECT_EQ(render_pipeline_rename_success("a", "b", OutputFormat::Human),
              "\x1b[1;32m\u2713\x1b[0m Renamed pipeline \x1b[1ma\x1b[0m \u2192 \x1b[1mb\x1b[0m\n"
              "  \x1b[1;33m!\x1b[0m Artifacts/templates referencing a are not rewritten and may "
              "be stranded.\n");
    EXPECT_EQ(render_template_delete_success("bug", OutputFormat::Human),
              "\x1b[1;32m\u2713\x1b[0m Deleted template \x1b[1mbug\x1b[0m\n");
    // The switch outlives the test, so leaving it on would put escape sequences into later output
    // of this process.
    style::set_enabled(false);
}

}  // namespace
}  // namespace tarvic::commands::output
