// Helpers for record tests: YAML text to a value tree, compact JSON text, reader messages.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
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

// One refused input and the start of the reader's message for it.
struct Refusal {
    std::string input;
    std::string message_prefix;
};

// Reads each YAML input with `read` (a callable Value -> R<T>) and checks the message's start.
template <class Fn>
void expect_refusals(Fn read, std::initializer_list<Refusal> cases) {
    for (const Refusal& c : cases) {
        std::string message = message_of(read(yaml_value(c.input)));
        EXPECT_TRUE(message.starts_with(c.message_prefix)) << c.input << " gave " << message;
    }
}

}  // namespace tarvic::testing
