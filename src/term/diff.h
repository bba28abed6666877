// Grid diffs, snapshots and scrollback ranges as remote viewers receive them, and their JSON.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "term/cell.h"

namespace tarvic::term {

struct CellAttrs {
    Color fg;
    Color bg;
    std::uint16_t flags = 0;
    UnderlineStyle underline = UnderlineStyle::None;
    Color underline_color;
    // Index into the message's `hyperlinks`; 0 for none.
    std::uint16_t hyperlink_id = 0;
    friend bool operator==(const CellAttrs&, const CellAttrs&) = default;
};

// A run of cells with equal attributes: their texts and widths (2 for a wide character, whose
// continuation cell is not sent).
struct CellDelta {
    std::string text;
    std::vector<std::uint8_t> widths;
    CellAttrs attrs;
    friend bool operator==(const CellDelta&, const CellDelta&) = default;
};

struct RowDelta {
    // Screen row; 0 for history lines.
    std::uint16_t row = 0;
    std::vector<CellDelta> cells;
    bool wrapped = false;
    friend bool operator==(const RowDelta&, const RowDelta&) = default;
};

enum class WireCursorShape : std::uint8_t {
    Block,
    Underline,
    Bar,
    BlinkingBlock,
    BlinkingUnderline,
    BlinkingBar,
};

struct CursorState {
    std::uint16_t col = 0;
    std::uint16_t row = 0;
    bool visible = true;
    WireCursorShape shape = WireCursorShape::Block;
    friend bool operator==(const CursorState&, const CursorState&) = default;
};

// The modes a viewer needs, and what the input encoder reads.
struct ModeFlags {
    bool bracketed_paste = false;
    bool alt_screen = false;
    bool mouse_button = false;
    bool mouse_motion = false;
    bool mouse_any = false;
    bool mouse_sgr = false;
    bool focus_reporting = false;
    bool application_cursor_keys = false;
    friend bool operator==(const ModeFlags&, const ModeFlags&) = default;
};

struct GridDiff {
    std::uint16_t cols = 0;
    std::uint16_t rows = 0;
    std::vector<RowDelta> row_deltas;
    std::vector<RowDelta> scrollback_appended;
    std::uint64_t first_appended_stable_idx = 0;
    std::uint64_t scrollback_total = 0;
    std::uint64_t viewport_first_stable_idx = 0;
    CursorState cursor;
    ModeFlags modes;
    std::uint32_t seqno = 0;
    bool is_snapshot = false;
    bool scrollback_cleared = false;
    std::vector<std::string> hyperlinks;
};

struct ScrollbackRange {
    std::vector<RowDelta> rows;
    std::vector<std::string> hyperlinks;
};

// Compact JSON with every object's keys in ascending byte order, the form the daemon's messages
// carry; texts are escaped as the daemon's JSON writer escapes them. Appended to `out`.
void write_json(std::string& out, const GridDiff& diff);
void write_json(std::string& out, const ScrollbackRange& range);
void write_json(std::string& out, const RowDelta& row);

template <class T>
std::string to_json(const T& value) {
    std::string out;
    write_json(out, value);
    return out;
}

}  // namespace tarvic::term
