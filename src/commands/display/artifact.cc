// Rendering artifacts and search hits in their three output forms.
#include "commands/display/artifact.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "base/json.h"
#include "base/json_text.h"
#include "base/unicode.h"
#include "commands/display/common.h"
#include "commands/display/markdown.h"
#include "commands/format.h"
#include "commands/icons.h"
#include "commands/style.h"
#include "core/provider.h"

namespace tarvic::commands::display::artifact {
namespace {

// The most bytes of a body a search hit shows.
constexpr std::size_t SNIPPET_LIMIT = 200;

namespace base_json = tarvic::json;
using nlohmann::json;
using style::Color;

json nullable(const std::optional<std::string>& text) { return text ? json(*text) : json(nullptr); }

std::string render_json(const Artifact& artifact) {
    json fields = json::object();
    for (const auto& [name, value] : artifact.fields) {
        fields[name] = field_value_to_json(value);
    }
    json url = artifact.id ? json("tarvic://" + *artifact.id) : json(nullptr);
    return json_text({{"body", std::string(unicode::trim(artifact.body))},
                      {"fields", std::move(fields)},
                      {"id", nullable(artifact.id)},
                      {"title", artifact.title},
                      {"type", nullable(artifact.type)},
                      {"url", std::move(url)}});
}

bool has_hints(const TemplateSchema* schema, const std::string& name) {
    if (schema == nullptr) return false;
    const auto it = schema->fields.find(name);
    return it != schema->fields.end() && it->second.hints && !it->second.hints->empty();
}

// Fields with hints first, then the rest; each group in byte order of the names (the map's
// order).
std::vector<const std::pair<const std::string, FieldValue>*> ordered_fields(
    const Artifact& artifact, const TemplateSchema* schema) {
    std::vector<const std::pair<const std::string, FieldValue>*> out;
    for (const auto& field : artifact.fields) out.push_back(&field);
    std::stable_partition(out.begin(), out.end(),
                          [&](const auto* field) { return has_hints(schema, field->first); });
    return out;
}

std::string render_human(const Artifact& artifact, const ProjectProvider& store) {
    const Template* found = artifact.type ? store.get_template(*artifact.type) : nullptr;
    const TemplateSchema* schema = found && found->schema ? &*found->schema : nullptr;
    std::string header =
        artifact.id.value_or("(no id)") + " (" + artifact.type.value_or("(no type)") + ")";
    if (found && found->display && found->display->icon) {
        header = std::string(icons::icon_for_name(*found->display->icon)) + " " + header;
    }
    std::string out = style::bold(header) + "\n" + record_heading(artifact.title);
    const auto fields = ordered_fields(artifact, schema);
    for (const auto* field : fields) {
        const FieldDefinition* definition = nullptr;
        if (schema != nullptr) {
            const auto it = schema->fields.find(field->first);
            if (it != schema->fields.end()) definition = &it->second;
        }
        out += labelled(format::field_label(field->first, schema),
                        format::format_field_rich(field->second, definition, &store));
    }
    if (!fields.empty()) out += rule_line();
    const std::string_view body = unicode::trim(artifact.body);
    if (!body.empty()) out.append("\n").append(markdown::render(body, markdown::terminal_width()));
    return out;
}

// One member of a hit's JSON object at the depth of the search view's results. The view's keys
// are plain words, so each goes out with its separator and quotes as one literal.
void append_member(std::string& out, std::string_view separator_and_key, std::string_view value) {
    out += separator_and_key;
    base_json::append_quoted(out, value);
}

// Room for the view's texts and, per hit, `per_hit` bytes of layout: the text is then built with
// hardly a copy.
std::size_t estimated_size(std::span<const SearchHit> hits, std::size_t per_hit) {
    std::size_t size = 64;
    for (const SearchHit& hit : hits) {
        size += per_hit + hit.id.size() + hit.type.size() + hit.title.size() + hit.snippet.size() +
                (hit.status ? hit.status->size() : 0);
    }
    return size;
}

// The layout of json_text, written directly: a view of thousands of hits is not worth a tree.
std::string search_json(std::span<const SearchHit> hits) {
    std::string out;
    out.reserve(estimated_size(hits, 128));
    out += "{\n  \"count\": " + std::to_string(hits.size()) + ",\n  \"results\": [";
    std::string_view separator = "\n";
    for (const SearchHit& hit : hits) {
        out += separator;
        separator = ",\n";
        out += "    {\n      \"id\": ";
        base_json::append_quoted(out, hit.id);
        append_member(out, ",\n      \"snippet\": ", hit.snippet);
        if (hit.status) append_member(out, ",\n      \"status\": ", *hit.status);
        append_member(out, ",\n      \"title\": ", hit.title);
        append_member(out, ",\n      \"type\": ", hit.type);
        out += "\n    }";
    }
    out += hits.empty() ? "]\n}\n" : "\n  ]\n}\n";
    return out;
}

std::string search_human(std::span<const SearchHit> hits) {
    if (hits.empty()) return "No artifacts found.\n";
    std::string out;
    out.reserve(estimated_size(hits, 64));
    out += style::bold(std::to_string(hits.size())) +
           (hits.size() == 1 ? " artifact" : " artifacts") + " found\n\n";
    for (const SearchHit& hit : hits) {
        out += "  ";
        out += style::bold_colored(hit.id, Color::Cyan);
        out += ' ';
        out += style::dimmed("(" + hit.type + ")");
        out += ' ';
        out += hit.title;
        if (hit.status) out += style::dimmed(" [" + *hit.status + "]");
        out += '\n';
        if (hit.snippet.empty()) continue;
        out += "    ";
        out += style::dimmed(hit.snippet);
        out += '\n';
    }
    return out;
}

// The largest character boundary at or before `pos`.
std::size_t floor_boundary(std::string_view text, std::size_t pos) {
    while (pos > 0 && pos < text.size() && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) {
        --pos;
    }
    return pos;
}

// The text with its runs of white space turned into single blanks and none at either end, built
// only until it is longer than `limit` bytes: a snippet needs no more to know where it ends.
std::string collapse_white_space(std::string_view text, std::size_t limit) {
    // ASCII, nearly all of any body, is copied byte by byte without decoding into room made once;
    // other characters are decoded to tell white space from the rest.
    const auto is_ascii_blank = [](unsigned char c) {
        return c == ' ' || (c >= '\t' && c <= '\r');
    };
    // The loop stops once more than `limit` bytes are out; one character and a blank more may
    // have been written by then.
    std::string out(std::min(text.size(), limit) + 8, '\0');
    char* begin = out.data();
    char* at = begin;
    bool pending_blank = false;
    const std::size_t size = text.size();
    for (std::size_t pos = 0; pos < size;) {
        const auto used = static_cast<std::size_t>(at - begin);
        if (used > limit) break;
        // A stretch of input that cannot take the output past the limit before its last byte
        // (a byte adds one byte out, or two where a pending blank goes first), checked once.
        const std::size_t stop = pos + std::min(size - pos, std::max<std::size_t>(limit - used, 1));
        while (pos < stop) {
            const auto byte = static_cast<unsigned char>(text[pos]);
            if (byte >= 0x80) break;
            ++pos;
            if (is_ascii_blank(byte)) {
                pending_blank = at != begin;
                continue;
            }
            if (pending_blank) *at++ = ' ';
            pending_blank = false;
            *at++ = static_cast<char>(byte);
        }
        if (pos == stop) continue;
        const std::size_t start = pos;
        if (unicode::is_white_space(unicode::decode_next(text, pos))) {
            pending_blank = at != begin;
            continue;
        }
        const auto written = static_cast<std::size_t>(at - begin);
        if (out.size() < written + 1 + (pos - start)) {
            out.resize(written + 1 + (pos - start) + 8);
        }
        begin = out.data();
        at = begin + written;
        if (pending_blank) *at++ = ' ';
        pending_blank = false;
        at = std::copy(text.data() + start, text.data() + pos, at);
    }
    out.resize(static_cast<std::size_t>(at - out.data()));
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

SearchHit make_search_hit(const Artifact& artifact) {
    SearchHit hit{artifact.id.value_or(""), artifact.type.value_or(""), artifact.title,
                  make_snippet(artifact.body, SNIPPET_LIMIT), std::nullopt};
    const auto status = artifact.fields.find("status");
    if (status != artifact.fields.end() && status->second.is_text()) {
        hit.status = status->second.as_text();
    }
    return hit;
}

void reduce_to_search_hit(Artifact& artifact) {
    artifact.body = make_snippet(artifact.body, SNIPPET_LIMIT);
    std::string().swap(artifact.content);
}

SearchHit take_search_hit(Artifact&& reduced) {
    SearchHit hit{std::move(reduced.id).value_or(""), std::move(reduced.type).value_or(""),
                  std::move(reduced.title), std::move(reduced.body), std::nullopt};
    const auto status = reduced.fields.find("status");
    if (status != reduced.fields.end() && status->second.is_text()) {
        hit.status = status->second.as_text();
    }
    return hit;
}

std::string render_search_hits(std::span<const SearchHit> hits, OutputFormat format) {
    return format == OutputFormat::Json ? search_json(hits) : search_human(hits);
}

std::string render_search_results(std::span<const Artifact> artifacts, OutputFormat format) {
    std::vector<SearchHit> hits;
    hits.reserve(artifacts.size());
    for (const Artifact& artifact : artifacts) hits.push_back(make_search_hit(artifact));
    return render_search_hits(hits, format);
}

std::string make_snippet(std::string_view text, std::size_t limit) {
    std::string collapsed = collapse_white_space(text, limit);
    if (collapsed.size() <= limit) return collapsed;
    const std::string_view head = std::string_view(collapsed).substr(0, limit);
    const std::size_t blank = head.rfind(' ');
    if (blank != std::string_view::npos && blank > limit / 2) {
        return std::string(head.substr(0, blank)) + "\u2026";
    }
    collapsed.resize(floor_boundary(collapsed, limit));
    return collapsed + "\u2026";
}

}  // namespace tarvic::commands::display::artifact
