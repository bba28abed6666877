// The input encoder: keys, characters with modifiers, pastes, wheel turns, cursor moves and mouse
// reports. A pure function of the event and the modes.
#include "term/encode.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

#include "base/json_text.h"
#include "base/utf8.h"

namespace tarvic::term::encode {
namespace {

using namespace input_event;

constexpr std::string_view PASTE_START = "\x1b[200~";
constexpr std::string_view PASTE_END = "\x1b[201~";

// The arrow keys' prefix: SS3 in application cursor mode, else CSI.
std::string_view cursor_form(const ModeFlags& modes) {
    return modes.application_cursor_keys ? "\x1bO" : "\x1b[";
}

void repeat_arrow(std::string& out, const ModeFlags& modes, char final, std::uint64_t times) {
    times = std::min<std::uint64_t>(times, MAX_REPEAT);
    out.reserve(times * 3);
    for (std::uint64_t i = 0; i < times; ++i) {
        out += cursor_form(modes);
        out += final;
    }
}

std::string encode_char(char32_t c, const Modifiers& mods) {
    std::string out;
    if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return out;
    if (mods.ctrl) {
        char32_t lower = c >= 'A' && c <= 'Z' ? c + 0x20 : c;
        if (lower >= 0x40 && lower <= 0x5F) return std::string(1, static_cast<char>(lower - 0x40));
        if (lower >= 0x60 && lower <= 0x7F) return std::string(1, static_cast<char>(lower - 0x60));
        utf8::append(out, c);
        return out;
    }
    if (mods.alt && !mods.meta) out += '\x1b';
    utf8::append(out, c);
    return out;
}

std::string encode_key(const Key& key, const ModeFlags& modes) {
    const Modifiers& mods = key.modifiers;
    auto arrow = [&](char final) { return std::string(cursor_form(modes)) + final; };
    switch (key.name.kind) {
        case KeyKind::ArrowUp:
            return arrow('A');
        case KeyKind::ArrowDown:
            return arrow('B');
        case KeyKind::ArrowRight:
            return arrow('C');
        case KeyKind::ArrowLeft:
            return arrow('D');
        case KeyKind::Home:
            return "\x1bOH";
        case KeyKind::End:
            return "\x1bOF";
        case KeyKind::Insert:
            return "\x1b[2~";
        case KeyKind::Delete:
            return "\x1b[3~";
        case KeyKind::PageUp:
            return "\x1b[5~";
        case KeyKind::PageDown:
            return "\x1b[6~";
        case KeyKind::Enter:
            return "\r";
        case KeyKind::Tab:
            return mods.shift ? "\x1b[Z" : "\t";
        case KeyKind::Backspace:
            return mods.alt ? "\x1b\x7f" : "\x7f";
        case KeyKind::Escape:
            return "\x1b";
        case KeyKind::F1:
            return "\x1bOP";
        case KeyKind::F2:
            return "\x1bOQ";
        case KeyKind::F3:
            return "\x1bOR";
        case KeyKind::F4:
            return "\x1bOS";
        case KeyKind::F5:
            return "\x1b[15~";
        case KeyKind::F6:
            return "\x1b[17~";
        case KeyKind::F7:
            return "\x1b[18~";
        case KeyKind::F8:
            return "\x1b[19~";
        case KeyKind::F9:
            return "\x1b[20~";
        case KeyKind::F10:
            return "\x1b[21~";
        case KeyKind::F11:
            return "\x1b[23~";
        case KeyKind::F12:
            return "\x1b[24~";
        case KeyKind::Char:
            break;
    }
    return encode_char(key.name.ch, mods);
}

// Removes every bracketed-paste marker, also one that forms when another is taken out, so the
// pasted text can never end the paste early and have the rest run as typed commands. One pass:
// a marker is dropped as soon as its last byte lands in the output.
std::string without_paste_markers(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        out += c;
        if (c != '~' || out.size() < PASTE_START.size()) continue;
        std::string_view tail = std::string_view(out).substr(out.size() - PASTE_START.size());
        if (tail == PASTE_START || tail == PASTE_END) out.resize(out.size() - PASTE_START.size());
    }
    return out;
}

std::string encode_paste(const Paste& paste, const ModeFlags& modes) {
    if (!modes.bracketed_paste) return paste.text;
    std::string out(PASTE_START);
    out += without_paste_markers(paste.text);
    out += PASTE_END;
    return out;
}

std::string encode_mouse(const Mouse& e, const ModeFlags& modes) {
    if (!modes.mouse_button && !modes.mouse_motion && !modes.mouse_any) return {};
    bool wheel = e.button == MouseButton::WheelUp || e.button == MouseButton::WheelDown;
    if (wheel && e.action != MouseAction::Press) return {};
    if (e.action == MouseAction::Move && !modes.mouse_motion && !modes.mouse_any) return {};

    static constexpr std::uint32_t BASE[] = {0, 1, 2, 3, 64, 65};
    std::uint32_t base = BASE[static_cast<std::size_t>(e.button)];
    std::uint32_t mods =
        (e.modifiers.shift ? 4 : 0) + (e.modifiers.alt ? 8 : 0) + (e.modifiers.ctrl ? 16 : 0);
    std::uint32_t motion = e.action == MouseAction::Move ? 32 : 0;
    std::string out = "\x1b[";
    if (modes.mouse_sgr) {
        out += '<';
        json::append_uint(out, base + motion + mods);
        out += ';';
        json::append_uint(out, e.col);
        out += ';';
        json::append_uint(out, e.row);
        out += e.action == MouseAction::Release ? 'm' : 'M';
        return out;
    }
    std::uint32_t code = (e.action == MouseAction::Release ? 3 : base) + motion + mods;
    out += 'M';
    out += static_cast<char>(code + 32);
    out += static_cast<char>(std::min<std::uint32_t>(e.col, 223) + 32);
    out += static_cast<char>(std::min<std::uint32_t>(e.row, 223) + 32);
    return out;
}

}  // namespace

std::string encode_input(const InputEvent& event, const ModeFlags& modes) {
    if (const auto* key = std::get_if<Key>(&event)) return encode_key(*key, modes);
    if (const auto* paste = std::get_if<Paste>(&event)) return encode_paste(*paste, modes);
    if (const auto* mouse = std::get_if<Mouse>(&event)) return encode_mouse(*mouse, modes);
    std::string out;
    if (const auto* wheel = std::get_if<Wheel>(&event)) {
        if (wheel->dy != 0 && wheel->lines != 0)
            repeat_arrow(out, modes, wheel->dy < 0 ? 'A' : 'B', wheel->lines);
    } else if (const auto* move = std::get_if<CursorMove>(&event)) {
        if (move->delta_col != 0) {
            std::uint64_t distance = move->delta_col < 0 ? -std::int64_t{move->delta_col}
                                                         : std::int64_t{move->delta_col};
            repeat_arrow(out, modes, move->delta_col < 0 ? 'D' : 'C', distance);
        }
    }
    return out;
}

}  // namespace tarvic::term::encode
