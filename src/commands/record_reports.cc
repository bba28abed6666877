// Change reports of templates, actions and pipelines.
#include "commands/record_reports.h"

#include <nlohmann/json.hpp>

#include "commands/display/common.h"
#include "commands/style.h"

namespace tarvic::commands::output {
namespace {

using style::Color;

// Builds the report shown after a template, action or pipeline was created, updated, deleted or
// renamed. The public functions pick a Kind and, except for renames, a Change, and pass them to
// render_change or render_rename, which choose between JSON and a line of styled text. Nothing
// here looks at the store, so a caller asks for a report only once the change has succeeded. A
// pipeline rename adds a warning of its own. The enumerators' values are positions in
// render_change's word tables, so their order counts.
enum class Change { Created, Updated, Deleted };

// What a change report needs of its record kind: the word people read and the JSON key of the
// record's name.
struct Kind {
    const char* word;  // "action"
    const char* key;   // "name"
};

constexpr Kind ACTION{"action", "name"};
// Pipelines are reported under "id" where the other two kinds use "name"; a rename derives
// "new_id" and "old_id" from the same key.
constexpr Kind PIPELINE{"pipeline", "id"};
constexpr Kind TEMPLATE{"template", "name"};

std::string check_mark() { return style::bold_colored("\u2713", Color::Green); }

// Deleting action "run" gives name "run", deleted true and status "ok" in JSON, or a check mark
// and "Deleted action run" as text.
std::string render_change(Change change, const Kind& kind, std::string_view name,
                          OutputFormat format) {
    // Both tables follow the order of Change: Updated is 1 and selects "Updated" and "updated". A
    // new enumerator needs an entry at the same position in each, or the index runs past the end.
    static constexpr const char* VERBS[] = {"Created", "Updated", "Deleted"};
    static constexpr const char* FLAGS[] = {"created", "updated", "deleted"};
    const auto index = static_cast<std::size_t>(change);
    if (format == OutputFormat::Json) {
        return display::json_text({{kind.key, name}, {FLAGS[index], true}, {"status", "ok"}});
    }
    // Raw takes this path as well as Human, since only Json is tested for.
    return check_mark() + " " + VERBS[index] + " " + kind.word + " " + style::bold(name) + "\n";
}

std::string render_rename(const Kind& kind, std::string_view old_name, std::string_view new_name,
                          OutputFormat format) {
    if (format == OutputFormat::Json) {
        // The std::string is needed for the joining: two plain C strings cannot be added.
        return display::json_text({{std::string("new_") + kind.key, new_name},
                                   {std::string("old_") + kind.key, old_name},
                                   {"renamed", true},
                                   {"status", "ok"}});
    }
    return check_mark() + " Renamed " + kind.word + " " + style::bold(old_name) + " \u2192 " +
           style::bold(new_name) + "\n";
}

}  // namespace

std::string render_action_create_success(std::string_view name, OutputFormat format) {
    return render_change(Change::Created, ACTION, name, format);
}
std::string render_action_update_success(std::string_view name, OutputFormat format) {
    return render_change(Change::Updated, ACTION, name, format);
}
std::string render_action_delete_success(std::string_view name, OutputFormat format) {
    return render_change(Change::Deleted, ACTION, name, format);
}
std::string render_action_rename_success(std::string_view old_name, std::string_view new_name,
                                         OutputFormat format) {
    return render_rename(ACTION, old_name, new_name, format);
}

std::string render_pipeline_create_success(std::string_view id, OutputFormat format) {
    return render_change(Change::Created, PIPELINE, id, format);
}
std::string render_pipeline_update_success(std::string_view id, OutputFormat format) {
    return render_change(Change::Updated, PIPELINE, id, format);
}
std::string render_pipeline_delete_success(std::string_view id, OutputFormat format) {
    return render_change(Change::Deleted, PIPELINE, id, format);
}
std::string render_pipeline_rename_success(std::string_view old_id, std::string_view new_id,
                                           OutputFormat format) {
    // Used in the text form only; the JSON warning below words the same message with quotes around
    // the id.
    const std::string stranded = "Artifacts/templates referencing " + std::string(old_id) +
                                 " are not rewritten and may be stranded.";
    if (format == OutputFormat::Json) {
        // Written out here because render_rename returns finished text, which leaves no place for
        // a "warning" field. The other four fields repeat what it gives for PIPELINE, so a change
        // to its JSON has to be made here too.
        return display::json_text(
            {{"new_id", new_id},
             {"old_id", old_id},
             {"renamed", true},
             {"status", "ok"},
             {"warning", "Artifacts/templates referencing '" + std::string(old_id) +
                             "' are not rewritten and may be stranded."}});
    }
    // The rename line already ends in a newline, so the warning starts a second line, indented by
    // two spaces.
    return render_rename(PIPELINE, old_id, new_id, format) + "  " +
           style::bold_colored("!", Color::Yellow) + " " + stranded + "\n";
}

std::string render_template_create_success(std::string_view name, OutputFormat format) {
    return render_change(Change::Created, TEMPLATE, name, format);
}
std::string render_template_update_success(std::string_view name, OutputFormat format) {
    return render_change(Change::Updated, TEMPLATE, name, format);
}
std::string render_template_delete_success(std::string_view name, OutputFormat format) {
    return render_change(Change::Deleted, TEMPLATE, name, format);
}

}  // namespace tarvic::commands::output
