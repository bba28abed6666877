// The terminal Markdown renderer on cmark-gfm: the parser builds the tree (with the table,
// strikethrough, autolink and task-list extensions), and the blocks are laid out here.
#include "commands/display/markdown.h"

#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "commands/display/spans.h"
#include "platform/terminal.h"

namespace tarvic::commands::display::markdown {
namespace {

// Turns Markdown text into styled terminal lines. cmark-gfm parses the input into a tree, a
// recursive block layout walks it, and the inline collectors flatten each paragraph into marked
// spans, which are wrapped first and painted afterwards. The available width is passed down and
// shrinks at each quote or list level, while bars, markers and indents are put in front of the
// finished child lines on the way back up. Nodes from the syntax extensions are recognised by type
// name, not by enum value.
struct ParserDeleter {
    void operator()(cmark_parser* parser) const { cmark_parser_free(parser); }
};
// Freeing the root frees the whole tree, so node pointers and the strings borrowed from them are
// valid only while the owner in render() lives.
struct NodeDeleter {
    void operator()(cmark_node* node) const { cmark_node_free(node); }
};

using Lines = std::vector<std::string>;

// Extension node types get their numbers when they are registered, so callers compare names such
// as "table". Null becomes an empty view, since a string_view must not be built from a null
// pointer.
std::string_view type_string(cmark_node* node) {
    const char* type = cmark_node_get_type_string(node);
    return type != nullptr ? type : "";
}

// cmark returns null for nodes that carry no text of their own, such as emphasis; here that
// becomes the empty string, so callers can append the result without a check.
std::string literal(cmark_node* node) {
    const char* text = cmark_node_get_literal(node);
    return text != nullptr ? text : "";
}

std::string repeat(std::string_view piece, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += piece;
    return out;
}

// The plain text of an inline subtree (for comparing a link's text with its address).
std::string plain_text(cmark_node* node) {
    // Container nodes add nothing themselves and get their text from the recursion. Line breaks
    // add nothing either, so a link text split over two source lines is compared without its
    // break.
    std::string out = literal(node);
    for (cmark_node* child = cmark_node_first_child(node); child != nullptr;
         child = cmark_node_next(child)) {
        out += plain_text(child);
    }
    return out;
}

// Declared ahead because the two collectors call each other: one handles a node, the other its
// children.
void collect_inlines(cmark_node* parent, std::uint16_t marks, std::vector<Span>& out);

// Marks accumulate on the way down: for a word in emphasis inside strong text, BOLD is added first
// and ITALIC at the next level, and the text leaf receives both bits.
void collect_inline(cmark_node* node, std::uint16_t marks, std::vector<Span>& out) {
    switch (cmark_node_get_type(node)) {
        case CMARK_NODE_TEXT:
            out.push_back(Span{literal(node), marks});
            return;
        // A line end in the source is only a blank here, so the wrapping can refill the paragraph
        // to the terminal's width.
        case CMARK_NODE_SOFTBREAK:
            out.push_back(Span{" ", marks});
            return;
        // A hard break is a span holding exactly "\n"; table() relies on that form to find breaks
        // inside cells.
        case CMARK_NODE_LINEBREAK:
            out.push_back(Span{"\n", marks});
            return;
        case CMARK_NODE_CODE:
            // The OR yields an int, which brace initialisation refuses to narrow to 16 bits
            // without the cast.
            out.push_back(Span{literal(node), static_cast<std::uint16_t>(marks | CODE)});
            return;
        case CMARK_NODE_HTML_INLINE:
            out.push_back(Span{literal(node), static_cast<std::uint16_t>(marks | DIM)});
            return;
        case CMARK_NODE_EMPH:
            collect_inlines(node, marks | ITALIC, out);
            return;
        case CMARK_NODE_STRONG:
            collect_inlines(node, marks | BOLD, out);
            return;
        case CMARK_NODE_LINK:
        case CMARK_NODE_IMAGE: {
            const bool image = cmark_node_get_type(node) == CMARK_NODE_IMAGE;
            if (image) out.push_back(Span{"[image: ", marks});
            collect_inlines(node, marks | LINK, out);
            if (image) out.push_back(Span{"]", marks});
            const char* url = cmark_node_get_url(node);
            const std::string text = plain_text(node);
            // The address is left out when it would repeat the visible text, as with a bare URL.
            // Autolinked mail addresses have "mailto:" in front of the text, hence the second
            // comparison.
            if (url != nullptr && *url != '\0' && text != url && "mailto:" + text != url) {
                // The surrounding marks are dropped here, so the address of a link in a heading or
                // in bold text is dimmed only.
                out.push_back(Span{" (" + std::string(url) + ")", static_cast<std::uint16_t>(DIM)});
            }
            return;
        }
        default:
            break;
    }
    if (type_string(node) == "strikethrough") {
        collect_inlines(node, marks | STRIKE, out);
        return;
    }
    // For other inline types both the node's own text and that of its children are kept, so
    // content of an unhandled kind still reaches the output.
    out.push_back(Span{literal(node), marks});
    collect_inlines(node, marks, out);
}

void collect_inlines(cmark_node* parent, std::uint16_t marks, std::vector<Span>& out) {
    for (cmark_node* child = cmark_node_first_child(parent); child != nullptr;
         child = cmark_node_next(child)) {
        collect_inline(child, marks, out);
    }
}

// Painting comes after wrapping, so escape sequences do not count towards the width, and each line
// gets its own styling.
Lines painted(const std::vector<Line>& lines) {
    Lines out;
    for (const Line& line : lines) out.push_back(paint(line));
    return out;
}

// Prefixes the first line with `first` and the others with `rest` (empty lines get the prefix
// without its trailing blanks).
Lines indent(const Lines& lines, const std::string& first, const std::string& rest) {
    Lines out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& prefix = i == 0 ? first : rest;
        // With the prefix "3. " an empty line becomes "3."; a prefix of blanks only leaves the
        // line empty.
        if (lines[i].empty()) {
            const std::size_t end = prefix.find_last_not_of(' ');
            out.push_back(end == std::string::npos ? "" : prefix.substr(0, end + 1));
        } else {
            out.push_back(prefix + lines[i]);
        }
    }
    return out;
}

void append(Lines& out, const Lines& more) { out.insert(out.end(), more.begin(), more.end()); }

// Keeps no state: width and tightness travel as arguments, and nesting is handled by blocks() and
// block() calling each other, directly or through list().
class Renderer {
  public:
    // The child blocks of `parent`, separated by empty lines unless `tight`.
    Lines blocks(cmark_node* parent, std::size_t width, bool tight) {
        Lines out;
        bool first = true;
        for (cmark_node* child = cmark_node_first_child(parent); child != nullptr;
             child = cmark_node_next(child)) {
            Lines lines = block(child, width, tight);
            // A block without lines, such as an empty quote, is skipped before the separator is
            // added; otherwise two empty lines would follow each other.
            if (lines.empty()) continue;
            if (!first && !tight) out.emplace_back();
            append(out, lines);
            first = false;
        }
        return out;
    }

