// The artifact views: one artifact in full and a list of search hits, for people, as JSON, or (for
// one artifact) as its stored file text.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "commands/output.h"

namespace tarvic {
class ProjectProvider;
struct Artifact;
}  // namespace tarvic

namespace tarvic::commands::display::artifact {

// Human: the header ("{icon} {id} ({type})"), the title, a rule, the fields (hinted ones first,
// each group by name), a rule, then the Markdown body. JSON: "body", "fields", "id", "title",
// "type", "url". Raw: the stored document text.
std::string render(const Artifact& artifact, OutputFormat format, const ProjectProvider& store);

// What the search view shows of one artifact.
struct SearchHit {
    std::string id;    // empty when the artifact has none
    std::string type;  // empty when the artifact has none
    std::string title;
    std::string snippet;
    // The custom field "status" when it holds a text.
    std::optional<std::string> status;
};

// The hit of one artifact; its snippet is make_snippet of the body with a limit of 200 bytes.
SearchHit make_search_hit(const Artifact& artifact);
// The same hit made in two steps, the costly one on any thread: the artifact cut down in place
// to what its hit needs (its body becomes the snippet, its document text is let go), then the
// hit of the cut-down artifact, its texts moved over.
void reduce_to_search_hit(Artifact& artifact);
SearchHit take_search_hit(Artifact&& reduced);

// Human (and raw): the count, then per hit its id, type, title, status and snippet; "No artifacts
// found." when empty. JSON: {"count": n, "results": [...]}.
std::string render_search_hits(std::span<const SearchHit> hits, OutputFormat format);
// The same view of the artifacts' hits.
std::string render_search_results(std::span<const Artifact> artifacts, OutputFormat format);

// White space collapsed to single blanks; longer than `limit` bytes: cut at the last blank past
// half the limit, else at the limit (moved back to a character boundary), and "…" appended.
std::string make_snippet(std::string_view text, std::size_t limit);

}  // namespace tarvic::commands::display::artifact
