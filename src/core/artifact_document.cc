// Parsing artifact files and documents.
#include "core/artifact_document.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include "core/document.h"
#include "core/record_file.h"
#include "platform/error.h"

namespace tarvic::artifact {
namespace {

// Builds an Artifact from a file, from a text already read with its metadata, or from bare
// content, each entry point handing on to the next until parse_artifact_from_content does the
// work. Reserved front-matter keys fill the artifact's own members, and the remaining ones go
// through add_field into the custom fields. Times before the epoch are clamped to it.
TimePoint modification_time(std::int64_t seconds) {
    if (seconds < 0) return TimePoint{};
    return TimePoint{std::chrono::seconds{seconds}};
}

// The lenient reading of a custom field: lists keep their texts only; null and maps are left
// out. (Values are built in place in the map.)
void add_field(FieldMap& fields, const std::string& key, const Value& value) {
    switch (value.kind()) {
        case Value::Kind::String:
            fields.try_emplace(key, value.as_string());
            return;
        case Value::Kind::Int:
        case Value::Kind::UInt:
        case Value::Kind::Float:
            // Every number kind is stored as a double, so 3 becomes 3.0 and very large integers
            // can lose their last digits.
            fields.try_emplace(key, value.as_double());
            return;
        case Value::Kind::Bool:
            fields.try_emplace(key, value.as_bool());
            return;
        case Value::Kind::Seq: {
            FieldValue::List texts;
            for (const Value& item : value.as_seq()) {
                if (item.is_string()) texts.push_back(item.as_string());
            }
            // A list without any text still makes a field, holding an empty list.
            fields.try_emplace(key, std::move(texts));
            return;
        }
        default:
            return;
    }
}

}  // namespace

Result<Artifact, ProjectError> parse_artifact_from_file(const std::filesystem::path& path,
                                                        std::string file_name) {
    auto file = record_file::read_with_metadata(path);
    if (!file) {
        // A file that is not there at all is an IO error rather than an unreadable one.
        struct stat info;
        // The read has already failed; stat only decides which error to report. errno has to be
        // taken right after it, before another call can change it.
        if (::stat(path.c_str(), &info) != 0) {
            return err(ProjectError::io(platform::system_message(errno)));
        }
        return err(std::move(file).error());
    }
    return parse_artifact_from_file_text(std::move(file_name), std::move(file).value());
}

Result<Artifact, ProjectError> parse_artifact_from_file_text(std::string file_name,
                                                             record_file::FileText file) {
    return parse_artifact_from_content(std::move(file_name), std::move(file.text), file.size,
                                       modification_time(file.modified_seconds));
}

Result<Artifact, ProjectError> parse_artifact_from_content(std::string file_name,
                                                           std::string content, std::uint64_t size,
                                                           TimePoint modified) {
    // Stripped before the split, so that the front matter starts the text. `size` stays as the
    // caller gave it and may exceed the length of the kept content.
    content = record_file::without_byte_order_mark(std::move(content));
    auto split = document::extract_frontmatter(content);
    if (!split.ok()) {
        return err(ProjectError::parse("Failed to parse frontmatter: " + split.error()));
    }
    const FrontMatter& frontmatter = split->frontmatter;

    std::string title;
    // An empty text counts as a given title and stops the fallback; a number, list or null does
    // not.
    if (const std::string* given = document::find_text(frontmatter, "title")) {
        title = *given;
    } else if (auto heading = document::extract_title_from_content(split->body)) {
        title = std::move(*heading);
    } else {
        // Copied, not moved, because file_name is still handed to the artifact below.
        title = file_name;
    }

    // Arguments are evaluated in no fixed order. That does no harm here, since only the body is
    // moved out of `split` and `frontmatter` is merely read.
    return Artifact::create(
        std::string(), std::move(file_name), std::move(title),
        document::extract_string(frontmatter, "type"), document::extract_string(frontmatter, "id"),
        document::extract_display(frontmatter), document::extract_string(frontmatter, "pipeline"),
        document::extract_string(frontmatter, "stage"),
        document::extract_string_array(frontmatter, "depends_on"), std::move(content),
        std::move(split->body), custom_fields(frontmatter), size, modified);
}

FieldMap custom_fields(const FrontMatter& frontmatter) {
    FieldMap fields;
    for (const auto& [key, value] : frontmatter) {
        // The spelling must match exactly: `Title` and `dependsOn` are custom fields.
        if (!is_artifact_key(key)) add_field(fields, key, value);
    }
    return fields;
}

std::string FieldValueMapper::parse_user_id(std::string_view value) {
    // Without a "-", find gives npos and substr keeps the whole text; "-lead" gives an empty id.
    return std::string(value.substr(0, value.find('-')));
}

}  // namespace tarvic::artifact
