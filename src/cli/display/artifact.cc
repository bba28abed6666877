// Rendering artifacts and search hits in their three output forms.
#include "cli/display/artifact.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/json.h"
#include "base/unicode.h"
#include "cli/display/markdown.h"
#include "cli/format.h"
#include "cli/icons.h"
#include "cli/style.h"
#include "core/provider.h"

namespace tarvic::cli::display::artifact {
namespace {

using nlohmann::json;
using style::Color;

// Turns one artifact, or a list of search hits, into the text a command shows. render chooses
// between the stored content verbatim, a JSON object and a styled terminal view. The terminal view
// looks up the template named by the artifact's type for its icon, labels and hints, and still
// works when there is no type, template or schema. Search hits are first reduced to Hit records,
// so the JSON and human forms share the same snippet and status rules. The result goes back to the
// caller as a string.
std::string json_text(const json& value) { return ::tarvic::json::dump_pretty(value) + "\n"; }

// The character is three bytes in UTF-8, so the line is 60 characters but 180 bytes before
// styling.
std::string rule() {
    std::string line;
    for (int i = 0; i < 60; ++i) line += "\u2500";
    return style::dimmed(line) + "\n";
}

json nullable(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

std::string render_json(const Artifact& artifact) {
    json fields = json::object();
    for (const auto& [name, value] : artifact.fields) {
        fields[name] = field_value_to_json(value);
    }
    json url = artifact.id ? json("tarvic://" + *artifact.id) : json(nullptr);
    // Absent values become null instead of dropping their key, so consumers find the same six keys
    // for every artifact. The body is trimmed here, whereas the raw form keeps the content as it
    // is.
    return json_text({{"body", std::string(unicode::trim(artifact.body))},
                      {"fields", std::move(fields)},
                      {"id", nullable(artifact.id)},
                      {"title", artifact.title},
                      {"type", nullable(artifact.type)},
                      {"url", std::move(url)}});
}

// A null schema, a field the schema lacks, absent hints and an empty hint list all count as having
// none, so callers need no checks of their own.
bool has_hints(const TemplateSchema* schema, const std::string& name) {
    if (schema == nullptr) return false;
    const auto it = schema->fields.find(name);
    return it != schema->fields.end() && it->second.hints && !it->second.hints->empty();
}

// Fields with hints first, then the rest; each group in byte order of the names (the map's
// order).
std::vector<const std::pair<const std::string, FieldValue>*> ordered_fields(
    const Artifact& artifact, const TemplateSchema* schema) {
    // The pointers refer to entries of artifact.fields, so the result must not outlive the
    // artifact or a change to that map.
    std::vector<const std::pair<const std::string, FieldValue>*> out;
    for (const auto& field : artifact.fields) out.push_back(&field);
    // The partition must be stable to keep name order inside both groups: fields a, b, c with
    // hints on b and c come out as b, c, a.
    std::stable_partition(out.begin(), out.end(),
                          [&](const auto* field) { return has_hints(schema, field->first); });
    return out;
}

std::string render_human(const Artifact& artifact, const ProjectProvider& store) {
    const Template* found = artifact.type ? store.get_template(*artifact.type) : nullptr;
    // Points into the found template and stays null when the type, the template or its schema is
    // absent; the code below passes that null on.
    const TemplateSchema* schema = found && found->schema ? &*found->schema : nullptr;
    std::string header =
        artifact.id.value_or("(no id)") + " (" + artifact.type.value_or("(no type)") + ")";
    if (found && found->display && found->display->icon) {
        header = std::string(icons::icon_for_name(*found->display->icon)) + " " + header;
    }
    std::string out = style::bold(header) + "\n" +
                      style::bold_colored(artifact.title, Color::Cyan) + "\n" + rule();
    const auto fields = ordered_fields(artifact, schema);
    for (const auto* field : fields) {
        // Stays null for a field the schema does not define, and the value is then formatted
        // without a definition.
        const FieldDefinition* definition = nullptr;
        if (schema != nullptr) {
            const auto it = schema->fields.find(field->first);
            if (it != schema->fields.end()) definition = &it->second;
        }
        out += "  " + style::bold_colored(format::field_label(field->first, schema), Color::Green) +
               ": " + format::format_field_rich(field->second, definition, &store) + "\n";
    }
    // Closes the field block. With no fields, the rule under the title already separates the body.
    if (!fields.empty()) out += rule();
    const std::string_view body = unicode::trim(artifact.body);
    if (!body.empty()) out += "\n" + markdown::render(body, markdown::terminal_width());
    return out;
}

// What a search result shows of an artifact. An absent id or type is held as an empty string, not
// as a missing value.
struct Hit {
    std::string id;
    std::string type;
    std::string title;
    std::string snippet;
    std::optional<std::string> status;
};

Hit make_hit(const Artifact& artifact) {
    Hit hit{artifact.id.value_or(""), artifact.type.value_or(""), artifact.title,
            make_snippet(artifact.body, 200), std::nullopt};
    const auto status = artifact.fields.find("status");
    // A status field of another kind than text is treated as if there were none.
    if (status != artifact.fields.end() && status->second.is_text()) {
        hit.status = status->second.as_text();
    }
    return hit;
}

std::string search_json(const std::vector<Hit>& hits) {
    json results = json::array();
    for (const Hit& hit : hits) {
        json result = {
            {"id", hit.id}, {"snippet", hit.snippet}, {"title", hit.title}, {"type", hit.type}};
        // The key is left out when there is no status, unlike the nulls of the single-artifact
        // form.
        if (hit.status) result["status"] = *hit.status;
        results.push_back(std::move(result));
    }
    return json_text({{"count", hits.size()}, {"results", std::move(results)}});
}

std::string search_human(const std::vector<Hit>& hits) {
    // Only the human form has this sentence; in JSON an empty search is a count of 0 with an empty
    // array.
    if (hits.empty()) return "No artifacts found.\n";
    std::string out = style::bold(std::to_string(hits.size())) +
                      (hits.size() == 1 ? " artifact" : " artifacts") + " found\n\n";
    for (const Hit& hit : hits) {
        out += "  " + style::bold_colored(hit.id, Color::Cyan) + " " +
               style::dimmed("(" + hit.type + ")") + " " + hit.title +
               (hit.status ? style::dimmed(" [" + *hit.status + "]") : std::string()) + "\n";
        if (!hit.snippet.empty()) out += "    " + style::dimmed(hit.snippet) + "\n";
    }
    return out;
}

// The largest character boundary at or before `pos`.
std::size_t floor_boundary(std::string_view text, std::size_t pos) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. In "aé" (three bytes) position 2 is
    // such a byte, so the result is 1. A position at the end of the text is returned unchanged.
    while (pos > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) {
        --pos;
    }
    return pos;
}

// Turns each run of white space into one blank and drops it at both ends: "  a \n b " becomes "a
// b".
std::string collapse_white_space(std::string_view text) {
    std::string out;
    bool pending_blank = false;
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t start = pos;
        // decode_next moves pos past the character, so start to pos spans exactly its bytes for
        // the append below.
        if (unicode::is_white_space(unicode::decode_next(text, pos))) {
            // A blank is only noted here and written before the next visible character. Trailing
            // white space therefore never reaches the output, and leading white space is ignored
            // because out is still empty.
            pending_blank = !out.empty();
            continue;
        }
        if (pending_blank) out += ' ';
        pending_blank = false;
        out.append(text.substr(start, pos - start));
    }
    return out;
}

}  // namespace

