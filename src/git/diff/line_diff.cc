// Line counts of a shortest edit script, where libgit2's diff is sure to find one.
#include "git/diff/line_diff.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "base/ascii.h"

namespace tarvic::git::diff {
namespace {

// Larger texts are left to libgit2, and so are scripts of more edits: its diff stops looking for
// a shortest script only once a search from either end has cost 256 edits, and searches from
// both ends of a script of at most 256 meet before they cost 129.
constexpr std::size_t MAX_TEXT = std::size_t{1} << 20;
constexpr long MAX_EDITS = 256;

using Lines = std::vector<std::string_view>;

// Each line with its line feed; a last line without one is a line too.
Lines lines_of(std::string_view text) {
    Lines lines;
    lines.reserve(text.size() / 32 + 1);
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t feed = text.find('\n', start);
        const std::size_t next = feed == std::string_view::npos ? text.size() : feed + 1;
        lines.push_back(text.substr(start, next - start));
        start = next;
    }
    return lines;
}

bool control_byte(unsigned char byte) {
    return (byte < 0x20 && byte != '\t' && byte != '\n' && byte != '\r') || byte == 0x7F;
}

// A text libgit2 reads as text for certain: no control byte but tab, line feed and carriage
// return, no byte-order mark. Read 8 bytes at a time, each byte of a word only where the word
// may hold one.
bool plain_text(std::string_view text) {
    if (text.size() > MAX_TEXT) return false;
    if (!text.empty()) {
        const auto first = static_cast<unsigned char>(text.front());
        if (first == 0xEF || first == 0xFE || first == 0xFF) return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + i, 8);
        if (control_or_delete_bits(word) != 0 &&
            std::any_of(bytes + i, bytes + i + 8, control_byte)) {
            return false;
        }
    }
    return std::none_of(bytes + i, bytes + text.size(), control_byte);
}

// The changed lines of both sides as numbers, equal lines alike; none where libgit2 might not
// find a shortest script: where a changed line of one side occurs often enough in the other text
// that libgit2 may leave it out of its matching (from the square root of the changed lines'
// count on, below the least limit it uses), or where the lines that occur only on their own side
// already make more than MAX_EDITS edits.
struct Classes {
    std::vector<std::uint32_t> old_side;
    std::vector<std::uint32_t> new_side;
};

std::optional<Classes> classify(const Lines& old_lines, const Lines& new_lines, std::size_t prefix,
                                std::size_t old_end, std::size_t new_end) {
    // Lines told apart by an open-addressed table of their hashes, numbered in order of first
    // sight (a number is one more than the class's place in `classes`).
    struct Class {
        std::string_view line;
        std::array<std::size_t, 2> occurrences{};
    };
    std::vector<Class> classes;
    std::size_t slots = 16;
    while (slots < 2 * (old_lines.size() + new_lines.size())) slots *= 2;
    std::vector<std::uint32_t> table(slots, 0);
    const auto class_of = [&](std::string_view line) -> std::uint32_t& {
        std::size_t slot = std::hash<std::string_view>()(line) & (slots - 1);
        while (table[slot] != 0 && classes[table[slot] - 1].line != line) {
            slot = (slot + 1) & (slots - 1);
        }
        return table[slot];
    };
    std::array<std::vector<std::uint32_t>, 2> ids;
    for (const auto& [lines, side] : {std::pair{&old_lines, 0}, std::pair{&new_lines, 1}}) {
        ids[side].reserve(lines->size());
        for (std::string_view line : *lines) {
            std::uint32_t& id = class_of(line);
            if (id == 0) {
                classes.push_back({line, {}});
                id = static_cast<std::uint32_t>(classes.size());
            }
            ++classes[id - 1].occurrences[side];
            ids[side].push_back(id);
        }
    }
    const std::size_t changed = std::min(old_end, new_end) - prefix;
    const auto limit = std::max<std::size_t>(1, std::sqrt(static_cast<double>(changed)));
    std::size_t unmatched = 0;
    Classes out;
    const auto add = [&](int side, std::size_t end, std::vector<std::uint32_t>& out_ids) {
        for (std::size_t i = prefix; i < end; ++i) {
            const std::uint32_t id = ids[side][i];
            const std::size_t elsewhere = classes[id - 1].occurrences[1 - side];
            if (elsewhere >= limit) return false;
            if (elsewhere == 0) ++unmatched;
            out_ids.push_back(id);
        }
        return true;
    };
    if (!add(0, old_end, out.old_side) || !add(1, new_end, out.new_side) ||
        unmatched > static_cast<std::size_t>(MAX_EDITS)) {
        return std::nullopt;
    }
    return out;
}

// The length of a shortest edit script from `a` to `b` (lines deleted and added), if at most
// MAX_EDITS: the furthest point reached on each diagonal with d edits, for d = 0, 1, ...
std::optional<long> shortest_edits(const std::vector<std::uint32_t>& a,
                                   const std::vector<std::uint32_t>& b) {
    const auto n = static_cast<long>(a.size());
    const auto m = static_cast<long>(b.size());
    std::vector<long> furthest(2 * MAX_EDITS + 3, -1);
    const auto at = [&](long k) -> long& { return furthest[k + MAX_EDITS + 1]; };
    for (long d = 0; d <= MAX_EDITS; ++d) {
        for (long k = -d; k <= d; k += 2) {
            long x = d == 0 ? 0 : -1;
            // One line more of `b` (from diagonal k + 1), or one more of `a` (from k - 1).
            if (d > 0 && k + 1 <= d - 1 && at(k + 1) >= 0 && at(k + 1) - k <= m) x = at(k + 1);
            if (d > 0 && k - 1 >= 1 - d && at(k - 1) >= 0 && at(k - 1) < n) {
                x = std::max(x, at(k - 1) + 1);
            }
            if (x < 0) {
                at(k) = -1;
                continue;
            }
            long y = x - k;
            while (x < n && y < m && a[x] == b[y]) ++x, ++y;
            at(k) = x;
            if (x == n && y == m) return d;
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<LineCount> count_shortest(std::optional<std::string_view> old_text,
                                        std::optional<std::string_view> new_text) {
    if ((old_text && !plain_text(*old_text)) || (new_text && !plain_text(*new_text))) {
        return std::nullopt;
    }
    const Lines old_lines = old_text ? lines_of(*old_text) : Lines();
    const Lines new_lines = new_text ? lines_of(*new_text) : Lines();
    // Lines the two sides begin and end with alike are matched as they are.
    std::size_t prefix = 0;
    while (prefix < old_lines.size() && prefix < new_lines.size() &&
           old_lines[prefix] == new_lines[prefix]) {
        ++prefix;
    }
    std::size_t old_end = old_lines.size();
    std::size_t new_end = new_lines.size();
    while (old_end > prefix && new_end > prefix &&
           old_lines[old_end - 1] == new_lines[new_end - 1]) {
        --old_end;
        --new_end;
    }
    const auto n = static_cast<long>(old_end - prefix);
    const auto m = static_cast<long>(new_end - prefix);
    if (n == 0 || m == 0) {
        return LineCount{static_cast<std::size_t>(m), static_cast<std::size_t>(n)};
    }
    const auto classes = classify(old_lines, new_lines, prefix, old_end, new_end);
    if (!classes) return std::nullopt;
    const auto edits = shortest_edits(classes->old_side, classes->new_side);
    if (!edits) return std::nullopt;
    const long common = (n + m - *edits) / 2;
    return LineCount{static_cast<std::size_t>(m - common), static_cast<std::size_t>(n - common)};
}

}  // namespace tarvic::git::diff
