// The JSON of grid diffs and scrollback ranges, written straight into a string: one diff per chunk
// of program output makes this a hot path, so no intermediate document is built.
#include "term/diff_json.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <string_view>

#include "base/json_text.h"
#include "term/diff.h"

namespace tarvic::term {
namespace {

// Writes rows, diffs and scrollback ranges as JSON by appending to a string, with the keys put in
// ascending order by hand. Control runs from write_json through write_rows and write_row to
// write_cell, which appends the attributes, the text and then the widths. One AttrsCache is passed
// through all rows of a message, so repeated attributes are copied while they keep their slot. The
// diff_json functions also serve callers that bring rows already in JSON form.
constexpr std::string_view UNDERLINE_NAMES[] = {"none",  "single", "double",
                                                "curly", "dotted", "dashed"};
// Both tables are indexed by the enum's numeric value, so their order has to follow UnderlineStyle
// and WireCursorShape.
constexpr std::string_view SHAPE_NAMES[] = {"block",         "underline",         "bar",
                                            "blinkingBlock", "blinkingUnderline", "blinkingBar"};

// A colour takes one of three forms: a plain string, a palette object or an rgb object. Color
// stores no alpha, so `a` is a constant: rgb(1, 2, 3) becomes {"rgb":{"a":255,"b":3,"g":2,"r":1}}.
void write_color(std::string& out, Color color) {
    switch (color.kind()) {
        case Color::Kind::Default:
            out += "\"default\"";
            return;
        case Color::Kind::Indexed:
            out += "{\"palette\":{\"idx\":";
            json::append_uint(out, color.index());
            out += "}}";
            return;
        case Color::Kind::Rgb:
            break;
    }
    out += "{\"rgb\":{\"a\":255,\"b\":";
    json::append_uint(out, color.b());
    out += ",\"g\":";
    json::append_uint(out, color.g());
    out += ",\"r\":";
    json::append_uint(out, color.r());
    out += "}}";
}

void write_attrs(std::string& out, const CellAttrs& attrs) {
    out += "{\"bg\":";
    write_color(out, attrs.bg);
    out += ",\"fg\":";
    write_color(out, attrs.fg);
    out += ",\"flags\":";
    json::append_uint(out, attrs.flags);
    out += ",\"hyperlinkId\":";
    json::append_uint(out, attrs.hyperlink_id);
    out += ",\"underline\":\"";
    auto style = static_cast<std::size_t>(attrs.underline);
    // A value beyond the table is written as "dashed", which keeps the index within the six names.
    out += UNDERLINE_NAMES[style < 6 ? style : 5];
    out += "\",\"underlineColor\":";
    write_color(out, attrs.underline_color);
    out += '}';
}

// "1,1,1": `count` narrow cells (at least one) straight from a constant.
void write_ones(std::string& out, std::size_t count) {
    static constexpr std::size_t ONES_COUNT = 512;
    // A constant with no destructor: session threads may still write diffs while the process exits.
    static constexpr auto ONES = [] {
        // Holds 512 ones and the 511 commas between them, so any odd-length prefix is a valid list
        // ending in a digit.
        std::array<char, 2 * ONES_COUNT - 1> ones{};
        for (std::size_t i = 0; i < ones.size(); ++i) ones[i] = i % 2 == 0 ? '1' : ',';
        return ones;
    }();
    for (std::size_t left = count; left > 0;) {
        std::size_t take = std::min(left, ONES_COUNT);
        // `take` ones need take - 1 commas. A count of 600 appends 1023 characters, a joining
        // comma, then 175 characters for the remaining 88.
        out.append(ONES.data(), 2 * take - 1);
        left -= take;
        if (left > 0) out += ',';
    }
}

// After `listed` widths, the narrow cells up to `cells`. Runs of narrow cells are the common
// case, and a row of wide text mostly ends in blanks.
void write_narrow_rest(std::string& out, std::size_t listed, std::size_t cells) {
    // Returning here also keeps the unsigned `cells - listed` from wrapping round. With two widths
    // listed and five cells, ",1,1,1" is added.
    if (cells <= listed) return;
    if (listed > 0) out += ',';
    write_ones(out, cells - listed);
}

// The widths listed, then narrow cells up to `cells`.
void write_widths(std::string& out, std::span<const std::uint8_t> widths, std::size_t cells) {
    // Written a chunk at a time into a buffer, each width with the comma before it (the
    // first's left out): a call per width would cost more than the width.
    char buffer[1024];
    // 256 widths of at most four bytes fill the buffer exactly, so to_chars cannot run out of
    // room. A larger chunk would need a larger buffer.
    constexpr std::size_t PER_CHUNK = sizeof buffer / 4;  // ",255" at most
    for (std::size_t i = 0; i < widths.size();) {
        const bool first_chunk = i == 0;
        const std::size_t chunk_end = std::min(widths.size(), i + PER_CHUNK);
        char* p = buffer;
        for (; i < chunk_end; ++i) {
            const std::uint8_t w = widths[i];
            if (w < 10) {
                p[0] = ',';
                p[1] = static_cast<char>('0' + w);
                p += 2;
            } else {
                *p++ = ',';
                p = std::to_chars(p, buffer + sizeof buffer, w).ptr;
            }
        }
        // Later chunks keep their leading comma, which joins them to the chunk before. Widths 2
        // and 1 fill the buffer with ",2,1" and append "2,1".
        out.append(first_chunk ? buffer + 1 : buffer, p);
    }
    write_narrow_rest(out, widths.size(), cells);
}

void write_row(std::string& out, const RowDelta& row, diff_json::AttrsCache& cache) {
    out += "{\"cells\":[";
    for (std::size_t i = 0; i < row.cells.size(); ++i) {
        if (i > 0) out += ',';
        const CellDelta& cell = row.cells[i];
        // The record lists a width for each cell, so passing that count as `cells` leaves no
        // narrow rest to add. Nothing vouches for the record's text, hence Unchecked.
        diff_json::write_cell(out, cell.attrs, {cell.text}, diff_json::TextForm::Unchecked,
                              cell.widths, cell.widths.size(), cache);
    }
    out += "],\"row\":";
    json::append_uint(out, row.row);
    out += ",\"wrapped\":";
    out += row.wrapped ? "true" : "false";
    out += '}';
}

void write_rows(std::string& out, const std::vector<RowDelta>& rows, diff_json::AttrsCache& cache) {
    out += '[';
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += ',';
        write_row(out, rows[i], cache);
    }
    out += ']';
}

void write_texts(std::string& out, const std::vector<std::string>& texts) {
    out += '[';
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += ',';
        json::append_quoted(out, texts[i]);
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
    json::append_uint(out, c.col);
    out += ",\"row\":";
    json::append_uint(out, c.row);
    out += ",\"shape\":\"";
    out += SHAPE_NAMES[static_cast<std::size_t>(c.shape)];
    out += "\",\"visible\":";
    write_bool(out, c.visible);
    out += '}';
}

}  // namespace

