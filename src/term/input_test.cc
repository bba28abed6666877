// The wire form of input events: writer, strict reader and the debug rendering.
#include "term/input.h"

#include <gtest/gtest.h>

#include <string>

#include "base/record.h"

namespace tarvic::term {
namespace {

using namespace input_event;

// "ok: <json written back>" or the reader's message.
std::string read_back(std::string_view text) {
    // The outcome is folded into one string, so a test table can hold successes and refusals side
    // by side. Writing the event back also makes the values the reader filled in for absent keys
    // visible.
    auto event = rec::read_json(text, read_input_event);
    if (!event.ok()) return event.error().text();
    return "ok: " + to_json(*event);
}

// Exact string comparison pins the order of the keys as well as their values, so reordering fields
// in the writer fails here.
TEST(InputEvent, WriterPutsTheTypeFirstAndEveryField) {
    Modifiers ctrl;
    ctrl.ctrl = true;
    EXPECT_EQ(to_json(InputEvent{Key{KeyName::character(0xE9), ctrl}}),
              R"({"type":"Key","name":{"type":"Char","value":"é"},)"
              R"("modifiers":{"ctrl":true,"alt":false,"shift":false,"meta":false}})");
    // A named key is written without `value`; its `ch` of 0 must not reach the wire.
    EXPECT_EQ(to_json(InputEvent{Key{KeyName{KeyKind::F5, 0}, {}}}),
              R"({"type":"Key","name":{"type":"F5"},)"
              R"("modifiers":{"ctrl":false,"alt":false,"shift":false,"meta":false}})");
    // The quote and the newline inside the text must come out escaped, otherwise the result would
    // not be valid JSON.
    EXPECT_EQ(to_json(InputEvent{Paste{"a\"\n"}}), R"({"type":"Paste","text":"a\"\n"})");
    EXPECT_EQ(to_json(InputEvent{Wheel{-3, 2}}), R"({"type":"Wheel","dy":-3,"lines":2})");
    EXPECT_EQ(to_json(InputEvent{CursorMove{-7}}), R"({"type":"CursorMove","delta_col":-7})");
    // Column 300 does not fit in one byte, which shows that the coordinates are written at their
    // full 16-bit width.
    EXPECT_EQ(to_json(InputEvent{Mouse{MouseButton::WheelDown, MouseAction::Move, 300, 2, {}}}),
              R"({"type":"Mouse","button":"WheelDown","action":"Move","col":300,"row":2,)"
              R"("modifiers":{"ctrl":false,"alt":false,"shift":false,"meta":false}})");
}

// One row of the reader table: the input text and the exact string `read_back` must return for it,
// either "ok: " with the rewritten JSON or the full error message.
struct ReadCase {
    const char* name;
    std::string json;
    std::string result;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// `ReadCase`. With it a failing case is printed by its name instead of as raw bytes.
void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }

class InputReadCases : public ::testing::TestWithParam<ReadCase> {};

TEST_P(InputReadCases, ReadsOrRefuses) { EXPECT_EQ(read_back(GetParam().json), GetParam().result); }

// What the writer prints when no modifier is set, and so what is expected for input without
// `modifiers`. It is a std::string so that the raw literals around it can be joined with '+'.
const std::string NO_MODS = R"("modifiers":{"ctrl":false,"alt":false,"shift":false,"meta":false})";

// Columns in the messages count from 1. A bad value is reported where the value starts, a repeated
// key at its second occurrence (column 28), and a missing key at the '{' of the object that lacks
// it: column 22 for the inner `name` object, column 1 for the outer one. The number cases sit just
// outside their types: 65536 is one past u16, -1 one below u32, and 2147483648 one past i32.
INSTANTIATE_TEST_SUITE_P(
    InputEvent, InputReadCases,
    ::testing::Values(
        ReadCase{"key_without_modifiers", R"({"name":{"type":"Tab"},"type":"Key"})",
                 R"(ok: {"type":"Key","name":{"type":"Tab"},)" + NO_MODS + "}"},
        ReadCase{
            "modifiers_with_only_ctrl",
            R"({"type":"Key","name":{"value":"a","type":"Char"},"modifiers":{"ctrl":true},"x":1})",
            R"(ok: {"type":"Key","name":{"type":"Char","value":"a"},)"
            R"("modifiers":{"ctrl":true,"alt":false,"shift":false,"meta":false}})"},
        ReadCase{"mouse_without_modifiers",
                 R"({"type":"Mouse","button":"Left","action":"Press","col":10,"row":5})",
                 R"(ok: {"type":"Mouse","button":"Left","action":"Press","col":10,"row":5,)" +
                     NO_MODS + "}"},
        ReadCase{"char_without_value", R"({"type":"Key","name":{"type":"Char"}})",
                 "missing field `value` at line 1 column 22"},
        ReadCase{"char_of_two_characters", R"({"type":"Key","name":{"type":"Char","value":"ab"}})",
                 "invalid value: string \"ab\", expected a character at line 1 column 45"},
        ReadCase{"unknown_variant", R"({"type":"Scroll"})",
                 "unknown variant `Scroll`, expected one of `Key`, `Paste`, `Wheel`, "
                 "`CursorMove`, `Mouse` at line 1 column 9"},
        ReadCase{"names_are_case_sensitive",
                 R"({"type":"Mouse","button":"left","action":"Press","col":1,"row":1})",
                 "unknown variant `left`, expected one of `Left`, `Middle`, `Right`, `None`, "
                 "`WheelUp`, `WheelDown` at line 1 column 26"},
        ReadCase{"missing_required", R"({"type":"Wheel","dy":1})",
                 "missing field `lines` at line 1 column 1"},
        ReadCase{"repeated_key", R"({"type":"Paste","text":"a","text":"b"})",
                 "duplicate field `text` at line 1 column 28"},
        ReadCase{"number_out_of_range",
                 R"({"type":"Mouse","button":"Left","action":"Press","col":65536,"row":1})",
                 "invalid value: integer `65536`, expected u16 at line 1 column 56"},
        ReadCase{"negative_lines", R"({"type":"Wheel","dy":1,"lines":-1})",
                 "invalid value: integer `-1`, expected u32 at line 1 column 32"},
        ReadCase{"delta_beyond_i32", R"({"type":"CursorMove","delta_col":2147483648})",
                 "invalid value: integer `2147483648`, expected i32 at line 1 column 34"},
        ReadCase{"not_an_object", R"("Key")",
                 "invalid type: string \"Key\", expected internally tagged enum InputEvent at "
                 "line 1 column 1"}));

TEST(InputEvent, DebugRendering) {
    Modifiers ctrl;
    ctrl.ctrl = true;
    EXPECT_EQ(debug_string(InputEvent{Key{KeyName::character('a'), ctrl}}),
              "Key { name: Char('a'), modifiers: Modifiers { ctrl: true, alt: false, shift: false, "
              "meta: false } }");
    // The first 20 characters end at the comma after `ArrowUp`, so the modifiers are left out of
    // this check.
    EXPECT_EQ(debug_string(InputEvent{Key{KeyName{KeyKind::ArrowUp, 0}, {}}}).substr(0, 20),
              "Key { name: ArrowUp,");
    // A control character is shown as its hexadecimal code in braces, so the diagnostic line stays
    // printable.
    EXPECT_EQ(debug_string(KeyName::character('\x1b')), "Char('\\u{1b}')");
    // The seven characters of the text are reported only as a count; the text itself must not show
    // up.
    EXPECT_EQ(debug_string(InputEvent{Paste{"hunter2"}}), "Paste { text: <7 bytes> }");
    EXPECT_EQ(debug_string(InputEvent{Wheel{-3, 3}}), "Wheel { dy: -3, lines: 3 }");
    EXPECT_EQ(debug_string(InputEvent{CursorMove{4}}), "CursorMove { delta_col: 4 }");
    EXPECT_EQ(debug_string(InputEvent{Mouse{MouseButton::Right, MouseAction::Release, 1, 2, {}}}),
              "Mouse { button: Right, action: Release, col: 1, row: 2, modifiers: Modifiers { "
              "ctrl: false, alt: false, shift: false, meta: false } }");
}

}  // namespace
}  // namespace tarvic::term
