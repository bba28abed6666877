// The artifact change reports: a check-marked line for people, a byte-ordered JSON object.
#include "commands/artifact_reports.h"

#include <nlohmann/json.hpp>

#include "commands/display/common.h"
#include "commands/style.h"

namespace tarvic::commands::output {
namespace {

using nlohmann::json;

// Builds the text that tells a caller an artifact was updated, edited, created or deleted, and
// returns it without printing. Apart from the create renderer, each first tests for JSON and
// passes its object through json_report; Human and Raw share the other path, which joins a check
// mark, the bold id and the details into lines. The outcome depends on the arguments and, for the
// text form, on the global styling switch.
std::string check() { return style::bold_colored("\u2713", style::Color::Green); }
std::string warning_mark() { return style::bold_colored("!", style::Color::Yellow); }

// Pretty JSON with "status": "ok" added, and a final line feed.
std::string json_report(json object) {
    // The by-value parameter lets the status be added without touching a caller's object. The json
    // type keeps its keys sorted, so adding it last still puts it between "id" and
    // "updated_fields".
    object["status"] = "ok";
    return display::json_text(object);
}

std::string s(std::string_view text) { return std::string(text); }

}  // namespace

std::string render_update_success(std::string_view id, const Changes& changes,
                                  OutputFormat format) {
    if (format == OutputFormat::Json) {
        // Starting from json::object() makes an empty change list come out as {} and not as null.
        json fields = json::object();
        // A repeated label keeps its last value: b=1, a=2, b=3 gives a "2" and b "3". The text
        // form below prints all three lines.
        for (const auto& [label, value] : changes) fields[label] = value;
        return json_report({{"id", s(id)}, {"updated_fields", std::move(fields)}});
    }
    std::string out = check() + " Updated artifact " + style::bold(id) + "\n";
    for (const auto& [label, value] : changes) {
        out += "  " + style::dimmed("\u00b7") + " " + style::colored(label, style::Color::Green) +
               " \u2192 " + value + "\n";
    }
    return out;
}

std::string render_content_update_success(std::string_view id, OutputFormat format) {
    if (format == OutputFormat::Json) return json_report({{"body_updated", true}, {"id", s(id)}});
    return check() + " Updated body of artifact " + style::bold(id) + "\n";
}

std::string render_body_edit_success(std::string_view id, std::uint64_t replacements,
                                     OutputFormat format) {
    if (format == OutputFormat::Json) {
        return json_report({{"body_edited", true}, {"id", s(id)}, {"replacements", replacements}});
    }
    return check() + " Edited body of artifact " + style::bold(id) + " (" +
           std::to_string(replacements) + (replacements == 1 ? " replacement" : " replacements") +
           ")\n";
}

std::string render_artifact_create_success(std::string_view id, std::string_view template_type,
                                           std::string_view title, OutputFormat) {
    // The format is ignored, so a JSON caller would get this plain line too.
    return check() + " Created artifact " + style::bold(id) + " (" + s(template_type) +
           ") \u2014 " + s(title) + "\n";
}

std::string render_artifact_delete_success(std::string_view id, std::string_view title,
                                           const std::optional<std::string>& type,
                                           std::uint64_t comments_deleted,
                                           const std::optional<std::string>& comment_error,
                                           OutputFormat format) {
    if (format == OutputFormat::Json) {
        json object = {{"commentsDeleted", comments_deleted},
                       {"deleted", true},
                       {"id", s(id)},
                       {"title", s(title)}};
        // The optional members are left out when they have no value, never written as null, while
        // commentsDeleted appears even when it is 0.
        if (comment_error) object["commentError"] = *comment_error;
        if (type) object["type"] = *type;
        return json_report(std::move(object));
    }
    std::string comments;
    if (comments_deleted > 0) {
        comments = " and " + std::to_string(comments_deleted) +
                   (comments_deleted == 1 ? " comment" : " comments");
    }
    std::string out =
        check() + " Deleted artifact " + style::bold(id) + " (" + s(title) + ")" + comments + ".\n";
    // A failed comment cleanup adds a second line after the success line, because the artifact
    // itself is reported as deleted either way.
    if (comment_error) out += warning_mark() + " Comment cleanup failed: " + *comment_error + "\n";
    return out;
}

}  // namespace tarvic::commands::output
