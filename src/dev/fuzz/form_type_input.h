// The body of the form type fuzz target (the boundary read from a Content-Type field), shared
// with the test that replays its corpus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dev/form_type.h"

namespace tarvic::dev::fuzz {

inline std::string_view trimmed(std::string_view text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t") + 1 - first);
}

inline std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

inline bool alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

inline bool token(std::string_view text) {
    constexpr std::string_view MARKS = "!#$%&'*+-.^_`|~";
    if (text.empty()) return false;
    for (const char c : text) {
        if (!alnum(c) && MARKS.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// The plain reading of a field without quotes or backslashes, by another route: split at every
// ";", the first piece the type, every other empty or a token, "=", a token.
inline std::optional<std::string> plain_boundary(std::string_view field) {
    std::vector<std::string_view> pieces;
    for (std::size_t start = 0;;) {
        const std::size_t semi = field.find(';', start);
        pieces.push_back(trimmed(field.substr(start, semi - start)));
        if (semi == std::string_view::npos) break;
        start = semi + 1;
    }
    if (lower(pieces[0]) != "multipart/form-data") return std::nullopt;
    std::optional<std::string> boundary;
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        if (pieces[i].empty()) continue;
        const std::size_t equals = pieces[i].find('=');
        if (equals == std::string_view::npos || !token(pieces[i].substr(0, equals)) ||
            !token(pieces[i].substr(equals + 1))) {
            return std::nullopt;
        }
        if (lower(pieces[i].substr(0, equals)) != "boundary") continue;
        if (boundary) return std::nullopt;
        boundary = std::string(pieces[i].substr(equals + 1));
    }
    if (!boundary || boundary->size() > 70) return std::nullopt;
    return boundary;
}

// Whether BOUNDARY is one a multipart body can have.
inline bool sound_boundary(std::string_view boundary) {
    constexpr std::string_view MARKS = "'()+_,-./:=? ";
    if (boundary.empty() || boundary.size() > 70 || boundary.back() == ' ') return false;
    for (const char c : boundary) {
        if (!alnum(c) && MARKS.find(c) == std::string_view::npos) return false;
    }
    return true;
}

// Any bytes as a Content-Type: a boundary read is sound, reads the same from the plain form the
// transport passes on and with another parameter after it, and fields without quotes read as the
// plain reading says. Returns an empty text or what broke.
inline std::string run_form_type_input(const std::uint8_t* data, std::size_t size) {
    const std::string_view field(reinterpret_cast<const char*>(data), size);
    const std::optional<std::string> boundary = multipart_boundary(field);
    if (field.find_first_of("\"\\") == std::string_view::npos) {
        std::optional<std::string> plain = plain_boundary(field);
        if (plain && !sound_boundary(*plain)) plain.reset();
        if (plain != boundary) return "not the plain reading";
    }
    if (!boundary) return {};
    if (!sound_boundary(*boundary)) return "an unsound boundary";
    if (multipart_boundary(plain_form_type(*boundary)) != boundary) {
        return "another boundary from the plain form";
    }
    if (multipart_boundary(std::string(field) + "; charset=utf-8") != boundary) {
        return "another boundary with a parameter after it";
    }
    return {};
}

}  // namespace tarvic::dev::fuzz
