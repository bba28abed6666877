// Splitting, writing and reading front-matter documents.
#include "core/document.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "base/unicode.h"
#include "base/yaml.h"
#include "core/types/artifact.h"

namespace tarvic::document {
namespace {

// Takes front-matter documents apart and puts them together. extract_frontmatter moves a Lines
// cursor to the closing delimiter, gives the block before it to read_yaml, which turns map keys
// into text, and joins what the cursor has left into the body. For writing, serialize_to_indexmap
// orders and normalizes a record's entries, and serialize_document_content sets their YAML before
// the body. The extract functions look up single values and answer none when the kind does not
// fit.
constexpr std::string_view DELIMITER = "---";

// The lines of a text: the pieces between "\n", each without one trailing "\r"; the empty piece
// after a final "\n" is not a line.
class Lines {
  public:
    explicit Lines(std::string_view text) : m_rest(text) {}

    // The line is a view into the text given to the constructor, not a copy. extract_frontmatter
    // relies on this when it measures the YAML block from the address of the closing line.
    bool next(std::string_view& line) {
        if (m_rest.empty()) return false;
        std::size_t newline = m_rest.find('\n');
        line = m_rest.substr(0, newline);
        m_rest =
            newline == std::string_view::npos ? std::string_view() : m_rest.substr(newline + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return true;
    }

    std::string_view rest() const { return m_rest; }

  private:
    std::string_view m_rest;
};

// White space is forgiven only at the end: "--- " followed by a tab is a delimiter, " ---" and
// "----" are not.
bool is_delimiter(std::string_view line) { return unicode::trim_end(line) == DELIMITER; }

// The body: its lines joined by "\n", without the empty lines it starts with.
std::string join_body(Lines lines) {
    std::string_view text = lines.rest();
    // Without carriage returns that is the text itself, less the newlines it starts with and its
    // final one: copied at once instead of line by line.
    if (text.find('\r') == std::string_view::npos) {
        const std::size_t start = text.find_first_not_of('\n');
        if (start == std::string_view::npos) return {};
        text.remove_prefix(start);
        // One newline goes and no more: "a\n\n" becomes "a\n", the same as joining the lines "a"
        // and "".
        if (text.back() == '\n') text.remove_suffix(1);
        return std::string(text);
    }
    std::string body;
    body.reserve(lines.rest().size());
    std::string_view line;
    while (lines.next(line)) {
        // Empty lines are skipped only until something has been written. A line of spaces is not
        // empty, so it ends the skipping and stays.
        if (body.empty() && line.empty()) continue;
        if (!body.empty()) body += '\n';
        body.append(line);
    }
    return body;
}

// Both callers sort out list and map keys first, so the default branch is left with floats. Their
// source text is used so that 2.50 stays "2.50" and is not shortened.
std::string key_text(const Value& key) {
    switch (key.kind()) {
        case Value::Kind::String:
            return key.as_string();
        case Value::Kind::Int:
            return std::to_string(key.as_int());
        case Value::Kind::UInt:
            return std::to_string(key.as_uint());
        case Value::Kind::Bool:
            return key.as_bool() ? "true" : "false";
        case Value::Kind::Null:
            return "null";
        default:
            return key.source;  // a float key as written
    }
}

// The position of the first entry before `i` with the key of entry `i`, else `i`.
std::size_t first_position(const Value::Map& map, std::size_t i) {
    const std::string& key = map[i].key.as_string();
    for (std::size_t j = 0; j < i; ++j) {
        // Entries merged earlier have a null key by now, so the kind is checked before the text is
        // read.
        if (map[j].key.is_string() && map[j].key.as_string() == key) return j;
    }
    return i;
}

// Front-matter values have text keys at every depth: other scalar keys become their text, entries
// keyed by a list or a map are dropped, and a key given twice keeps its first place and its last
// value. Keys keep their marks.
void to_text_keys(Value& value) {
    if (value.is_seq()) {
        for (Value& item : value.as_seq()) to_text_keys(item);
        return;
    }
    if (!value.is_map()) return;
    Value::Map& map = value.as_map();
    // This has to come before the walk: the positions recorded below would be wrong if entries
    // were erased in between.
    std::erase_if(map, [](const MapEntry& entry) { return !entry.key.is_scalar(); });
    // The first position of each key, kept for large maps only (a small one is searched); the
    // keys' texts stay in place while the map is walked.
    const bool large = map.size() > 32;
    std::unordered_map<std::string_view, std::size_t> first;
    if (large) first.reserve(map.size());
    bool repeated = false;
    for (std::size_t i = 0; i < map.size(); ++i) {
        MapEntry& entry = map[i];
        if (!entry.key.is_string()) {
            Mark mark = entry.key.mark;
            entry.key = Value(key_text(entry.key));
            entry.key.mark = mark;
        }
        // The value is converted before it may move to an earlier entry, so a merged value needs
        // no second pass.
        to_text_keys(entry.value);
        // emplace leaves a known key alone and returns its entry: for the keys a, b, a the
        // positions are 0, 1, 0, and the last one differs from its index 2. Only first occurrences
        // are stored, so clearing a repeated key leaves the stored views valid.
        const std::size_t earlier =
            large ? first.emplace(entry.key.as_string(), i).first->second : first_position(map, i);
        if (earlier != i) {
            map[earlier].value = std::move(entry.value);
            entry.key = Value();  // merged into the first; removed below
            repeated = true;
        }
    }
    // A null key can only mean a merged entry here, because a null key from the document has
    // become the text "null".
    if (repeated) std::erase_if(map, [](const MapEntry& entry) { return entry.key.is_null(); });
}

FrontMatter to_frontmatter(Value&& value) {
    FrontMatter out;
    if (!value.is_map()) return out;
    out.reserve(value.as_map().size());
    for (MapEntry& entry : value.as_map()) {
        if (!entry.key.is_scalar()) continue;
        to_text_keys(entry.value);
        std::string key =
            entry.key.is_string() ? std::move(entry.key.as_string()) : key_text(entry.key);
        // Repeated top-level keys are settled by the insert itself: the first place stays and this
        // later value replaces the old one.
        out.insert(std::move(key), std::move(entry.value));
    }
    return out;
}

Result<void, std::string> read_yaml(std::string_view yaml, std::uint32_t first_line,
                                    SplitDocument& out) {
    auto parsed = yaml::parse(yaml, first_line);
    if (!parsed.ok()) return err(std::move(parsed).error().message);
    // Blank text is not passed in, so whatever parsed counts as front matter, even a lone null.
    out.has_frontmatter = true;
    if (parsed->is_map()) {
        out.frontmatter = to_frontmatter(std::move(parsed).value());
    } else {
        to_text_keys(*parsed);
        out.non_map = std::move(parsed).value();
    }
    return Ok{};
}

// Both keys must be text, so entries with other keys have to be removed before sorting. The order
// is by bytes, which puts "Alpha" before "_under" and that before "zeta".
bool by_key(const MapEntry& a, const MapEntry& b) { return a.key.as_string() < b.key.as_string(); }

}  // namespace

Result<SplitDocument, std::string> extract_frontmatter(std::string_view content) {
    if (content.starts_with(BYTE_ORDER_MARK)) content.remove_prefix(BYTE_ORDER_MARK.size());
    if (content.size() <= DELIMITER.size()) return SplitDocument{};
    std::size_t first_newline = content.find('\n');
    if (first_newline == std::string_view::npos ||
        !is_delimiter(content.substr(0, first_newline))) {
        return SplitDocument{FrontMatter(), join_body(Lines(content))};
    }

    std::string_view after_opening = content.substr(first_newline + 1);
    Lines lines(after_opening);
    std::string_view line;
    const char* closing = nullptr;
    while (lines.next(line)) {
        if (is_delimiter(line)) {
            // The closing line's address less the start of after_opening is the length of the YAML
            // block; it is 0 when the closing line comes at once.
            closing = line.data();
            break;
        }
    }
    // An unclosed block is body text without its opening line: "---\nid: A-1\n" gives "id: A-1".
    if (!closing) return SplitDocument{FrontMatter(), join_body(Lines(after_opening))};

    // The lines between the delimiters; copied only when "\r"s must go.
    std::string_view yaml(after_opening.data(), closing - after_opening.data());
    std::string without_cr;
    if (yaml.find('\r') != std::string_view::npos) {
        Lines yaml_lines(yaml);
        // Each line gets its newline back, so the line count, and with it the lines in error
        // messages, stays the same.
        while (yaml_lines.next(line)) {
            without_cr.append(line);
            without_cr += '\n';
        }
        // The view now points into without_cr, which therefore lives outside this block until
        // parsing is over.
        yaml = without_cr;
    }
    SplitDocument out;
    std::string_view trimmed = unicode::trim(yaml);
    if (!trimmed.empty()) {
        // Marks count lines in the whole document: the opening line, then the trimmed-off ones.
        auto skipped = std::count(yaml.data(), trimmed.data(), '\n');
        // The trimmed text is a view into yaml, so the newlines before it can be counted. With two
        // blank lines after the opening line, the first YAML line is 2 + 2 = 4.
        TRY(read_yaml(trimmed, 2 + static_cast<std::uint32_t>(skipped), out));
    }
    // The cursor stopped just behind the closing line, so any later "---" lines stay in the body.
    out.body = join_body(lines);
    return out;
}

Result<FrontMatter, std::string> serialize_to_indexmap(const ArtifactMetadata& metadata) {
    auto written = artifact_metadata_to_yaml(metadata);
    if (!written.ok()) return err("Failed to serialize frontmatter: " + written.error());
    Value::Map& entries = written.value().as_map();

    FrontMatter out;
    out.reserve(entries.size());
    // The outer loop runs over the fixed keys, so the order comes from ARTIFACT_KEYS and not from
    // the record. Keys the record lacks are passed over.
    for (std::string_view key : ARTIFACT_KEYS) {
        for (MapEntry& entry : entries) {
            if (entry.key.is_string() && entry.key.as_string() == key) {
                out.insert(std::string(key), normalize_yaml_value(entry.value));
            }
        }
    }
    // This drops the keys already written and also those without text, which by_key could not
    // compare.
    std::erase_if(entries, [&](const MapEntry& entry) {
        return !entry.key.is_string() || is_artifact_key(entry.key.as_string());
    });
    std::stable_sort(entries.begin(), entries.end(), by_key);
    for (MapEntry& entry : entries) {
        out.insert(entry.key.as_string(), normalize_yaml_value(entry.value));
    }
    return out;
}

std::string serialize_document_content(const FrontMatter& frontmatter, std::string_view body) {
    if (frontmatter.empty()) return std::string(body);
    Value map = Value::map();
    map.as_map().reserve(frontmatter.size());
    for (const auto& [key, value] : frontmatter) map.push(Value(key), value);
    std::string out = "---\n";
    // The writer ends its output with a newline, which puts the closing delimiter on a line of its
    // own.
    out += yaml::emit(map);
    out += "---\n";
    out.append(body);
    return out;
}

Value normalize_yaml_value(const Value& value) {
    if (value.is_seq()) {
        Value::Seq items;
        items.reserve(value.as_seq().size());
        for (const Value& item : value.as_seq()) items.push_back(normalize_yaml_value(item));
        return Value(std::move(items));
    }
    if (!value.is_map()) return value;
    Value::Map entries;
    entries.reserve(value.as_map().size());
    for (const MapEntry& entry : value.as_map()) {
        if (entry.key.is_string()) {
            entries.push_back(MapEntry{entry.key, normalize_yaml_value(entry.value)});
        }
    }
    // Inner maps were sorted by the recursive calls, so only this level is left. Entries with
    // equal keys keep their order.
    std::stable_sort(entries.begin(), entries.end(), by_key);
    return Value(std::move(entries));
}

std::optional<std::string> extract_title_from_content(std::string_view body) {
    Lines lines(body);
    std::string_view line;
    while (lines.next(line)) {
        std::string_view trimmed = unicode::trim(line);
        if (trimmed.empty()) continue;
        // The first non-blank line decides, and later headings are not looked at. Trimming has
        // already cut "# " down to "#", so a heading without text ends here too.
        if (!trimmed.starts_with("# ")) return std::nullopt;
        std::string_view title = unicode::trim(trimmed.substr(2));
        if (title.empty()) return std::nullopt;
        return std::string(title);
    }
    return std::nullopt;
}

std::optional<DisplayProperties> extract_display(const FrontMatter& frontmatter) {
    const Value* value = frontmatter.get("display");
    if (!value) return std::nullopt;
    if (value->is_null()) return DisplayProperties{};
    auto display = read_display(*value);
    if (!display.ok()) return std::nullopt;
    return std::move(display).value();
}

// The pointer leads into the map's own value and is good only while that entry stays unchanged;
// extract_string gives a copy instead.
const std::string* find_text(const FrontMatter& frontmatter, std::string_view key) {
    const Value* value = frontmatter.get(key);
    return value && value->is_string() ? &value->as_string() : nullptr;
}

std::optional<std::string> extract_string(const FrontMatter& frontmatter, std::string_view key) {
    const std::string* text = find_text(frontmatter, key);
    return text ? std::optional<std::string>(*text) : std::nullopt;
}

std::optional<std::vector<std::string>> extract_string_array(const FrontMatter& frontmatter,
                                                             std::string_view key) {
    const Value* value = frontmatter.get(key);
    if (!value) return std::nullopt;
    if (value->is_string()) return std::vector<std::string>{value->as_string()};
    if (!value->is_seq()) return std::nullopt;
    // A list without any text gives an empty vector, which differs from the none of a missing key.
    std::vector<std::string> out;
    for (const Value& item : value->as_seq()) {
        if (item.is_string()) out.push_back(item.as_string());
    }
    return out;
}

}  // namespace tarvic::document
