// The user record and the reader of a user document's front matter.
#include "core/types/project/user.h"

namespace tarvic {

// Reads a user document's front matter into a record, requiring the unique id and the name, and
// builds the full user from that record and the file's texts.
rec::R<UserMetadata> read_user_metadata(const Value& value) {
    Value empty = Value::map();
    auto map = TRY(rec::MapReader::open(value.is_null() ? empty : value, "struct UserMetadata"));
    UserMetadata metadata;
    metadata.unique_id = TRY(map.required("uniqueId", rec::read_string));
    metadata.name = TRY(map.required("name", rec::read_string));
    metadata.status = TRY(map.optional("status", rec::read_string));
    metadata.display = TRY(map.optional("display", read_display));
    metadata.git_email = TRY(map.optional("gitEmail", rec::read_string));
    return metadata;
}

User User::create(std::string file_id, std::string path, std::string file_name, std::string content,
                  std::string body, UserMetadata metadata) {
    // `id` is copied before the last initializer moves the metadata, so both hold the same text.
    // `file_id` goes to `name` and has no part in the identity.
    return User{metadata.unique_id, std::move(file_id), std::move(path),    std::move(file_name),
                std::move(content), std::move(body),    std::move(metadata)};
}

}  // namespace tarvic
