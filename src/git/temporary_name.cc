#include "git/temporary_name.h"

#include "base/random.h"

namespace tarvic::git {

std::string random_name(std::size_t length) {
    constexpr std::string_view ALPHABET =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    return random_string(system_random(), ALPHABET, length);
}

std::string temporary_name(const std::filesystem::path& target, std::string_view infix) {
    return target.string() + std::string(infix) + random_name(6);
}

}  // namespace tarvic::git
