// The emulator as the session host uses it: feed program output, resize, and take grid diffs,
// snapshots and scrollback ranges for remote viewers.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"
#include "term/diff.h"
#include "term/diff_json.h"
#include "term/parser/parser.h"
#include "term/row_convert.h"
#include "term/sent_rows.h"
#include "term/state/state.h"

namespace tarvic::term {

// Diffs are held back for at most this long after the program turned synchronized output on.
inline constexpr std::chrono::milliseconds SYNC_OUTPUT_LIMIT{150};
// At most this many history lines travel in one diff; a viewer asks for older ones by range.
inline constexpr std::uint64_t MAX_APPENDED_PER_DIFF = 256;

class Terminal {
  public:
    // "tarvic-term" version "0.1.0". `clock` times synchronized output and must outlive this.
    Terminal(std::uint16_t cols, std::uint16_t rows, const Clock& clock = system_clock());
    static Terminal with_branding(std::uint16_t cols, std::uint16_t rows, std::string_view name,
                                  std::string_view version, const Clock& clock = system_clock());

    // One chunk of program output. No cluster stays pending after it; an incomplete UTF-8
    // sequence does.
    void feed(std::string_view bytes);

    // At least 4 columns and 1 row, at most MAX_COLS and MAX_ROWS. Everything up to here counts
    // as reported: the next diff carries none of it (the host sends a snapshot).
    void resize(std::uint16_t cols, std::uint16_t rows);

    // The rows changed and the history lines added since the previous diff, snapshot or resize;
    // while synchronized output is on (for at most 150 ms) a held diff with no rows.
    GridDiff take_diff();
    // take_diff written straight as its JSON (appended to `out`), with no records built: the
    // same text as to_json(take_diff()), for the path that sends a diff after every chunk.
    void take_diff_json(std::string& out);
    // Every row of the screen.
    GridDiff snapshot();

    // One entry per stable index from `start`: a history line, a screen row, or a blank row for
    // an index that holds neither. `count` is capped at the retention limit plus the screen's rows.
    ScrollbackRange get_scrollback_range(std::uint64_t start, std::uint32_t count) const;
    // The same range written straight as its JSON, or none once the text would pass `limit`
    // bytes: the rows are given up as soon as they do, so a range far too large for one message
    // costs no more than the limit.
    std::optional<std::string> scrollback_range_json(std::uint64_t start, std::uint32_t count,
                                                     std::size_t limit) const;
    std::uint64_t max_range_count() const;

    // The modes viewers are told about and the input encoder reads.
    ModeFlags mode_flags() const;

    State& state() { return m_state; }
    const State& state() const { return m_state; }

  private:
    bool holding() const;
    void release_sync();
    GridDiff frame(bool snapshot);
    void mark_reported(GridDiff& diff);
    template <class Sink>
    void collect(GridDiff& diff, rows::HyperlinkTable& links, Sink& history, Sink& changed,
                 rows::SentRows* sent);
    template <class Sink, class More>
    void range_rows(std::uint64_t start, std::uint32_t count, rows::HyperlinkTable& links,
                    rows::Scratch& scratch, Sink& sink, More more) const;
    void keep_screen_rows();
    std::uint64_t first_appended() const;

    const Clock* m_clock;
    Parser m_parser;
    State m_state;
    std::uint64_t m_seen_generation = 0;
    std::uint64_t m_seen_total = 0;
    std::uint32_t m_seqno = 0;
    // Buffers of the diff path, kept from one diff to the next.
    rows::Scratch m_scratch;
    diff_json::AttrsCache m_attrs_json;
    std::string m_history_json;
    std::string m_rows_json;
    rows::SentRows m_sent_rows;
};

}  // namespace tarvic::term
