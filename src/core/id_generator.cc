// Drawing artifact ids.
#include "core/id_generator.h"

namespace tarvic::id_generator {

// Builds a candidate artifact id from the alias, a hyphen and a suffix drawn from the given
// RandomSource.
std::string generate_artifact_id(std::string_view alias, RandomSource& random) {
    std::string id(alias);
    id += '-';
    id += random_string(random, ARTIFACT_ID_ALPHABET, ARTIFACT_ID_SUFFIX_LENGTH);
    return id;
}

}  // namespace tarvic::id_generator
