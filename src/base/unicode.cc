// Unicode helpers: ICU for properties and case mapping, and plain byte loops for ASCII text, which
// is nearly all of what passes through here.
//
// ICU is loaded the first time a text outside ASCII needs it, not when the program starts:
// relocating its libraries was a large part of every command's start-up. Its headers give the
// types, the signatures and the versioned names of its C functions; nothing links against it.
#include "base/unicode.h"

#include <unicode/ucasemap.h>
#include <unicode/uchar.h>

#include <cstdint>

#include "base/required_library.h"

namespace tarvic::unicode {

namespace {

// The versioned name ICU gives a function ("u_isUWhiteSpace_72").
#define TARVIC_ICU_NAME(fn) TARVIC_ICU_QUOTE(fn)
#define TARVIC_ICU_QUOTE(name) #name

constexpr const char* LIBICUUC = "libicuuc.so." U_ICU_VERSION_SHORT;

// ICU's functions this file calls, and the root locale's case map.
struct Icu {
    decltype(&::u_isUWhiteSpace) is_white_space = nullptr;
    decltype(&::u_isUAlphabetic) is_alphabetic = nullptr;
    decltype(&::ucasemap_utf8ToUpper) to_upper = nullptr;
    decltype(&::ucasemap_utf8ToLower) to_lower = nullptr;
    UCaseMap* root_case_map = nullptr;
};

template <class Fn>
void find(void* library, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(required_symbol(library, LIBICUUC, name));
}

// Loads ICU. A program that cannot load it stops, as it would have at start had it been linked
// against it, with the loader's reason.
Icu load_icu() {
    void* library = load_required_library(LIBICUUC);
    Icu icu;
    find(library, TARVIC_ICU_NAME(u_isUWhiteSpace), icu.is_white_space);
    find(library, TARVIC_ICU_NAME(u_isUAlphabetic), icu.is_alphabetic);
    find(library, TARVIC_ICU_NAME(ucasemap_utf8ToUpper), icu.to_upper);
    find(library, TARVIC_ICU_NAME(ucasemap_utf8ToLower), icu.to_lower);
    decltype(&::ucasemap_open) open_case_map = nullptr;
    find(library, TARVIC_ICU_NAME(ucasemap_open), open_case_map);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: the same mapping whatever the user's language settings are.
    icu.root_case_map = open_case_map("", 0, &status);
    if (U_FAILURE(status)) icu.root_case_map = nullptr;
    return icu;
}

// ICU, loaded by the first caller. The case map is only read after that, as ICU allows from any
// thread.
const Icu& icu() {
    static const Icu loaded = load_icu();
    return loaded;
}

bool is_ascii_white_space(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

enum class Case { Upper, Lower };

std::string map_case(std::string_view text, Case target) {
    if (utf8::ascii_prefix(text) == text.size()) {
        std::string result(text);
        const char from = target == Case::Upper ? 'a' : 'A';
        const char to = target == Case::Upper ? 'A' : 'a';
        for (char& c : result) {
            if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
        }
        return result;
    }
    const Icu& lib = icu();
    if (lib.root_case_map == nullptr) return std::string(text);
    const auto map = target == Case::Upper ? lib.to_upper : lib.to_lower;
    const auto length = static_cast<std::int32_t>(text.size());
    // Most texts keep their length; a longer result is measured by the first call.
    std::string result(text.size(), '\0');
    UErrorCode status = U_ZERO_ERROR;
    std::int32_t needed =
        map(lib.root_case_map, result.data(), static_cast<std::int32_t>(result.size()), text.data(),
            length, &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
        result.assign(static_cast<std::size_t>(needed), '\0');
        status = U_ZERO_ERROR;
        needed = map(lib.root_case_map, result.data(), needed, text.data(), length, &status);
    }
    if (U_FAILURE(status)) return std::string(text);
    result.resize(static_cast<std::size_t>(needed));
    return result;
}

}  // namespace

bool is_white_space(char32_t c) {
    if (c < 0x80) return is_ascii_white_space(static_cast<unsigned char>(c));
    return icu().is_white_space(static_cast<UChar32>(c));
}

bool is_alphabetic(char32_t c) {
    if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    return icu().is_alphabetic(static_cast<UChar32>(c));
}

std::string_view trim_start(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t next = pos;
        // An ill-formed byte gives U+FFFD, which is no white space.
        if (!is_white_space(utf8::next(text, next))) break;
        pos = next;
    }
    return text.substr(pos);
}

std::string_view trim_end(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0) {
        const auto last = static_cast<unsigned char>(text[end - 1]);
        if (last < 0x80) {
            if (!is_ascii_white_space(last)) break;
            --end;
            continue;
        }
        // Step back to the lead byte; the sequence counts only when it is well-formed and ends
        // exactly here.
        std::size_t start = end - 1;
        while (start > 0 && end - start < 4 &&
               is_continuation(static_cast<unsigned char>(text[start])))
            --start;
        std::size_t next = start;
        if (!is_white_space(utf8::next(text, next)) || next != end) break;
        end = start;
    }
    return text.substr(0, end);
}

std::string_view trim(std::string_view text) { return trim_end(trim_start(text)); }

std::string to_upper(std::string_view text) { return map_case(text, Case::Upper); }

std::string to_lower(std::string_view text) { return map_case(text, Case::Lower); }

}  // namespace tarvic::unicode
