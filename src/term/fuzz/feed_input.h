// The body of the terminal-stream fuzz target, shared with the test that replays its corpus.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "term/test_terminal.h"

namespace tarvic::term::fuzz {

// Checks that hold after any input: the grid keeps its shape and wide pairs, the cursor stays on
// the screen, and every buffer fed from outside stays within its bound. Returns an empty text or
// what broke.
inline std::string check_invariants(const State& state) {
    const Screen& screen = state.screen();
    if (state.cursor().col >= screen.cols() || state.cursor().row >= screen.rows()) return "cursor";
    if (screen.scroll_top() > screen.scroll_bottom() || screen.scroll_bottom() >= screen.rows()) {
        return "scroll region";
    }
    if (screen.scrollback().size() > screen.scrollback().max_lines()) return "scrollback";
    for (const PackedLine& line : screen.scrollback().lines()) {
        if (line.size() != screen.cols()) return "scrollback row width";
    }
    if (state.hyperlink_uris.size() > MAX_HYPERLINKS) return "hyperlinks";
    for (const Grid* grid :
         {&screen.primary(), screen.alternate() ? &*screen.alternate() : nullptr}) {
        if (!grid) continue;
        if (grid->size() != screen.rows()) return "row count";
        for (const Line& line : *grid) {
            if (line.size() != screen.cols()) return "row width";
            for (std::size_t c = 0; c < line.size(); ++c) {
                if (line.text(c).size() > MAX_CLUSTER_BYTES) return "cluster size";
                if (line.width(c) == 2 && (c + 1 >= line.size() || line.width(c + 1) != 0)) {
                    return "wide without continuation";
                }
                if (line.width(c) == 0 && (c == 0 || line.width(c - 1) != 2)) {
                    return "lone continuation";
                }
            }
        }
    }
    return {};
}

// The first two bytes choose a small screen; the rest is fed in chunks cut at every 0xFE or 0xFD
// byte (neither is valid UTF-8), so sequences are split across feeds. After a 0xFD the next two
// bytes give a new size, as a resize of the session's terminal would (at least 4 columns).
inline std::string run_feed_input(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return {};
    auto cols = static_cast<std::uint16_t>(data[0] % 40);
    auto rows = static_cast<std::uint16_t>(data[1] % 12);
    TestTerminal t(cols, rows);
    std::string_view rest(reinterpret_cast<const char*>(data + 2), size - 2);
    while (!rest.empty()) {
        std::size_t cut = rest.find_first_of("\xfe\xfd");
        t.feed(rest.substr(0, cut));
        if (cut == std::string_view::npos) {
            rest = {};
        } else if (rest[cut] == '\xfd' && rest.size() >= cut + 3) {
            auto new_cols =
                static_cast<std::uint16_t>(static_cast<std::uint8_t>(rest[cut + 1]) % 40);
            auto new_rows =
                static_cast<std::uint16_t>(static_cast<std::uint8_t>(rest[cut + 2]) % 12);
            t.state.resize(std::max<std::uint16_t>(new_cols, 4),
                           std::max<std::uint16_t>(new_rows, 1));
            rest.remove_prefix(cut + 3);
        } else {
            rest.remove_prefix(cut + 1);
        }
        // The owner empties these after every feed.
        t.state.take_replies();
        t.state.take_osc_events();
    }
    return check_invariants(t.state);
}

}  // namespace tarvic::term::fuzz
