// Front-matter documents: splitting a Markdown document into its YAML front matter and body,
// writing one back in the fixed artifact key order, and small readers of front-matter values.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ordered_map.h"
#include "base/result.h"
#include "base/value.h"
#include "core/types/display.h"

namespace tarvic {

struct ArtifactMetadata;

// The front matter of a document: text keys in the order they stood in the document (a key given
// twice keeps its first position and its last value). Nested maps hold text keys only.
using FrontMatter = OrderedMap<std::string, Value>;

}  // namespace tarvic

namespace tarvic::document {

// A document split into its front matter (empty when there is none) and its body.
struct SplitDocument {
    FrontMatter frontmatter;
    std::string body;
    // Whether the document has front matter: a closed block whose YAML text is not blank.
    bool has_frontmatter = false;
    // Front matter that read as something other than a mapping (null, a text, a number, a list),
    // with text keys at every depth; `frontmatter` is then empty. The readers of templates,
    // actions, pipelines and users take null as an empty mapping and refuse the rest.
    std::optional<Value> non_map = std::nullopt;
};

// The UTF-8 byte-order mark, which some editors put before a document's first line.
inline constexpr std::string_view BYTE_ORDER_MARK = "\xEF\xBB\xBF";

// Splits a document whose front matter sits between two "---" lines (the delimiter is built in;
// no caller uses another). A byte-order mark at the very start is passed over, so that the front
// matter behind it is read, and is in neither part. Fails only on malformed YAML, with the YAML
// reader's message (its lines counted in the whole document); callers report "Failed to parse
// frontmatter: {}".
Result<SplitDocument, std::string> extract_frontmatter(std::string_view content);

// The artifact's front matter with the keys id, type, title, display, pipeline, stage, depends_on
// first, then the others in ascending byte order, nested maps sorted. Fails with "Failed to
// serialize frontmatter: {}" when the record cannot be written, rather than losing its front
// matter.
Result<FrontMatter, std::string> serialize_to_indexmap(const ArtifactMetadata& metadata);

// "---\n", the map as block YAML, "---\n", then the body; the body alone when the map is empty.
// Cannot fail: the YAML writer writes every value.
std::string serialize_document_content(const FrontMatter& frontmatter, std::string_view body);

// Maps at every depth get their text-keyed entries sorted by key bytes (other keys are dropped);
// lists keep their order.
Value normalize_yaml_value(const Value& value);

// The text of a "# " heading when it is the body's first non-blank line.
std::optional<std::string> extract_title_from_content(std::string_view body);

// The display record under "display": null gives an empty display; a missing key or a value that
// does not read as a display record gives none.
std::optional<DisplayProperties> extract_display(const FrontMatter& frontmatter);

// The text under `key`; none (nullptr) for a missing key or any other value.
const std::string* find_text(const FrontMatter& frontmatter, std::string_view key);
std::optional<std::string> extract_string(const FrontMatter& frontmatter, std::string_view key);

// A list of the text elements under `key` (other elements skipped), or a single text as a list of
// one; none for a missing key or any other value.
std::optional<std::vector<std::string>> extract_string_array(const FrontMatter& frontmatter,
                                                             std::string_view key);

}  // namespace tarvic::document
