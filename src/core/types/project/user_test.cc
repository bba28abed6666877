// Tests of user front matter: required keys, optional keys and refusals.
#include "core/types/project/user.h"

#include <gtest/gtest.h>

#include "core/types/record_test_support.h"

namespace tarvic {
namespace {

using testing::message_of;
using testing::yaml_value;

// Checks which user front matter is accepted and which is refused. YAML text is parsed to a value
// tree and read; accepted input is compared as a whole record, refused input by the start of its
// message.
TEST(UserMetadata, Reads) {
    auto full = read_user_metadata(yaml_value(
        "uniqueId: '42'\nname: Alice\nstatus: away\ngitEmail: a@x.org\ndisplay: {emoji: a}\n"
        "unique_id: ignored"));
    ASSERT_TRUE(full.ok()) << message_of(full);
    // The id is quoted in the YAML to make it a text, and the `unique_id` key leaves it at "42"
    // because the reader knows only `uniqueId`.
    EXPECT_EQ(*full, (UserMetadata{"42", "Alice", "away",
                                   DisplayProperties{std::nullopt, std::nullopt, "a"}, "a@x.org"}));
    auto nulls =
        read_user_metadata(yaml_value("uniqueId: u\nname: n\nstatus: ~\ngitEmail: ~\ndisplay: ~"));
    ASSERT_TRUE(nulls.ok());
    EXPECT_EQ(*nulls, (UserMetadata{"u", "n", std::nullopt, std::nullopt, std::nullopt}));
}

TEST(UserMetadata, Refusals) {
    // With both required keys missing the message names `uniqueId`, since it is read first; `name`
    // is reported once the id is there.
    testing::expect_refusals(
        read_user_metadata,
        {
            {"~", "missing field `uniqueId`"},
            {"{}", "missing field `uniqueId`"},
            {"name: Alice", "missing field `uniqueId`"},
            {"unique_id: a\nname: Alice", "missing field `uniqueId`"},
            {"uniqueId: a", "missing field `name`"},
            {"uniqueId: 42\nname: Alice", "invalid type: integer `42`, expected a string"},
            {"uniqueId: a\nname: Alice\ngitEmail: 5", "invalid type: integer `5`"},
            {"uniqueId: a\nuniqueId: b\nname: Alice", "duplicate field `uniqueId`"},
            {"[a]", "invalid type: sequence"},
        });
}

}  // namespace
}  // namespace tarvic
