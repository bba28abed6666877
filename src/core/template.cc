// Template documents: front matter through the template reader, name from the file name.
#include "core/template.h"

#include "core/record_file.h"

namespace tarvic::template_ {

// Builds a Template from a file or from text already in memory. parse_template_from_file reads the
// text, leaves the parsing to parse_template_from_content and then sets the path, which the
// content parser leaves empty. The first step that fails ends the parse with its error.
Result<Template, ProjectError> parse_template_from_file(const std::filesystem::path& path,
                                                        std::string_view file_name) {
    std::string content = TRY(record_file::read(path));
    Template parsed = TRY(parse_template_from_content(file_name, std::move(content)));
    parsed.path = record_file::path_text(path);
    return parsed;
}

Result<Template, ProjectError> parse_template_from_content(std::string_view file_name,
                                                           std::string content) {
    document::SplitDocument split = TRY(record_file::split(content));
    TemplateMetadata metadata;
    // Without front matter the reader is not called and metadata keeps its defaults. Front matter
    // that is null still goes to the reader.
    if (auto frontmatter = record_file::frontmatter_value(split)) {
        auto read = read_template_metadata(*frontmatter);
        if (!read)
            return err(
                record_file::metadata_error("Failed to parse template metadata", read.error()));
        metadata = std::move(*read);
    }
    // content is moved only now, after split has read it, because the template keeps the whole
    // document beside its body. For "plan.md" the name is "plan", while the file name stays
    // "plan.md".
    return Template::create(record_file::strip_md_once(file_name), std::string(),
                            std::string(file_name), std::move(content), std::move(split.body),
                            std::move(metadata));
}

}  // namespace tarvic::template_
