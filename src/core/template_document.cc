// Template documents: front matter through the template reader, name from the file name.
#include "core/template_document.h"

#include "core/record_file.h"

namespace tarvic::template_ {

// Turns a template document into a Template, dropping a leading byte-order mark on the way. The
// file variant is the content variant with a read before it and the path set after it, so both
// give the same record for the same text apart from that path.
Result<Template, ProjectError> parse_template_from_file(const std::filesystem::path& path,
                                                        std::string_view file_name) {
    std::string content = TRY(record_file::read(path));
    Template parsed = TRY(parse_template_from_content(file_name, std::move(content)));
    parsed.path = record_file::path_text(path);
    return parsed;
}

Result<Template, ProjectError> parse_template_from_content(std::string_view file_name,
                                                           std::string content) {
    // Must come before split: the body and the stored content are both taken from this text, so
    // neither carries the mark.
    content = record_file::without_byte_order_mark(std::move(content));
    document::SplitDocument split = TRY(record_file::split(content));
    auto metadata = TRY(record_file::read_metadata(split, "Failed to parse template metadata",
                                                   read_template_metadata));
    // read_metadata gives an empty optional for a document without front matter, which becomes a
    // default TemplateMetadata here rather than an error.
    return Template::create(record_file::strip_md_once(file_name), std::string(),
                            std::string(file_name), std::move(content), std::move(split.body),
                            std::move(metadata).value_or(TemplateMetadata{}));
}

}  // namespace tarvic::template_
