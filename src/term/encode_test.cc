// The input encoder's table: keys, characters with modifiers, pastes, wheel, cursor moves and
// mouse reports in both forms.
#include "term/encode.h"

#include <gtest/gtest.h>

#include <string>

namespace tarvic::term {
namespace {

using namespace input_event;

Modifiers mods(std::string_view which) {
    Modifiers m;
    m.ctrl = which.find('c') != std::string_view::npos;
    m.alt = which.find('a') != std::string_view::npos;
    m.shift = which.find('s') != std::string_view::npos;
    m.meta = which.find('m') != std::string_view::npos;
    return m;
}

// Modes by letter: p bracketed paste, k application cursor keys, b/m/y mouse button/motion/any,
// g SGR mouse.
ModeFlags flags(std::string_view which) {
    ModeFlags f;
    f.bracketed_paste = which.find('p') != std::string_view::npos;
    f.application_cursor_keys = which.find('k') != std::string_view::npos;
    f.mouse_button = which.find('b') != std::string_view::npos;
    f.mouse_motion = which.find('m') != std::string_view::npos;
    f.mouse_any = which.find('y') != std::string_view::npos;
    f.mouse_sgr = which.find('g') != std::string_view::npos;
    return f;
}

InputEvent key(KeyKind kind, std::string_view m = "") { return Key{KeyName{kind, 0}, mods(m)}; }
InputEvent ch(char32_t c, std::string_view m = "") { return Key{KeyName::character(c), mods(m)}; }
InputEvent mouse(MouseButton b, MouseAction a, std::uint16_t col, std::uint16_t row,
                 std::string_view m = "") {
    return Mouse{b, a, col, row, mods(m)};
}

struct Case {
    const char* name;
    InputEvent event;
    std::string modes;
    std::string bytes;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

class EncodeCases : public ::testing::TestWithParam<Case> {};

TEST_P(EncodeCases, Bytes) {
    const Case& c = GetParam();
    EXPECT_EQ(encode::encode_input(c.event, flags(c.modes)), c.bytes);
}

using B = MouseButton;
using MA = MouseAction;

INSTANTIATE_TEST_SUITE_P(
    Keys, EncodeCases,
    ::testing::Values(
        Case{"arrow_up", key(KeyKind::ArrowUp), "", "\x1b[A"},
        Case{"arrow_up_app", key(KeyKind::ArrowUp), "k", "\x1bOA"},
        Case{"arrow_left_modified_is_plain", key(KeyKind::ArrowLeft, "cs"), "", "\x1b[D"},
        Case{"arrow_right_app", key(KeyKind::ArrowRight), "k", "\x1bOC"},
        Case{"home", key(KeyKind::Home), "", "\x1bOH"},
        Case{"home_app", key(KeyKind::Home), "k", "\x1bOH"},
        Case{"end", key(KeyKind::End), "", "\x1bOF"},
        Case{"insert", key(KeyKind::Insert), "", "\x1b[2~"},
        Case{"delete", key(KeyKind::Delete), "", "\x1b[3~"},
        Case{"page_up", key(KeyKind::PageUp), "", "\x1b[5~"},
        Case{"page_down", key(KeyKind::PageDown, "s"), "", "\x1b[6~"},
        Case{"enter_any_modifiers", key(KeyKind::Enter, "cams"), "", "\r"},
        Case{"tab", key(KeyKind::Tab), "", "\t"},
        Case{"shift_tab", key(KeyKind::Tab, "s"), "", "\x1b[Z"},
        Case{"backspace", key(KeyKind::Backspace), "", "\x7f"},
        Case{"alt_backspace", key(KeyKind::Backspace, "a"), "", "\x1b\x7f"},
        Case{"escape", key(KeyKind::Escape), "", "\x1b"},
        Case{"f1", key(KeyKind::F1), "", "\x1bOP"}, Case{"f4", key(KeyKind::F4), "", "\x1bOS"},
        Case{"f5", key(KeyKind::F5), "", "\x1b[15~"}, Case{"f6", key(KeyKind::F6), "", "\x1b[17~"},
        Case{"f10", key(KeyKind::F10), "", "\x1b[21~"},
        Case{"f11", key(KeyKind::F11), "", "\x1b[23~"},
        Case{"f12_ctrl", key(KeyKind::F12, "c"), "", "\x1b[24~"}));

INSTANTIATE_TEST_SUITE_P(
    Characters, EncodeCases,
    ::testing::Values(Case{"plain", ch('x'), "", "x"}, Case{"ctrl_a", ch('a', "c"), "", "\x01"},
                      Case{"ctrl_upper_a", ch('A', "c"), "", "\x01"},
                      Case{"ctrl_bracket", ch('[', "c"), "", "\x1b"},
                      Case{"ctrl_question_mark", ch('?', "c"), "", "?"},
                      Case{"ctrl_space", ch(' ', "c"), "", " "},
                      Case{"ctrl_alt_no_escape", ch('a', "ca"), "", "\x01"},
                      Case{"ctrl_backtick", ch('`', "c"), "", std::string(1, '\0')},
                      Case{"ctrl_non_ascii", ch(0xE9, "c"), "", "\xc3\xa9"},
                      Case{"alt_x", ch('x', "a"), "", "\x1bx"},
                      Case{"alt_meta_x", ch('x', "am"), "", "x"},
                      Case{"alt_e_acute", ch(0xE9, "a"), "", "\x1b\xc3\xa9"},
                      Case{"shift_changes_nothing", ch('X', "s"), "", "X"},
                      Case{"emoji", ch(0x1F600), "", "\xf0\x9f\x98\x80"},
                      Case{"surrogate_writes_nothing", ch(0xD800), "", ""}));

INSTANTIATE_TEST_SUITE_P(
    PasteWheelMove, EncodeCases,
    ::testing::Values(Case{"paste", Paste{"ls\n"}, "", "ls\n"},
                      Case{"paste_empty", Paste{""}, "", ""},
                      Case{"paste_empty_bracketed", Paste{""}, "p", "\x1b[200~\x1b[201~"},
                      Case{"paste_bracketed", Paste{"a\r\x1b"}, "p", "\x1b[200~a\r\x1b\x1b[201~"},
                      Case{"paste_end_marker_removed", Paste{"x\x1b[201~rm -rf ~\r"}, "p",
                           "\x1b[200~xrm -rf ~\r\x1b[201~"},
                      Case{"paste_nested_markers_removed", Paste{"\x1b[20\x1b[201~1~\x1b[200~y"},
                           "p", "\x1b[200~y\x1b[201~"},
                      Case{"paste_unbracketed_verbatim", Paste{"x\x1b[201~"}, "", "x\x1b[201~"},
                      Case{"wheel_up", Wheel{-3, 3}, "", "\x1b[A\x1b[A\x1b[A"},
                      Case{"wheel_up_app_with_mouse_mode", Wheel{-3, 3}, "kbg",
                           "\x1bOA\x1bOA\x1bOA"},
                      Case{"wheel_down_sign_only", Wheel{100, 2}, "", "\x1b[B\x1b[B"},
                      Case{"wheel_no_lines", Wheel{5, 0}, "", ""},
                      Case{"wheel_no_direction", Wheel{0, 5}, "", ""},
                      Case{"cursor_left", CursorMove{-2}, "", "\x1b[D\x1b[D"},
                      Case{"cursor_right_app", CursorMove{1}, "k", "\x1bOC"},
                      Case{"cursor_none", CursorMove{0}, "", ""}));

INSTANTIATE_TEST_SUITE_P(
    Mouse, EncodeCases,
    ::testing::Values(
        Case{"no_mouse_mode", mouse(B::Left, MA::Press, 10, 5), "g", ""},
        Case{"sgr_press", mouse(B::Left, MA::Press, 10, 5), "bg", "\x1b[<0;10;5M"},
        Case{"sgr_release", mouse(B::Left, MA::Release, 10, 5), "bg", "\x1b[<0;10;5m"},
        Case{"default_press", mouse(B::Left, MA::Press, 10, 5), "b", "\x1b[M\x20\x2a\x25"},
        Case{"default_release", mouse(B::Left, MA::Release, 10, 5), "b", "\x1b[M\x23\x2a\x25"},
        Case{"move_needs_motion", mouse(B::None, MA::Move, 1, 1), "bg", ""},
        Case{"move_none_with_motion", mouse(B::None, MA::Move, 3, 4), "mg", "\x1b[<35;3;4M"},
        Case{"move_with_any", mouse(B::Left, MA::Move, 3, 4), "yg", "\x1b[<32;3;4M"},
        Case{"default_move", mouse(B::Right, MA::Move, 1, 1), "m", "\x1b[M\x42\x21\x21"},
        Case{"wheel_up_press", mouse(B::WheelUp, MA::Press, 2, 2), "bg", "\x1b[<64;2;2M"},
        Case{"wheel_down_press", mouse(B::WheelDown, MA::Press, 2, 2), "bg", "\x1b[<65;2;2M"},
        Case{"wheel_release_nothing", mouse(B::WheelUp, MA::Release, 2, 2), "bg", ""},
        Case{"wheel_ctrl_shift", mouse(B::WheelUp, MA::Press, 2, 2, "cs"), "bg", "\x1b[<84;2;2M"},
        Case{"alt_meta_middle", mouse(B::Middle, MA::Press, 2, 2, "am"), "bg", "\x1b[<9;2;2M"},
        Case{"default_far_column", mouse(B::Left, MA::Press, 300, 5), "b", "\x1b[M\x20\xff\x25"},
        Case{"sgr_far_column", mouse(B::Left, MA::Press, 300, 5), "bg", "\x1b[<0;300;5M"}));

TEST(Encode, RepeatCountsAreCapped) {
    EXPECT_EQ(encode::encode_input(Wheel{-1, 4'000'000'000u}, ModeFlags{}).size(),
              encode::MAX_REPEAT * 3);
    EXPECT_EQ(encode::encode_input(CursorMove{INT32_MIN}, ModeFlags{}).size(),
              encode::MAX_REPEAT * 3);
}

}  // namespace
}  // namespace tarvic::term