std::string render(const Artifact& artifact, OutputFormat format, const ProjectProvider& store) {
    switch (format) {
        case OutputFormat::Raw:
            return artifact.content;
        case OutputFormat::Json:
            return render_json(artifact);
        case OutputFormat::Human:
            break;
    }
    return render_human(artifact, store);
}

std::string render_search_results(std::span<const Artifact> artifacts, OutputFormat format) {
    std::vector<Hit> hits;
    for (const Artifact& artifact : artifacts) hits.push_back(make_hit(artifact));
    // Raw has no form of its own for searches and gives the human one.
    return format == OutputFormat::Json ? search_json(hits) : search_human(hits);
}

// The limit counts bytes of the collapsed text, and the ellipsis comes on top, so a shortened
// result can be three bytes longer than the limit.
std::string make_snippet(std::string_view text, std::size_t limit) {
    const std::string collapsed = collapse_white_space(text);
    if (collapsed.size() <= limit) return collapsed;
    const std::string_view head = std::string_view(collapsed).substr(0, limit);
    const std::size_t blank = head.rfind(' ');
    // Cuts at a word only if that keeps more than half the limit. With limit 10, "abcdefgh ijklm"
    // has its blank at 8 and gives "abcdefgh…", while "ab cdefghijklm" has it at 2 and is cut
    // inside the word as "ab cdefghi…".
    if (blank != std::string_view::npos && blank > limit / 2) {
        return std::string(head.substr(0, blank)) + "\u2026";
    }
    return collapsed.substr(0, floor_boundary(collapsed, limit)) + "\u2026";
}

}  // namespace tarvic::cli::display::artifact
