// SGR codes, their flags, and the two forms of extended colours.
#include "term/state/sgr.h"

#include <algorithm>
#include <array>
#include <string>

#include "base/log.h"

namespace tarvic::term::sgr {
namespace {

// An absent component counts as 0 and a large one is cut before narrowing, so 300 becomes 255 and
// not 44.
std::uint8_t clamp(std::optional<std::uint16_t> v) {
    return static_cast<std::uint8_t>(std::min<std::uint16_t>(v.value_or(0), 255));
}

// A position past the end reads the same as an empty one, so callers need no length checks.
std::optional<std::uint16_t> at(std::span<const CsiParam> subs, std::size_t i) {
    return i < subs.size() ? subs[i].value : std::nullopt;
}

void trace_code(std::string_view message, std::uint16_t code) {
    log::trace("tarvic_term::sgr", "{} code={}", message, code);
}

// Codes that set or clear flags; 0 for codes that are not flag codes.
AttrFlags flag_set_by(std::uint16_t code) {
    // Relies on no flag having the value 0, as simple() takes 0 to mean that the code belongs
    // elsewhere.
    switch (code) {
        case 1:
            return attr_flag::BOLD;
        case 2:
            return attr_flag::DIM;
        case 3:
            return attr_flag::ITALIC;
        case 5:
        case 6:
            return attr_flag::BLINK;
        case 7:
            return attr_flag::INVERSE;
        case 8:
            return attr_flag::HIDDEN;
        case 9:
            return attr_flag::STRIKETHROUGH;
        default:
            return 0;
    }
}

AttrFlags flag_cleared_by(std::uint16_t code) {
    switch (code) {
        case 22:
            // Bold and dim share one code for switching off, so both bits go together.
            return attr_flag::BOLD | attr_flag::DIM;
        case 23:
            return attr_flag::ITALIC;
        case 25:
            return attr_flag::BLINK;
        case 27:
            return attr_flag::INVERSE;
        case 28:
            return attr_flag::HIDDEN;
        case 29:
            return attr_flag::STRIKETHROUGH;
        default:
            return 0;
    }
}

// Points into `pen` itself, so writing through the result changes the pen; nullptr marks a code
// that takes no extended colour.
Color* extended_target(Attrs& pen, std::uint16_t code) {
    switch (code) {
        case 38:
            return &pen.fg;
        case 48:
            return &pen.bg;
        case 58:
            return &pen.underline_color;
        default:
            return nullptr;
    }
}

// A plain 4 means a single underline, while 4:n picks the style by number. The cast needs the
// enumerators of UnderlineStyle to match 0 to 5; 4:6 and above leave the style alone.
void underline(Attrs& pen, const CsiGroup& group) {
    if (group.size() < 2 || !group[1].value) {
        pen.underline = UnderlineStyle::Single;
    } else if (*group[1].value < 6) {
        pen.underline = static_cast<UnderlineStyle>(*group[1].value);
    }
}

// Handles one code that needs no following groups.
void simple(Attrs& pen, std::uint16_t code, const CsiGroup& group) {
    // The flag lookups come first and yield 0 for every code handled further down, so the order of
    // these branches does not change the result.
    if (AttrFlags f = flag_set_by(code)) {
        pen.flags |= f;
    } else if (AttrFlags c = flag_cleared_by(code)) {
        pen.flags &= static_cast<AttrFlags>(~c);
    } else if (code == 4) {
        underline(pen, group);
    } else if (code == 21) {
        pen.underline = UnderlineStyle::Double;
    } else if (code == 24) {
        pen.underline = UnderlineStyle::None;
    } else if (code >= 30 && code <= 37) {
        // The eight basic colours are palette entries 0 to 7, so 31 gives 1; the bright ones below
        // follow at 8 to 15, so 91 gives 9.
        pen.fg = Color::indexed(static_cast<std::uint8_t>(code - 30));
    } else if (code == 39) {
        pen.fg = Color();
    } else if (code >= 40 && code <= 47) {
        pen.bg = Color::indexed(static_cast<std::uint8_t>(code - 40));
    } else if (code == 49) {
        pen.bg = Color();
    } else if (code == 59) {
        pen.underline_color = Color();
    } else if (code >= 90 && code <= 97) {
        pen.fg = Color::indexed(static_cast<std::uint8_t>(code - 90 + 8));
    } else if (code >= 100 && code <= 107) {
        pen.bg = Color::indexed(static_cast<std::uint8_t>(code - 100 + 8));
    } else {
        trace_code("unknown SGR code", code);
    }
}

}  // namespace

// `rest` starts after the group holding 38, 48 or 58. Returns the colour, if any, and how many
// entries the caller must skip. For "38;5;196;1" the rest is 5, 196, 1: the result is palette
// entry 196 with 2 entries used, and the 1 is then read as bold.
std::pair<std::optional<Color>, std::size_t> parse_extended_color_semi(
    std::span<const CsiParam> rest) {
    // The leading values of the next four groups at most, and where each group ends.
    constexpr std::size_t MAX_GROUPS = 4;
    std::array<std::optional<std::uint16_t>, MAX_GROUPS> leads{};
    // ends[n] is the number of entries covered by the first n groups, with ends[0] staying 0.
    // Groups and entries differ when a group has colon subparameters.
    std::array<std::size_t, MAX_GROUPS + 1> ends{};
    std::size_t count = 0;
    for (std::size_t k = 0; count < MAX_GROUPS && k < rest.size(); ++count) {
        leads[count] = rest[k].value;
        k = group_end(rest, k);
        ends[count + 1] = k;
    }
    auto lead = [&](std::size_t i) { return i < count ? leads[i] : std::nullopt; };
    // Limited to the groups found: for "38;5" at the end of the list, used(2) gives 1, so the
    // caller does not step past the entries.
    auto used = [&](std::size_t groups) { return ends[std::min(groups, count)]; };
    std::optional<std::uint16_t> kind = lead(0);
    // Nothing is consumed here, so apply() reads the empty group next as a code of its own.
    if (!kind) return {std::nullopt, 0};
    if (*kind == 5) return {Color::indexed(clamp(lead(1))), used(2)};
    if (*kind == 2) {
        return {Color::rgb(clamp(lead(1)), clamp(lead(2)), clamp(lead(3))), used(4)};
    }
    trace_code("unknown SGR semicolon-extended-color form", *kind);
    // Only the kind is skipped; the values after it are read as ordinary codes.
    return {std::nullopt, used(1)};
}

// `subs` begins after the code itself. 38:2:10:20:30 leaves four entries, with red at index 1;
// 38:2::10:20:30 leaves five, with red at index 2. Missing components become 0.
std::optional<Color> parse_extended_color_colon(std::span<const CsiParam> subs) {
    std::optional<std::uint16_t> kind = at(subs, 0);
    if (!kind) return std::nullopt;
    if (*kind == 5) return Color::indexed(clamp(at(subs, 1)));
    if (*kind == 2) {
        // With a colour-space id the components start one later: 38:2:<id>:r:g:b.
        std::size_t first = subs.size() >= 5 ? 2 : 1;
        return Color::rgb(clamp(at(subs, first)), clamp(at(subs, first + 1)),
                          clamp(at(subs, first + 2)));
    }
    trace_code("unknown SGR colon-extended-color form", *kind);
    return std::nullopt;
}

// Works through the groups from left to right, so later codes override earlier ones: "1;0;31" ends
// with red text and no bold.
void apply(Attrs& pen, const CsiParams& params) {
    const std::span<const CsiParam> entries = params.entries();
    for (std::size_t k = 0; k < entries.size();) {
        const std::size_t end = group_end(entries, k);
        const CsiGroup group = entries.subspan(k, end - k);
        // Moved on before the code is looked at, so the reset branch can continue at once and the
        // semicolon form starts reading at the next group.
        k = end;
        std::optional<std::uint16_t> code = group[0].value;
        if (!code || *code == 0) {
            pen = Attrs{};
            continue;
        }
        Color* target = extended_target(pen, *code);
        // The group's own size tells the two forms apart: with colons the colour lies inside this
        // group, with semicolons in the groups after it.
        if (target == nullptr) {
            simple(pen, *code, group);
        } else if (group.size() > 1) {
            // A colour that cannot be read leaves the old one in place.
            if (auto color = parse_extended_color_colon(group.subspan(1))) *target = *color;
        } else {
            auto [color, used] = parse_extended_color_semi(entries.subspan(k));
            if (color) *target = *color;
            // Added even when no colour came back, so that the number of an unknown form is not
            // taken for an SGR code.
            k += used;
        }
    }
}

}  // namespace tarvic::term::sgr
