// The `cells` JSON of rows a diff wrote, kept by the tag their row was given, so that a row that
// only moved, or went into the history as it was, is written again by copying that text. Only
// for messages with no hyperlink to name: a cell's link id depends on the message then.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "term/row_convert.h"
#include "term/screen/line.h"
#include "term/screen/packed_line.h"

namespace tarvic::term::rows {

class SentRows {
  public:
    // The text kept for `tag`, or nullptr (always for tag 0).
    const std::string* find(std::uint64_t tag) const;
    // Keeps `cells` and returns the new tag for the row it was written from.
    std::uint64_t add(std::string_view cells);
    // Drops the text of every tag but those in `kept` (which it sorts): the rows on the screen,
    // the only ones that can still be sent again.
    void keep(std::vector<std::uint64_t>& kept);

  private:
    struct Entry {
        std::uint64_t tag;
        std::string cells;
    };
    // Ascending by tag: tags are handed out in order and appended.
    std::vector<Entry> m_entries;
    // The storage of dropped entries, reused by the next ones.
    std::vector<std::string> m_spare;
    std::uint64_t m_last_tag = 0;
};

// A screen row through the sink; a JSON sink given the kept rows copies a row written before
// and keeps a row it converts, tagging it.
inline void send_row(Line& line, std::uint16_t row, HyperlinkTable& links, Scratch& s,
                     DeltaSink& sink, SentRows*) {
    convert(line, row, links, s, sink);
}
inline void send_row(Line& line, std::uint16_t row, HyperlinkTable& links, Scratch& s,
                     JsonSink& sink, SentRows* sent) {
    if (sent) {
        if (const std::string* cells = sent->find(line.tag())) {
            sink.copied_row(row, line.wrapped(), *cells);
            return;
        }
    }
    convert(line, row, links, s, sink);
    if (sent) line.set_tag(sent->add(sink.row_cells()));
}

// A history line with the tag its row had when it was pushed, the same way; a history line is
// not kept, since it is sent once.
inline void send_history(const PackedLine& line, std::uint64_t, HyperlinkTable& links, Scratch& s,
                         DeltaSink& sink, const SentRows*) {
    convert(line, links, s, sink);
}
inline void send_history(const PackedLine& line, std::uint64_t tag, HyperlinkTable& links,
                         Scratch& s, JsonSink& sink, const SentRows* sent) {
    if (sent) {
        if (const std::string* cells = sent->find(tag)) {
            sink.copied_row(0, line.wrapped(), *cells);
            return;
        }
    }
    convert(line, links, s, sink);
}

}  // namespace tarvic::term::rows
