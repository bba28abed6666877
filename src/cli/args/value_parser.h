// Value parsers: turn the text of one argument value into a typed value or a message saying why
// it is refused.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace tarvic::cli::args {

class ValueParser {
  public:
    using Fn = std::function<Result<std::any, std::string>(std::string_view)>;

    // Plain text, the default.
    ValueParser();
    ValueParser(Fn fn, bool accepts_non_utf8);

    Result<std::any, std::string> operator()(std::string_view text) const { return m_fn(text); }
    // Whether the value may hold bytes that are not UTF-8 (paths); other values refuse them.
    bool accepts_non_utf8() const { return m_accepts_non_utf8; }

  private:
    Fn m_fn;
    bool m_accepts_non_utf8 = false;
};

// std::string, unchanged.
ValueParser text();
// std::filesystem::path, from the bytes unchanged.
ValueParser path();
// std::size_t: an unsigned decimal integer, an optional leading "+" allowed.
ValueParser unsigned_integer();
// std::uint16_t: a decimal integer from 0 to 65535.
ValueParser port();

// A parser made from a function returning Result<T, std::string>.
template <class T>
ValueParser from_fn(Result<T, std::string> (*fn)(std::string_view)) {
    return ValueParser(
        [fn](std::string_view text) -> Result<std::any, std::string> {
            auto parsed = fn(text);
            if (!parsed.ok()) return err(std::move(parsed).error());
            return std::any(std::move(parsed).value());
        },
        false);
}

// The number parsers' own messages, shared with their tests.
inline constexpr std::string_view EMPTY_NUMBER = "cannot parse integer from empty string";
inline constexpr std::string_view INVALID_DIGIT = "invalid digit found in string";
inline constexpr std::string_view NUMBER_TOO_LARGE = "number too large to fit in target type";
inline constexpr std::string_view NUMBER_TOO_SMALL = "number too small to fit in target type";

}  // namespace tarvic::cli::args