void write_json(std::string& out, const RowDelta& row) {
    diff_json::AttrsCache cache;
    write_row(out, row, cache);
}

void write_json(std::string& out, const GridDiff& d) {
    diff_json::AttrsCache cache;
    // write_diff takes finished arrays, so both are built first. They share the cache, and the
    // appended lines can reuse attribute texts made for the screen rows.
    std::string rows;
    std::string appended;
    write_rows(rows, d.row_deltas, cache);
    write_rows(appended, d.scrollback_appended, cache);
    diff_json::write_diff(out, d, rows, appended);
}

void write_json(std::string& out, const ScrollbackRange& range) {
    diff_json::AttrsCache cache;
    out += "{\"hyperlinks\":";
    write_texts(out, range.hyperlinks);
    out += ",\"rows\":";
    write_rows(out, range.rows, cache);
    out += '}';
}

namespace diff_json {

// Has to keep the same layout as write_json for a ScrollbackRange, which formats its rows itself.
void write_range(std::string& out, const std::vector<std::string>& hyperlinks,
                 std::string_view rows) {
    out += "{\"hyperlinks\":";
    write_texts(out, hyperlinks);
    out += ",\"rows\":";
    out += rows;
    out += '}';
}

// The view points into the slot's own text. A later call may overwrite that slot, so the caller
// has to copy the text before asking again, as open_cell does.
std::string_view AttrsCache::json(const CellAttrs& attrs) {
    // The 256 slots are allocated on first use, so a message without cells pays nothing for its
    // cache.
    if (m_entries.empty()) m_entries.resize(std::size_t{1} << SLOT_BITS);
    std::uint64_t hash =
        ((std::uint64_t{attrs.fg.bits()} << 32) | attrs.bg.bits()) * 0x9E3779B97F4A7C15ull;
    hash ^= ((std::uint64_t{attrs.underline_color.bits()} << 32) |
             (std::uint64_t{attrs.flags} << 16) | attrs.hyperlink_id) *
            0xC2B2AE3D27D4EB4Full;
    hash ^= static_cast<std::uint64_t>(attrs.underline) * 0x165667B19E3779F9ull;
    // Multiplication carries differences in low bits upwards, so the slot comes from the top bits:
    // a shift by 56 leaves 0 to 255.
    Entry& entry = m_entries[hash >> (64 - SLOT_BITS)];
    // Different values can share a slot, so the whole key is compared. The empty-text test is
    // needed as well: an unfilled slot's key equals default attributes and would otherwise match
    // with no text.
    if (entry.text.empty() || !(entry.key == attrs)) {
        entry.key = attrs;
        entry.text.clear();
        write_attrs(entry.text, attrs);
    }
    return entry.text;
}

namespace {
// A `CellDelta` object up to its widths: the attributes and the quoted text.
void open_cell(std::string& out, const CellAttrs& attrs, CellText text, TextForm form,
               AttrsCache& cache) {
    out += "{\"attrs\":";
    out += cache.json(attrs);
    out += ",\"text\":";
    // Plain text is copied without a scan, so a quote or backslash in text passed as Plain would
    // break the JSON.
    if (form == TextForm::Plain) {
        out += '"';
        out += text.text;
        out += '"';
    } else if (form == TextForm::WellFormed) {
        json::append_quoted_well_formed(out, text.text);
    } else {
        json::append_quoted(out, text.text);
    }
    // Each branch above ends with the closing quote, which is what pop_back removes.
    if (text.spaces > 0) {
        // Spaces need no escaping: they go in before the closing quote.
        out.pop_back();
        out.append(text.spaces, ' ');
        out += '"';
    }
    out += ",\"widths\":[";
}
}  // namespace

void write_cell(std::string& out, const CellAttrs& attrs, CellText text, TextForm form,
                std::span<const std::uint8_t> widths, std::size_t cells, AttrsCache& cache) {
    open_cell(out, attrs, text, form, cache);
    write_widths(out, widths, cells);
    out += "]}";
}

void write_cell(std::string& out, const CellAttrs& attrs, CellText text, TextForm form,
                ListedWidths widths, AttrsCache& cache) {
    open_cell(out, attrs, text, form, cache);
    // Each listed width takes two bytes, a comma and one digit, so this form holds only widths
    // below ten. ",2,1" counts as two, and substr(1) drops the comma that would follow the
    // bracket.
    const std::size_t listed = widths.listed.size() / 2;
    if (listed > 0) out.append(widths.listed.substr(1));
    write_narrow_rest(out, listed, widths.cells);
    out += "]}";
}

void write_diff(std::string& out, const GridDiff& d, std::string_view row_deltas,
                std::string_view appended) {
    write_diff_head(out, d);
    out += row_deltas;
    write_diff_tail(out, d, appended);
}

// The order of the statements is the key order. A new field goes in at its sorted place, and one
// that sorts after rowDeltas belongs in write_diff_tail.
void write_diff_head(std::string& out, const GridDiff& d) {
    out += "{\"cols\":";
    json::append_uint(out, d.cols);
    out += ",\"cursor\":";
    write_cursor(out, d.cursor);
    out += ",\"firstAppendedStableIdx\":";
    json::append_uint(out, d.first_appended_stable_idx);
    out += ",\"hyperlinks\":";
    write_texts(out, d.hyperlinks);
    out += ",\"isSnapshot\":";
    write_bool(out, d.is_snapshot);
    out += ",\"modes\":";
    write_modes(out, d.modes);
    // The object stays open here: one complete array has to follow before write_diff_tail, which
    // starts with the comma after it.
    out += ",\"rowDeltas\":";
}

void write_diff_tail(std::string& out, const GridDiff& d, std::string_view appended) {
    out += ",\"rows\":";
    json::append_uint(out, d.rows);
    out += ",\"scrollbackAppended\":";
    out += appended;
    out += ",\"scrollbackCleared\":";
    write_bool(out, d.scrollback_cleared);
    out += ",\"scrollbackTotal\":";
    json::append_uint(out, d.scrollback_total);
    out += ",\"seqno\":";
    json::append_uint(out, d.seqno);
    out += ",\"viewportFirstStableIdx\":";
    json::append_uint(out, d.viewport_first_stable_idx);
    out += '}';
}

}  // namespace diff_json
}  // namespace tarvic::term
