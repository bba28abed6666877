// Pieces of the diff JSON shared by the writer of diff records and the facade's direct path,
// which writes a diff's rows as it converts them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/diff.h"

namespace tarvic::term::diff_json {

// The JSON of the attributes written so far in one message: a screen has few distinct ones, so
// most runs copy a text made once.
class AttrsCache {
  public:
    std::string_view json(const CellAttrs& attrs);

  private:
    static constexpr std::size_t MAX_ENTRIES = 64;
    // Keys apart from their texts, so a lookup scans a dense array.
    std::vector<CellAttrs> m_keys;
    std::vector<std::string> m_texts;
    std::size_t m_last = 0;
};

// One `CellDelta` object.
void write_cell(std::string& out, const CellAttrs& attrs, std::string_view text,
                const std::vector<std::uint8_t>& widths, AttrsCache& cache);

// A `GridDiff` object whose `rowDeltas` and `scrollbackAppended` are the JSON arrays given; the
// other fields come from `diff`.
void write_diff(std::string& out, const GridDiff& diff, std::string_view row_deltas,
                std::string_view appended);

}  // namespace tarvic::term::diff_json