  private:
    // `tight` matters only for the fallback at the end: quotes separate their blocks in any case,
    // and lists read their own tightness from the node.
    Lines block(cmark_node* node, std::size_t width, bool tight) {
        switch (cmark_node_get_type(node)) {
            case CMARK_NODE_PARAGRAPH:
                return inlines(node, NONE, width);
            case CMARK_NODE_HEADING:
                return inlines(node, cmark_node_get_heading_level(node) <= 2 ? HEADING : BOLD,
                               width);
            case CMARK_NODE_BLOCK_QUOTE: {
                const std::string bar = paint("\u2502", DIM);
                // The bar and its blank take two columns, so a width of 12 leaves 10 for the
                // content. The lower bound of 1 prevents the unsigned subtraction from wrapping
                // round.
                return indent(blocks(node, width > 2 ? width - 2 : 1, false), bar + " ", bar + " ");
            }
            case CMARK_NODE_LIST:
                return list(node, width);
            case CMARK_NODE_CODE_BLOCK:
                return literal_lines(literal(node), CODE, "    ");
            case CMARK_NODE_HTML_BLOCK:
                return literal_lines(literal(node), DIM, "");
            case CMARK_NODE_THEMATIC_BREAK:
                return {paint(repeat("\u2500", width), DIM)};
            default:
                break;
        }
        if (type_string(node) == "table") return table(node);
        // Containers without a layout of their own simply lay out their children at the same
        // width.
        return blocks(node, width, tight);
    }

    static Lines inlines(cmark_node* node, std::uint16_t marks, std::size_t width) {
        std::vector<Span> spans;
        collect_inlines(node, marks, spans);
        return painted(wrap(spans, width));
    }

    static Lines literal_lines(std::string text, std::uint16_t marks, const std::string& prefix) {
        // Only the final line feed is dropped: "a\n" gives one line, while "a\n\n" keeps its empty
        // second line.
        if (!text.empty() && text.back() == '\n') text.pop_back();
        Lines out;
        std::size_t start = 0;
        while (true) {
            const std::size_t end = text.find('\n', start);
            // On the last line `end` is npos, and substr cuts the oversized count down to what is
            // left. `start` can equal the size after a final line feed, which substr accepts as an
            // empty piece.
            const std::string line = text.substr(start, end - start);
            out.push_back(line.empty() ? "" : prefix + paint(line, marks));
            if (end == std::string::npos) break;
            start = end + 1;
        }
        return out;
    }

