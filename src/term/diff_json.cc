// The JSON of grid diffs and scrollback ranges, written straight into a string: one diff per chunk
// of program output makes this a hot path, so no intermediate document is built.
#include <charconv>
#include <string_view>

#include "term/diff.h"
#include "term/json_text.h"

namespace tarvic::term {
namespace {

constexpr std::string_view UNDERLINE_NAMES[] = {"none",  "single", "double",
                                                "curly", "dotted", "dashed"};
constexpr std::string_view SHAPE_NAMES[] = {"block",         "underline",         "bar",
                                            "blinkingBlock", "blinkingUnderline", "blinkingBar"};

void write_color(std::string& out, Color color) {
    switch (color.kind()) {
        case Color::Kind::Default:
            out += "\"default\"";
            return;
        case Color::Kind::Indexed:
            out += "{\"palette\":{\"idx\":";
            json_text::number(out, color.index());
            out += "}}";
            return;
        case Color::Kind::Rgb:
            break;
    }
    out += "{\"rgb\":{\"a\":255,\"b\":";
    json_text::number(out, color.b());
    out += ",\"g\":";
    json_text::number(out, color.g());
    out += ",\"r\":";
    json_text::number(out, color.r());
    out += "}}";
}

void write_attrs(std::string& out, const CellAttrs& attrs) {
    out += "{\"bg\":";
    write_color(out, attrs.bg);
    out += ",\"fg\":";
    write_color(out, attrs.fg);
    out += ",\"flags\":";
    json_text::number(out, attrs.flags);
    out += ",\"hyperlinkId\":";
    json_text::number(out, attrs.hyperlink_id);
    out += ",\"underline\":\"";
    auto style = static_cast<std::size_t>(attrs.underline);
    out += UNDERLINE_NAMES[style < 6 ? style : 5];
    out += "\",\"underlineColor\":";
    write_color(out, attrs.underline_color);
    out += '}';
}

void write_cell(std::string& out, const CellDelta& cell) {
    out += "{\"attrs\":";
    write_attrs(out, cell.attrs);
    out += ",\"text\":";
    json_text::string(out, cell.text);
    out += ",\"widths\":[";
    for (std::size_t i = 0; i < cell.widths.size(); ++i) {
        // Widths are 1 or 2, a single digit each.
        if (i > 0) out += ',';
        std::uint8_t w = cell.widths[i];
        if (w < 10) {
            out += static_cast<char>('0' + w);
        } else {
            json_text::number(out, w);
        }
    }
    out += "]}";
}

void write_rows(std::string& out, const std::vector<RowDelta>& rows) {
    out += '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += ',';
        write_json(out, rows[i]);
    }
    out += ']';
}

void write_texts(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        json_text::string(out, texts[i]);
    }
    out += ']';
}

void write_bool(std::string& out, bool value) { out += value ? "true" : "false"; }

void write_modes(std::string& out, const ModeFlags& m) {
    out += "{\"altScreen\":";
    write_bool(out, m.alt_screen);
    out += ",\"applicationCursorKeys\":";
    write_bool(out, m.application_cursor_keys);
    out += ",\"bracketedPaste\":";
    write_bool(out, m.bracketed_paste);
    out += ",\"focusReporting\":";
    write_bool(out, m.focus_reporting);
    out += ",\"mouseAny\":";
    write_bool(out, m.mouse_any);
    out += ",\"mouseButton\":";
    write_bool(out, m.mouse_button);
    out += ",\"mouseMotion\":";
    write_bool(out, m.mouse_motion);
    out += ",\"mouseSgr\":";
    write_bool(out, m.mouse_sgr);
    out += '}';
}

void write_cursor(std::string& out, const CursorState& c) {
    out += "{\"col\":";
    json_text::number(out, c.col);
    out += ",\"row\":";
    json_text::number(out, c.row);
    out += ",\"shape\":\"";
    out += SHAPE_NAMES[static_cast<std::size_t>(c.shape)];
    out += "\",\"visible\":";
    write_bool(out, c.visible);
    out += '}';
}

}  // namespace

void write_json(std::string& out, const RowDelta& row) {
    out += "{\"cells\":[";
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        if (i > 0) out += ',';
        write_cell(out, row.cells[i]);
    }
    out += "],\"row\":";
    json_text::number(out, row.row);
    out += ",\"wrapped\":";
    write_bool(out, row.wrapped);
    out += '}';
}

void write_json(std::string& out, const GridDiff& d) {
    out += "{\"cols\":";
    json_text::number(out, d.cols);
    out += ",\"cursor\":";
    write_cursor(out, d.cursor);
    out += ",\"firstAppendedStableIdx\":";
    json_text::number(out, d.first_appended_stable_idx);
    out += ",\"hyperlinks\":";
    write_texts(out, d.hyperlinks);
    out += ",\"isSnapshot\":";
    write_bool(out, d.is_snapshot);
    out += ",\"modes\":";
    write_modes(out, d.modes);
    out += ",\"rowDeltas\":";
    write_rows(out, d.row_deltas);
    out += ",\"rows\":";
    json_text::number(out, d.rows);
    out += ",\"scrollbackAppended\":";
    write_rows(out, d.scrollback_appended);
    out += ",\"scrollbackCleared\":";
    write_bool(out, d.scrollback_cleared);
    out += ",\"scrollbackTotal\":";
    json_text::number(out, d.scrollback_total);
    out += ",\"seqno\":";
    json_text::number(out, d.seqno);
    out += ",\"viewportFirstStableIdx\":";
    json_text::number(out, d.viewport_first_stable_idx);
    out += '}';
}

void write_json(std::string& out, const ScrollbackRange& range) {
    out += "{\"hyperlinks\":";
    write_texts(out, range.hyperlinks);
    out += ",\"rows\":";
    write_rows(out, range.rows);
    out += '}';
}

}  // namespace tarvic::term
