// Helpers for record tests: YAML text to a value tree, compact JSON text, reader messages.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/record.h"
#include "base/value.h"
#include "base/yaml.h"

namespace tarvic::testing {

inline Value yaml_value(std::string_view text) {
    auto parsed = yaml::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? std::move(*parsed) : Value();
}

inline Value json_value(std::string_view text) {
    auto parsed = json::parse(text);
    EXPECT_TRUE(parsed.ok()) << text;
    return parsed.ok() ? std::move(*parsed) : Value();
}

inline std::string json_text(const nlohmann::json& value) { return json::dump(value); }

// The reader's message of a failed read ("" when it succeeded).
template <class T>
std::string message_of(const rec::R<T>& result) {
    return result.ok() ? std::string() : result.error().message;
}

}  // namespace tarvic::testing
