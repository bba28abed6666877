// The JSON wire form of input events, its strict reader, and the debug renderings.
#include "term/input.h"

#include <fmt/core.h>

#include "base/json.h"
#include "base/utf8.h"

namespace tarvic::term {
namespace {

using namespace input_event;

bool is_scalar_value(char32_t c) { return c <= 0x10FFFF && (c < 0xD800 || c > 0xDFFF); }

// The character of a `Char` key: a text of exactly one Unicode scalar value.
rec::R<char32_t> read_char(const Value& value) {
    std::string text = TRY(rec::read_string(value));
    std::optional<char32_t> c = utf8::single(text);
    if (!c) return err(rec::invalid_value(value, "a character"));
    return *c;
}

rec::R<Modifiers> read_modifiers_or_none(const rec::MapReader& m) {
    return TRY(m.optional("modifiers", read_modifiers)).value_or(Modifiers{});
}

struct JsonWriter {
    std::string operator()(const Key& e) const {
        return json::ObjectWriter()
            .text("type", "Key")
            .raw("name", to_json(e.name))
            .raw("modifiers", to_json(e.modifiers))
            .finish();
    }
    std::string operator()(const Paste& e) const {
        return json::ObjectWriter().text("type", "Paste").text("text", e.text).finish();
    }
    std::string operator()(const Wheel& e) const {
        return json::ObjectWriter()
            .text("type", "Wheel")
            .integer("dy", e.dy)
            .unsigned_integer("lines", e.lines)
            .finish();
    }
    std::string operator()(const CursorMove& e) const {
        return json::ObjectWriter()
            .text("type", "CursorMove")
            .integer("delta_col", e.delta_col)
            .finish();
    }
    std::string operator()(const Mouse& e) const {
        return json::ObjectWriter()
            .text("type", "Mouse")
            .text("button", MOUSE_BUTTON_NAMES[static_cast<std::size_t>(e.button)])
            .text("action", MOUSE_ACTION_NAMES[static_cast<std::size_t>(e.action)])
            .unsigned_integer("col", e.col)
            .unsigned_integer("row", e.row)
            .raw("modifiers", to_json(e.modifiers))
            .finish();
    }
};

std::string debug_bool(bool value) { return value ? "true" : "false"; }

struct DebugWriter {
    std::string operator()(const Key& e) const {
        return "Key { name: " + debug_string(e.name) + ", modifiers: " + debug_string(e.modifiers) +
               " }";
    }
    std::string operator()(const Paste& e) const {
        return fmt::format("Paste {{ text: <{} bytes> }}", e.text.size());
    }
    std::string operator()(const Wheel& e) const {
        return fmt::format("Wheel {{ dy: {}, lines: {} }}", e.dy, e.lines);
    }
    std::string operator()(const CursorMove& e) const {
        return fmt::format("CursorMove {{ delta_col: {} }}", e.delta_col);
    }
    std::string operator()(const Mouse& e) const {
        return fmt::format("Mouse {{ button: {}, action: {}, col: {}, row: {}, modifiers: {} }}",
                           debug_string(e.button), debug_string(e.action), e.col, e.row,
                           debug_string(e.modifiers));
    }
};

}  // namespace

std::string to_json(const InputEvent& event) { return std::visit(JsonWriter{}, event); }

std::string to_json(const KeyName& name) {
    json::ObjectWriter w;
    w.text("type", KEY_KIND_NAMES[static_cast<std::size_t>(name.kind)]);
    if (name.kind == KeyKind::Char) {
        std::string text;
        if (is_scalar_value(name.ch)) utf8::append(text, name.ch);
        w.text("value", text);
    }
    return w.finish();
}

std::string to_json(const Modifiers& m) {
    return json::ObjectWriter()
        .boolean("ctrl", m.ctrl)
        .boolean("alt", m.alt)
        .boolean("shift", m.shift)
        .boolean("meta", m.meta)
        .finish();
}

rec::R<Modifiers> read_modifiers(const Value& value) {
    rec::MapReader m = TRY(rec::MapReader::open(value, "struct Modifiers"));
    Modifiers out;
    out.ctrl = TRY(m.optional("ctrl", rec::read_bool)).value_or(false);
    out.alt = TRY(m.optional("alt", rec::read_bool)).value_or(false);
    out.shift = TRY(m.optional("shift", rec::read_bool)).value_or(false);
    out.meta = TRY(m.optional("meta", rec::read_bool)).value_or(false);
    return out;
}

rec::R<KeyName> read_key_name(const Value& value) {
    rec::MapReader m = TRY(rec::MapReader::open(value, "internally tagged enum KeyName"));
    auto kind = TRY(m.tag_enum<KeyKind>("type", KEY_KIND_NAMES));
    if (kind != KeyKind::Char) return KeyName{kind, 0};
    return KeyName::character(TRY(m.required("value", read_char)));
}

rec::R<InputEvent> read_input_event(const Value& value) {
    rec::MapReader m = TRY(rec::MapReader::open(value, "internally tagged enum InputEvent"));
    switch (TRY(m.tag_index("type", INPUT_EVENT_NAMES))) {
        case 0: {
            Key key;
            key.name = TRY(m.required("name", read_key_name));
            key.modifiers = TRY(read_modifiers_or_none(m));
            return InputEvent{key};
        }
        case 1:
            return InputEvent{Paste{TRY(m.required("text", rec::read_string))}};
        case 2: {
            Wheel wheel;
            wheel.dy = TRY(m.required("dy", rec::read_i32));
            wheel.lines = TRY(m.required("lines", rec::read_u32));
            return InputEvent{wheel};
        }
        case 3:
            return InputEvent{CursorMove{TRY(m.required("delta_col", rec::read_i32))}};
        default: {
            Mouse mouse;
            mouse.button =
                TRY(m.required("button", rec::enum_reader<MouseButton>(MOUSE_BUTTON_NAMES)));
            mouse.action =
                TRY(m.required("action", rec::enum_reader<MouseAction>(MOUSE_ACTION_NAMES)));
            mouse.col = TRY(m.required("col", rec::read_u16));
            mouse.row = TRY(m.required("row", rec::read_u16));
            mouse.modifiers = TRY(read_modifiers_or_none(m));
            return InputEvent{mouse};
        }
    }
}

std::string debug_string(const InputEvent& event) { return std::visit(DebugWriter{}, event); }

std::string debug_string(const KeyName& name) {
    if (name.kind != KeyKind::Char)
        return std::string(KEY_KIND_NAMES[static_cast<std::size_t>(name.kind)]);
    if (!is_scalar_value(name.ch))
        return fmt::format("Char(U+{:04X})", static_cast<std::uint32_t>(name.ch));
    std::string text;
    utf8::append(text, name.ch);
    if (name.ch == '\'' || name.ch == '\\') return "Char('\\" + text + "')";
    if (name.ch < 0x20 || name.ch == 0x7F) {
        return fmt::format("Char('\\u{{{:x}}}')", static_cast<std::uint32_t>(name.ch));
    }
    return "Char('" + text + "')";
}

std::string debug_string(const Modifiers& m) {
    return "Modifiers { ctrl: " + debug_bool(m.ctrl) + ", alt: " + debug_bool(m.alt) +
           ", shift: " + debug_bool(m.shift) + ", meta: " + debug_bool(m.meta) + " }";
}

std::string_view debug_string(MouseButton button) {
    return MOUSE_BUTTON_NAMES[static_cast<std::size_t>(button)];
}

std::string_view debug_string(MouseAction action) {
    return MOUSE_ACTION_NAMES[static_cast<std::size_t>(action)];
}

}  // namespace tarvic::term
