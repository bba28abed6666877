// User documents: the front matter is required and read as UserMetadata.
#include "core/user_document.h"

#include "core/record_file.h"

namespace tarvic::user {

// Loads a user document and turns its text into a User, with TRY returning the first failure to
// the caller. Reading from disk only adds a step in front of the parsing of content.
Result<User, ProjectError> parse_user_from_file(const std::filesystem::path& path,
                                                std::string_view file_name) {
    std::string content = TRY(record_file::read(path));
    return parse_user_from_content(file_name, std::move(content));
}

Result<User, ProjectError> parse_user_from_content(std::string_view file_name,
                                                   std::string content) {
    // The mark goes before the split, and the User also stores the text without it.
    content = record_file::without_byte_order_mark(std::move(content));
    document::SplitDocument split = TRY(record_file::split(content));
    auto metadata =
        TRY(record_file::read_metadata(split, "Failed to parse user metadata", read_user_metadata));
    // Unreadable keys have already returned through TRY; an empty result here means there was no
    // metadata to read.
    if (!metadata) {
        return err(
            ProjectError::parse("User metadata requires frontmatter with unique_id and name"));
    }
    return User::create(record_file::strip_md_once(file_name), std::string(),
                        std::string(file_name), std::move(content), std::move(split.body),
                        std::move(*metadata));
}

}  // namespace tarvic::user
