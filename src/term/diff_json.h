// Pieces of the diff JSON shared by the writer of diff records and the facade's direct path,
// which writes a diff's rows as it converts them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "term/diff.h"

namespace tarvic::term::diff_json {

// The JSON of cell attributes, made once per distinct value and kept: a screen has few distinct
// ones, so most runs copy a text made before. A text depends on the value alone, so one cache
// serves every message of a terminal.
class AttrsCache {
  public:
    std::string_view json(const CellAttrs& attrs);

  private:
    struct Entry {
        CellAttrs key;
        // Empty for a slot never filled.
        std::string text;
    };
    // Direct-mapped by a hash of the value: a value whose slot is taken replaces the one there,
    // which bounds the cache whatever the program's colours.
    static constexpr std::size_t SLOT_BITS = 8;
    std::vector<Entry> m_entries;
};

// Whether a text is known to be well-formed UTF-8, as the screen's text always is; Plain: also
// known to hold no byte to escape, so it is copied as it is.
enum class TextForm : std::uint8_t { Unchecked, WellFormed, Plain };

// A cell's text: `text` followed by `spaces` spaces.
struct CellText {
    std::string_view text;
    std::size_t spaces = 0;
};

// One `CellDelta` object of `cells` cells: the first have the `widths` listed (none, when all
// are narrow), the rest are narrow.
void write_cell(std::string& out, const CellAttrs& attrs, CellText text, TextForm form,
                std::span<const std::uint8_t> widths, std::size_t cells, AttrsCache& cache);

// Widths already in their JSON form: `listed` (",2,1", a comma before each) for the first of
// `cells` cells, the rest narrow.
struct ListedWidths {
    std::string_view listed;
    std::size_t cells = 0;
};
// The same object with the widths written before.
void write_cell(std::string& out, const CellAttrs& attrs, CellText text, TextForm form,
                ListedWidths widths, AttrsCache& cache);

// A `ScrollbackRange` object whose `rows` is the JSON array given.
void write_range(std::string& out, const std::vector<std::string>& hyperlinks,
                 std::string_view rows);

// A `GridDiff` object whose `rowDeltas` and `scrollbackAppended` are the JSON arrays given; the
// other fields come from `diff`.
void write_diff(std::string& out, const GridDiff& diff, std::string_view row_deltas,
                std::string_view appended);
// The same in two parts around the `rowDeltas` array, for a writer that appends the array to
// `out` itself: the fields before it (the key of the array last), then those after it.
void write_diff_head(std::string& out, const GridDiff& diff);
void write_diff_tail(std::string& out, const GridDiff& diff, std::string_view appended);

}  // namespace tarvic::term::diff_json
