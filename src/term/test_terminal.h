// A parser and a state fed together, as tests and the dump tool use them (no facade needed).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "term/parser/parser.h"
#include "term/state/state.h"

namespace tarvic::term {

struct TestTerminal {
    Parser parser;
    State state;

    TestTerminal(std::uint16_t cols, std::uint16_t rows) : state(cols, rows) {}

    // One chunk of program output; the pending cluster is placed at the end, as after a feed.
    TestTerminal& feed(std::string_view bytes) {
        parser.advance(bytes, state);
        state.flush_cluster();
        return *this;
    }

    // A row's text: every cell's text, a continuation cell adds nothing.
    std::string row(std::uint16_t r) const {
        std::string out;
        const Screen& screen = state.screen();
        if (r >= screen.rows()) return out;
        const Line& line = screen.active()[r];
        for (std::size_t c = 0; c < line.size(); ++c) line.append_text(c, out);
        return out;
    }

    // The row without trailing spaces.
    std::string text(std::uint16_t r) const {
        std::string out = row(r);
        while (!out.empty() && out.back() == ' ') out.pop_back();
        return out;
    }

    // Rows without trailing spaces joined by '|', trailing empty rows dropped.
    std::string screen_text() const {
        std::string out;
        std::size_t keep = 0;
        for (std::uint16_t r = 0; r < state.screen().rows(); ++r) {
            if (r > 0) out += '|';
            out += text(r);
            if (!text(r).empty()) keep = out.size();
        }
        out.resize(keep);
        return out;
    }
};

}  // namespace tarvic::term