    Lines list(cmark_node* node, std::size_t width) {
        const bool ordered = cmark_node_get_list_type(node) == CMARK_ORDERED_LIST;
        const bool tight = cmark_node_get_list_tight(node) != 0;
        const char delim = cmark_node_get_list_delim(node) == CMARK_PAREN_DELIM ? ')' : '.';
        int number = cmark_node_get_list_start(node);
        Lines out;
        for (cmark_node* item = cmark_node_first_child(node); item != nullptr;
             item = cmark_node_next(item), ++number) {
            // The number advances with the loop from the list's start value, so a list beginning
            // at 3 continues with 4.
            std::string marker = ordered ? std::to_string(number) + delim + " " : "\u2022 ";
            if (type_string(item) == "tasklist") {
                marker += cmark_gfm_extensions_get_tasklist_item_checked(item) ? "[x] " : "[ ] ";
            }
            // Measured in columns and for each item: "9. " takes 3 and "10. " takes 4, so
            // continuation lines align under their own item's text.
            const std::size_t marker_width = text_width(marker);
            const std::size_t inner = width > marker_width ? width - marker_width : 1;
            Lines lines = blocks(item, inner, tight);
            // An item without content still needs one line, or indent() would have nothing to put
            // the marker on.
            if (lines.empty()) lines.emplace_back();
            if (!out.empty() && !tight) out.emplace_back();
            append(out, indent(lines, marker, std::string(marker_width, ' ')));
        }
        return out;
    }

    // Works in two passes, because no cell can be padded before the widest one in its column is
    // known. The terminal's width plays no part.
    static Lines table(cmark_node* node) {
        std::vector<std::vector<Line>> rows;
        std::vector<bool> header;
        std::vector<std::size_t> widths;
        for (cmark_node* row = cmark_node_first_child(node); row != nullptr;
             row = cmark_node_next(row)) {
            header.push_back(type_string(row) == "table_header");
            std::vector<Line> cells;
            for (cmark_node* cell = cmark_node_first_child(row); cell != nullptr;
                 cell = cmark_node_next(cell)) {
                std::vector<Span> spans;
                collect_inlines(cell, header.back() ? BOLD : NONE, spans);
                // One line per cell: breaks inside a cell become blanks.
                Line line;
                for (Span& span : spans) {
                    if (span.text == "\n") span.text = " ";
                    line.push_back(std::move(span));
                }
                // cells.size() is the index of the current cell, as the cell is added only
                // afterwards. A row longer than the earlier ones adds a column here.
                if (widths.size() <= cells.size()) widths.push_back(0);
                widths[cells.size()] = std::max(widths[cells.size()], line_width(line));
                cells.push_back(std::move(line));
            }
            rows.push_back(std::move(cells));
        }
        const uint8_t* alignments = cmark_gfm_extensions_get_table_alignments(node);
        const std::size_t columns = cmark_gfm_extensions_get_table_columns(node);
        const std::string bar = paint(" \u2502 ", DIM);
        Lines out;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            std::string text;
            for (std::size_t c = 0; c < widths.size(); ++c) {
                if (c > 0) text += bar;
                const Line empty;
                const Line& cell = c < rows[r].size() ? rows[r][c] : empty;
                // Cannot go below zero, since widths[c] is the maximum over the cells of this
                // column.
                const std::size_t pad = widths[c] - line_width(cell);
                const char align = alignments != nullptr && c < columns ? alignments[c] : 0;
                // When centring, an odd blank goes to the right: a pad of 5 puts 2 on the left and
                // 3 on the right.
                const std::size_t left = align == 'r' ? pad : align == 'c' ? pad / 2 : 0;
                text += std::string(left, ' ') + paint(cell) + std::string(pad - left, ' ');
            }
            // Padding is added outside paint(), so it can be trimmed even after a styled last
            // cell.
            const std::size_t end = text.find_last_not_of(' ');
            out.push_back(end == std::string::npos ? "" : text.substr(0, end + 1));
            if (header[r]) {
                std::string rule;
                for (std::size_t c = 0; c < widths.size(); ++c) {
                    // Three columns wide like the " │ " between cells, so the crossings sit under
                    // the bars.
                    if (c > 0) rule += "\u2500\u253c\u2500";
                    rule += repeat("\u2500", widths[c]);
                }
                out.push_back(paint(rule, DIM));
            }
        }
        return out;
    }
};

}  // namespace

std::size_t terminal_width() {
    if (const auto size = platform::window_size(STDOUT_FILENO)) return size->cols;
    return 50;
}

std::string render(std::string_view markdown, std::size_t width) {
    // Must come before the lookups below, which find only registered extensions; repeated calls do
    // no harm.
    cmark_gfm_core_extensions_ensure_registered();
    const std::unique_ptr<cmark_parser, ParserDeleter> parser(cmark_parser_new(CMARK_OPT_DEFAULT));
    for (const char* name : {"table", "strikethrough", "autolink", "tasklist"}) {
        // An extension that is not found is passed over, and its syntax is then parsed as ordinary
        // Markdown.
        if (cmark_syntax_extension* extension = cmark_find_syntax_extension(name)) {
            cmark_parser_attach_syntax_extension(parser.get(), extension);
        }
    }
    cmark_parser_feed(parser.get(), markdown.data(), markdown.size());
    const std::unique_ptr<cmark_node, NodeDeleter> document(cmark_parser_finish(parser.get()));
    if (!document) return {};
    std::string out;
    // A width of 0 is raised to 1, so the layout has at least one column to work with.
    for (const std::string& line :
         Renderer().blocks(document.get(), std::max<std::size_t>(width, 1), false)) {
        out += line;
        out += '\n';
    }
    return out;
}

}  // namespace tarvic::commands::display::markdown
