// Grapheme grouping with the fast path for plain code points agrees with utf8proc's own
// segmentation, and the per-code-point property table with utf8proc's classes.
#include <gtest/gtest.h>
#include <utf8proc.h>

#include <random>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "term/unicode.h"

namespace tarvic::term {
namespace {

TEST(UnicodeProperties, ClassesAndPlainBitAgreeWithUtf8proc) {
    for (char32_t cp = 0; cp < 0x110000; ++cp) {
        const std::uint8_t props = unicode::properties(cp);
        const int expected = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass;
        ASSERT_EQ(props & unicode::CLASS_MASK, expected) << static_cast<std::uint32_t>(cp);
        const int width = props >> unicode::WIDTH_SHIFT & 3;
        ASSERT_EQ(width, unicode::width_of(cp)) << static_cast<std::uint32_t>(cp);
        const bool plain = (props & unicode::PLAIN) != 0;
        const bool plain_class = expected == UTF8PROC_BOUNDCLASS_OTHER ||
                                 expected == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC ||
                                 expected == UTF8PROC_BOUNDCLASS_LV ||
                                 expected == UTF8PROC_BOUNDCLASS_LVT;
        ASSERT_EQ(plain, plain_class && width != 0) << static_cast<std::uint32_t>(cp);
    }
    for (char32_t c = 0x20; c < 0x7F; ++c)
        EXPECT_EQ(unicode::properties(c), unicode::PRINTABLE_ASCII);
}

// Code points of every class that matters to segmentation: plain ones (letters, CJK, emoji,
// Hangul syllables) and those that join or block (marks, joiners, selectors, Hangul jamo,
// regional indicators, prepended and spacing marks, modifiers, controls shown as text).
const char32_t SEGMENT_POOL[] = {
    U'a',   U'z',    0x00E9, 0x5B57, 0xAC00, 0xAC01, 0x1F642, 0x1F468, 0x1F469, 0x2764,
    0x0301, 0x200D,  0xFE0F, 0xFE0E, 0x1100, 0x1161, 0x11A8,  0x1F1EB, 0x1F1F7, 0x0600,
    0x0903, 0x1F3FD, 0x0085, 0x200B, 0x20E3, U'1',   0xE0067, 0x1F3F4, 0xFF21,  0x0E33,
};

// Clusters of `cps` by utf8proc alone.
std::vector<std::u32string> reference_clusters(const std::u32string& cps) {
    std::vector<std::u32string> out;
    std::int32_t state = 0;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        if (i == 0 ||
            utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(cps[i - 1]),
                                             static_cast<utf8proc_int32_t>(cps[i]), &state)) {
            out.emplace_back();
        }
        out.back() += cps[i];
    }
    return out;
}

std::u32string decode_all(std::string_view text) {
    std::u32string out;
    for (std::size_t pos = 0; pos < text.size();) out += utf8::next(text, pos);
    return out;
}

// Clusters of `cps` as the emulator groups them: the plain fast path first, as the text path
// tries it, else the ordinary one.
std::vector<std::u32string> buffer_clusters(const std::u32string& cps,
                                            std::vector<std::uint8_t>& widths) {
    GraphemeBuffer buffer;
    std::vector<std::u32string> out;
    auto take = [&](const ClusterView& done) {
        out.push_back(decode_all(done.text));
        widths.push_back(done.width);
    };
    for (char32_t cp : cps) {
        const std::uint8_t props = unicode::properties(cp);
        SimpleCluster done{};
        switch (buffer.push_plain(cp, props, done)) {
            case GraphemeBuffer::Plain::Completed:
                out.push_back(std::u32string(1, done.code_point));
                widths.push_back(done.width);
                break;
            case GraphemeBuffer::Plain::Pending:
                break;
            case GraphemeBuffer::Plain::NotTaken:
                if (buffer.push_code_point(cp, props)) take(buffer.completed());
                break;
        }
    }
    if (buffer.take_pending()) take(buffer.completed());
    return out;
}

TEST(Graphemes, FastPathGroupsAsUtf8procDoes) {
    std::mt19937 random(28);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(SEGMENT_POOL) - 1);
    for (int round = 0; round < 3000; ++round) {
        // Short enough that no cluster reaches the byte cap.
        std::u32string cps;
        for (int i = 0; i < 24; ++i) cps += SEGMENT_POOL[pick(random)];
        std::vector<std::uint8_t> widths;
        const std::vector<std::u32string> got = buffer_clusters(cps, widths);
        ASSERT_EQ(got, reference_clusters(cps)) << "round " << round;
        for (std::size_t i = 0; i < got.size(); ++i) {
            std::string text;
            for (char32_t cp : got[i]) utf8::append(text, cp);
            ASSERT_EQ(widths[i], unicode::width_of(std::string_view(text))) << "round " << round;
        }
    }
}

}  // namespace
}  // namespace tarvic::term
