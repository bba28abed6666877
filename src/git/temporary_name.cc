/*
 * Builds a name by appending the infix and six random characters to the target, and recognises one
 * by stripping those parts in the same order, so both directions depend on the same alphabet and
 * length.
 */
#include "git/temporary_name.h"

#include "base/random.h"

namespace tarvic::git {

namespace {

constexpr std::string_view ALPHABET =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t TEMPORARY_RANDOM_LENGTH = 6;

}  // namespace

std::string random_name(std::size_t length) {
    return random_string(system_random(), ALPHABET, length);
}

std::string temporary_name(const std::filesystem::path& target, std::string_view infix) {
    // Keeps the target's folder, so a later rename stays within one directory.
    return target.string() + std::string(infix) + random_name(TEMPORARY_RANDOM_LENGTH);
}

bool is_temporary_name(std::string_view name, std::string_view target, std::string_view infix) {
    if (!name.starts_with(target)) return false;
    name.remove_prefix(target.size());
    if (!name.starts_with(infix)) return false;
    name.remove_prefix(infix.size());
    // For target "a.txt" and infix ".new", "a.txt.newAb3xY9" leaves "Ab3xY9" and passes; the
    // length test also rejects an empty rest, which the alphabet test alone would accept.
    return name.size() == TEMPORARY_RANDOM_LENGTH &&
           name.find_first_not_of(ALPHABET) == std::string_view::npos;
}

}  // namespace tarvic::git
