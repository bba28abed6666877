// Widths, wrapping and painting of styled spans.
#include "commands/display/spans.h"

#include "base/unicode.h"
#include "commands/style.h"
#include "term/unicode.h"

namespace tarvic::commands::display {
namespace {

// One word: the pieces of consecutive spans between blanks.
struct Word {
    // A word can span several differently marked spans, so it holds one piece for each span it
    // touches. "foo" in bold followed by plain "bar, baz" gives the words "foobar," (two pieces)
    // and "baz".
    Line pieces;
    // Sum of the pieces' widths in terminal columns, not bytes.
    std::size_t width = 0;
    // Several "\n" spans in a row still set this once, and one after the last word has no word to
    // mark.
    bool forced_break_before = false;
};

// Tests single bytes, which works on UTF-8 because bytes of multi-byte characters never equal
// these ASCII values. A no-break space therefore stays inside its word.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Splits the spans into words; a "\n" span marks the next word as starting a new line.
std::vector<Word> split_words(const std::vector<Span>& spans) {
    std::vector<Word> words;
    // True while the last piece ran to the very end of its span, so text opening the next span
    // without a blank continues the same word.
    bool in_word = false;
    bool pending_break = false;
    for (const Span& span : spans) {
        // Only a span that is exactly "\n" forces a break; a line feed inside longer text is an
        // ordinary blank.
        if (span.text == "\n") {
            in_word = false;
            pending_break = true;
            continue;
        }
        std::size_t pos = 0;
        while (pos < span.text.size()) {
            if (is_blank(span.text[pos])) {
                in_word = false;
                ++pos;
                continue;
            }
            std::size_t end = pos;
            while (end < span.text.size() && !is_blank(span.text[end])) ++end;
            if (!in_word) {
                // The new word takes over the pending break, so the words after it do not break
                // again.
                words.push_back(Word{{}, 0, pending_break});
                pending_break = false;
            }
            const std::string piece = span.text.substr(pos, end - pos);
            // words.back() exists here: in_word is only set after a word was pushed.
            words.back().width += text_width(piece);
            words.back().pieces.push_back(Span{piece, span.marks});
            in_word = end == span.text.size();
            pos = end;
        }
    }
    return words;
}

// Cuts a word wider than `width` into parts of at most `width` columns (at least one character
// each).
std::vector<Word> cut_word(const Word& word, std::size_t width) {
    // Starting with one empty part keeps parts.back() valid. The parts leave forced_break_before
    // false; wrap() reads that flag from the whole word.
    std::vector<Word> parts(1);
    for (const Span& piece : word.pieces) {
        std::size_t pos = 0;
        while (pos < piece.text.size()) {
            const std::size_t start = pos;
            unicode::decode_next(piece.text, pos);
            const std::string ch = piece.text.substr(start, pos - start);
            const std::size_t w = text_width(ch);
            // "abcde" at width 2 becomes "ab", "cd", "e". The second test lets an empty part
            // accept a character that is itself too wide, such as a two-column one at width 1,
            // instead of leaving an empty part behind.
            if (parts.back().width + w > width && parts.back().width > 0) parts.emplace_back();
            Word& part = parts.back();
            // Characters with equal marks gather in one piece; a new part or a change of marks
            // starts another.
            if (part.pieces.empty() || part.pieces.back().marks != piece.marks) {
                part.pieces.push_back(Span{"", piece.marks});
            }
            part.pieces.back().text += ch;
            part.width += w;
        }
    }
    return parts;
}

// Lists the attributes first and then at most one colour: BOLD with LINK gives "1;4;34", HEADING
// alone "1;35".
std::string sgr_codes(std::uint16_t marks) {
    std::string codes;
    const auto add = [&codes](std::string_view code) {
        if (!codes.empty()) codes += ';';
        codes += code;
    };
    if (marks & (BOLD | HEADING)) add("1");
    if (marks & DIM) add("2");
    if (marks & ITALIC) add("3");
    if (marks & (UNDERLINE | LINK)) add("4");
    if (marks & STRIKE) add("9");
    // Only one foreground colour can show, so CODE wins over LINK and LINK over HEADING; their
    // bold and underline are still added above.
    if (marks & CODE) {
        add("33");
    } else if (marks & LINK) {
        add("34");
    } else if (marks & HEADING) {
        add("35");
    }
    return codes;
}

}  // namespace

std::size_t text_width(std::string_view text) {
    std::size_t width = 0;
    // The loop has no step of its own because decode_next moves pos past the character it reads.
    for (std::size_t pos = 0; pos < text.size();) {
        const int w = term::unicode::standard_width(unicode::decode_next(text, pos));
        // Zero or negative widths add nothing; casting a negative one would turn it into a huge
        // number.
        if (w > 0) width += static_cast<std::size_t>(w);
    }
    return width;
}

std::size_t line_width(const Line& line) {
    std::size_t width = 0;
    for (const Span& span : line) width += text_width(span.text);
    return width;
}

std::vector<Line> wrap(const std::vector<Span>& spans, std::size_t width) {
    if (width == 0) width = 1;
    // There is always a line to append to, so empty input gives one empty line.
    std::vector<Line> lines(1);
    std::size_t current = 0;
    for (const Word& whole : split_words(spans)) {
        if (whole.forced_break_before) {
            lines.emplace_back();
            current = 0;
        }
        // A word that fits becomes a list of one, so the loop below handles both cases.
        const std::vector<Word> parts =
            whole.width > width ? cut_word(whole, width) : std::vector<Word>{whole};
        for (const Word& word : parts) {
            // The 1 is the joining blank: at width 10 with 5 columns used, a word of 4 still fits
            // and one of 5 moves on. Parts of a cut word never end up joined by a blank, since
            // each part opens with the character that no longer fitted on the one before.
            if (current > 0 && current + 1 + word.width > width) {
                lines.emplace_back();
                current = 0;
            }
            Line& line = lines.back();
            if (current > 0) {
                // A blank between two pieces of the same style takes that style, so a styled
                // phrase stays one run.
                const std::uint16_t before = line.back().marks;
                // The whole mark sets must match: BOLD next to BOLD with LINK gets an unmarked
                // blank.
                const std::uint16_t marks =
                    before == word.pieces.front().marks ? before : std::uint16_t{NONE};
                line.push_back(Span{" ", marks});
                ++current;
            }
            line.insert(line.end(), word.pieces.begin(), word.pieces.end());
            current += word.width;
        }
    }
    return lines;
}

std::string paint(std::string_view text, std::uint16_t marks) {
    if (marks == NONE || text.empty() || !style::enabled()) return std::string(text);
    // The closing reset drops every attribute, so each run has to state its full set of codes;
    // BOLD "x" becomes ESC[1m, x, ESC[0m.
    return "\x1b[" + sgr_codes(marks) + "m" + std::string(text) + "\x1b[0m";
}

std::string paint(const Line& line) {
    std::string out;
    // Neighbouring pieces with the same marks share one sequence.
    for (std::size_t i = 0; i < line.size();) {
        std::string text = line[i].text;
        const std::uint16_t marks = line[i].marks;
        // The leading ++i steps past the piece already copied, so the outer loop moves on even
        // when no neighbour matches.
        for (++i; i < line.size() && line[i].marks == marks; ++i) text += line[i].text;
        out += paint(text, marks);
    }
    return out;
}

}  // namespace tarvic::commands::display
