// Feeds a byte stream to the emulator and prints the visible screen as JSON, for the comparison
// with another emulator. Usage: term_dump COLS ROWS FILE [NEW_COLS NEW_ROWS AFTER_FILE]: with the
// last three, the terminal is resized after the first stream and then fed the second.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>

#include "term/test_terminal.h"

namespace {

using nlohmann::json;
using tarvic::term::Color;

// The three forms can't collide: index 9 gives "p9", while red 255, green 0, blue 16 gives
// "rgb(255,0,16)". Rgb leaves the switch for the return below it.
json color_json(Color c) {
    switch (c.kind()) {
        case Color::Kind::Default:
            return "default";
        case Color::Kind::Indexed:
            return "p" + std::to_string(c.index());
        case Color::Kind::Rgb:
            break;
    }
    return "rgb(" + std::to_string(c.r()) + "," + std::to_string(c.g()) + "," +
           std::to_string(c.b()) + ")";
}

// Underline is reduced to a yes or no, so two cells that differ only in underline style print
// alike; flags keep their stored value.
json cell_json(const tarvic::term::Cell& cell) {
    return {{"text", cell.text},
            {"width", cell.width},
            {"fg", color_json(cell.attrs.fg)},
            {"bg", color_json(cell.attrs.bg)},
            {"flags", cell.attrs.flags},
            {"underline", cell.attrs.underline != tarvic::term::UnderlineStyle::None}};
}

bool read_file(const char* path, std::string& out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "term_dump: cannot read %s\n", path);
        return false;
    }
    out.assign((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // argc counts the program name, so 4 is the short form and 7 the one with a resize. Bad usage
    // exits with 2, a failed read or write with 1.
    if (argc != 4 && argc != 7) {
        std::fprintf(stderr, "usage: term_dump COLS ROWS FILE [NEW_COLS NEW_ROWS AFTER_FILE]\n");
        return 2;
    }
    auto cols = static_cast<std::uint16_t>(std::atoi(argv[1]));
    auto rows = static_cast<std::uint16_t>(std::atoi(argv[2]));
    std::string bytes;
    if (!read_file(argv[3], bytes)) return 1;
    tarvic::term::TestTerminal t(cols, rows);
    t.feed(bytes);
    if (argc == 7) {
        std::string after;
        // Nothing is printed until both streams are in, so a failure here leaves standard output
        // empty.
        if (!read_file(argv[6], after)) return 1;
        t.state.resize(static_cast<std::uint16_t>(std::atoi(argv[4])),
                       static_cast<std::uint16_t>(std::atoi(argv[5])));
        t.feed(after);
    }

    const tarvic::term::Screen& screen = t.state.screen();
    // An explicit array, so that a screen without rows would print as [] and not null.
    json out_rows = json::array();
    for (std::uint16_t r = 0; r < screen.rows(); ++r) {
        json cells = json::array();
        // Every column gets an entry, so an index in cells is a column: with 字 at column 0, entry
        // 1 is its second half, with empty text.
        for (std::uint16_t c = 0; c < screen.cols(); ++c)
            cells.push_back(cell_json(screen.cell(r, c)));
        out_rows.push_back({{"text", t.row(r)}, {"cells", cells}});
    }
    json out = {{"altScreen", screen.alt_active()},
                {"cursor", {{"row", t.state.cursor().row}, {"col", t.state.cursor().col}}},
                {"rows", out_rows},
                {"scrollback", screen.scrollback().size()}};
    // -1 keeps the JSON on one line. With replace, invalid UTF-8 in a cell becomes U+FFFD; the
    // default handler would throw.
    std::cout << out.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
    // Flushed first, so that a failed write shows in the exit status.
    std::cout.flush();
    return std::cout ? 0 : 1;
}
