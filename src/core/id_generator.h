// Artifact ids: the project alias, a hyphen and six random characters.
#pragma once

#include <string>
#include <string_view>

#include "base/random.h"

namespace tarvic::id_generator {

// Digits and lower-case letters without i, l, o and u, which read too much like 1, 0 and v.
inline constexpr std::string_view ARTIFACT_ID_ALPHABET = "0123456789abcdefghjkmnpqrstvwxyz";
inline constexpr std::size_t ARTIFACT_ID_SUFFIX_LENGTH = 6;

// One candidate id, "{alias}-{suffix}"; the alias is used as given. Nothing checks that it is
// free: the store's generate_artifact_id draws until one is.
std::string generate_artifact_id(std::string_view alias, RandomSource& random = system_random());

}  // namespace tarvic::id_generator
