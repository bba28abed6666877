// The forms of the detach key, found in the bytes a terminal sends.
#include "cli/sessions/detach_key.h"

#include <algorithm>
#include <array>
#include <optional>

namespace tarvic::cli::sessions {
namespace {

constexpr char ESC = 0x1b;
// What Ctrl-\ gives on a raw terminal without a keyboard protocol.
constexpr char DETACH_BYTE = 0x1c;
constexpr std::string_view CSI = "\x1b[";
// The key's code in the sequences: the code point of the backslash.
constexpr std::uint32_t BACKSLASH = 92;
// modifyOtherKeys' sequences start with this number.
constexpr std::uint32_t OTHER_KEY = 27;
// Modifiers are sent as one more than a mask of these.
constexpr std::uint32_t CTRL = 4;
constexpr std::uint32_t CAPS_LOCK = 64;
constexpr std::uint32_t NUM_LOCK = 128;
// Parameters beyond this length are no detach key still arriving.
constexpr std::size_t LONGEST_PARAMETERS = 48;

bool digit(char c) { return c >= '0' && c <= '9'; }

// The value of TEXT, decimal digits only; none for anything else, or for more digits than a key
// or a modifier ever has.
std::optional<std::uint32_t> number(std::string_view text) {
    if (text.empty() || text.size() > 9 || !std::all_of(text.begin(), text.end(), digit)) {
        return std::nullopt;
    }
    std::uint32_t value = 0;
    for (const char c : text) value = value * 10 + static_cast<std::uint32_t>(c - '0');
    return value;
}

// An optional number: absent (empty) or digits.
bool empty_or_number(std::string_view text) { return text.empty() || number(text).has_value(); }

// The pieces of a parameter string between its separators, at most three; none (count 0) when
// there are more.
struct Pieces {
    std::array<std::string_view, 3> at{};
    std::size_t count = 0;
};

Pieces split(std::string_view text, char separator) {
    Pieces out;
    for (;;) {
        if (out.count == out.at.size()) return {};
        const std::size_t end = text.find(separator);
        out.at[out.count++] = text.substr(0, end);
        if (end == std::string_view::npos) return out;
        text.remove_prefix(end + 1);
    }
}

// Ctrl, with Caps Lock or Num Lock at most: Shift, Alt or any other modifier makes another key.
bool ctrl_alone(std::string_view text) {
    const std::optional<std::uint32_t> value = number(text);
    if (!value || *value == 0) return false;
    const std::uint32_t mask = *value - 1;
    return (mask & CTRL) != 0 && (mask & ~(CTRL | CAPS_LOCK | NUM_LOCK)) == 0;
}

// The kitty keyboard protocol: "92[:shifted[:base]];modifiers[:event][;text]". Pressed (event 1,
// the default) or repeated (2); a release (3) is no key stroke.
bool kitty_form(std::string_view parameters) {
    const Pieces fields = split(parameters, ';');
    if (fields.count < 2) return false;
    const Pieces key = split(fields.at[0], ':');
    if (key.count == 0 || number(key.at[0]) != BACKSLASH) return false;
    for (std::size_t i = 1; i < key.count; ++i) {
        if (!empty_or_number(key.at[i])) return false;
    }
    const Pieces modifiers = split(fields.at[1], ':');
    if (modifiers.count == 0 || modifiers.count > 2 || !ctrl_alone(modifiers.at[0])) return false;
    if (modifiers.count == 2 && !modifiers.at[1].empty()) {
        const std::optional<std::uint32_t> event = number(modifiers.at[1]);
        if (event != 1U && event != 2U) return false;
    }
    // The text the key makes, as code points.
    const std::string_view text = fields.count == 3 ? fields.at[2] : std::string_view();
    return std::all_of(text.begin(), text.end(), [](char c) { return digit(c) || c == ':'; });
}

// xterm's modifyOtherKeys: "27;modifiers;92".
bool other_keys_form(std::string_view parameters) {
    const Pieces fields = split(parameters, ';');
    return fields.count == 3 && number(fields.at[0]) == OTHER_KEY && ctrl_alone(fields.at[1]) &&
           number(fields.at[2]) == BACKSLASH;
}

// Whether the control sequence whose parameters start at CHUNK[AT], after its CSI, is the detach
// key: its parameter bytes, then its final byte at once.
bool detach_sequence(std::string_view chunk, std::size_t at) {
    std::size_t end = at;
    while (end < chunk.size() && chunk[end] >= 0x30 && chunk[end] <= 0x3f) ++end;
    if (end == chunk.size()) return false;
    const std::string_view parameters = chunk.substr(at, end - at);
    if (chunk[end] == 'u') return kitty_form(parameters);
    if (chunk[end] == '~') return other_keys_form(parameters);
    return false;
}

}  // namespace

bool holds_detach_key(std::string_view chunk) {
    if (chunk.find(DETACH_BYTE) != std::string_view::npos) return true;
    for (std::size_t at = chunk.find(CSI); at != std::string_view::npos;
         at = chunk.find(CSI, at + 1)) {
        if (detach_sequence(chunk, at + CSI.size())) return true;
    }
    return false;
}

ChunkEnd chunk_end(std::string_view chunk) {
    const std::size_t last = chunk.rfind(ESC);
    if (last == std::string_view::npos) return ChunkEnd::Settled;
    const std::string_view tail = chunk.substr(last + 1);
    if (tail.empty() || tail == "[") return ChunkEnd::Escape;
    if (tail.front() != '[' || tail.size() - 1 > LONGEST_PARAMETERS) return ChunkEnd::Settled;
    const bool parameters = std::all_of(tail.begin() + 1, tail.end(),
                                        [](char c) { return digit(c) || c == ';' || c == ':'; });
    return parameters ? ChunkEnd::Unfinished : ChunkEnd::Settled;
}

}  // namespace tarvic::cli::sessions
