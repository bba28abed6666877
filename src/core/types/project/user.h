// Users: project members that artifacts name in user fields, by their unique id.
#pragma once

#include <optional>
#include <string>

#include "base/record.h"
#include "base/value.h"
#include "core/types/display.h"

namespace tarvic {

// The front matter of a user document.
struct UserMetadata {
    std::string unique_id;
    // The person's name.
    std::string name;
    std::optional<std::string> status;
    std::optional<DisplayProperties> display;
    std::optional<std::string> git_email;
    friend bool operator==(const UserMetadata&, const UserMetadata&) = default;
};

// `uniqueId` and `name` are required texts; null reads as a mapping without keys.
rec::R<UserMetadata> read_user_metadata(const Value& value);

struct User {
    // The user's identity: a copy of `metadata.unique_id`.
    std::string id;
    // The file name less one ".md"; independent of the identity.
    std::string name;
    std::string path;
    std::string file_name;
    std::string content;
    std::string body;
    UserMetadata metadata;

    static User create(std::string file_id, std::string path, std::string file_name,
                       std::string content, std::string body, UserMetadata metadata);
    friend bool operator==(const User&, const User&) = default;
};

}  // namespace tarvic
