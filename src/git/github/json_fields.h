// Reading fields of GitHub's JSON answers: a missing key, a null or a value of another kind all
// read as absent. Included only by the .cc files that read those answers.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "git/github/rest.h"

namespace tarvic::git::github::fields {

inline std::optional<std::string> text(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string()) return std::nullopt;
    return it->get<std::string>();
}

inline std::optional<bool> boolean(const nlohmann::json& object, std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_boolean()) return std::nullopt;
    return it->get<bool>();
}

inline std::optional<std::uint64_t> unsigned_number(const nlohmann::json& object,
                                                    std::string_view key) {
    if (!object.is_object()) return std::nullopt;
    const auto it = object.find(key);
    if (it == object.end() || !it->is_number_unsigned()) return std::nullopt;
    return it->get<std::uint64_t>();
}

inline const nlohmann::json& member(const nlohmann::json& object, std::string_view key) {
    static const nlohmann::json NONE;
    if (!object.is_object()) return NONE;
    const auto it = object.find(key);
    return it == object.end() ? NONE : *it;
}

// The answer's JSON, or a Decode failure.
inline Result<nlohmann::json, RestError> parse(const std::string& body) {
    auto json = nlohmann::json::parse(body, nullptr, false);
    if (json.is_discarded()) {
        return err(
            RestError{RestError::Kind::Decode, 0, "failed to decode the response body", {}, {}});
    }
    return json;
}

}  // namespace tarvic::git::github::fields
