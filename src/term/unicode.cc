// Grapheme segmentation and widths on utf8proc, with the terminal's own width rules.
#include "term/unicode.h"

#include <utf8proc.h>

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>

#include "base/utf8.h"
#include "term/cell.h"

namespace tarvic::term {
namespace unicode {
namespace {

constexpr char32_t VS15 = 0xFE0E;
constexpr char32_t VS16 = 0xFE0F;
constexpr char32_t ZWJ = 0x200D;

bool is_regional_indicator(char32_t cp) { return cp >= 0x1F1E6 && cp <= 0x1F1FF; }
bool is_emoji_modifier(char32_t cp) { return cp >= 0x1F3FB && cp <= 0x1F3FF; }

bool is_pictographic(char32_t cp) {
    int bound = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp))->boundclass;
    return bound == UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC ||
           bound == UTF8PROC_BOUNDCLASS_E_BASE || bound == UTF8PROC_BOUNDCLASS_E_BASE_GAZ;
}

// Characters with an emoji form selected by VS16: pictographs and the keycap bases.
bool has_emoji_form(char32_t cp) {
    return is_pictographic(cp) || cp == '#' || cp == '*' || (cp >= '0' && cp <= '9');
}

// `charwidth` is utf8proc's width of `cp`.
int char_width(char32_t cp, int charwidth) {
    // DEL and C1 controls reach the screen only as text, and then take a column.
    if (cp == 0x7F || (cp >= 0x80 && cp <= 0x9F)) return 1;
    return charwidth;
}

int char_width(char32_t cp) {
    return char_width(cp, utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp)));
}

// width_of(cp) with utf8proc's width of `cp` at hand.
std::uint8_t code_point_width(char32_t cp, int charwidth) {
    // Printable ASCII (the controls never reach the screen as text).
    if (cp >= 0x20 && cp < 0x80) return 1;
    if (cp == VS15 || cp == VS16) {
        std::string text;
        utf8::append(text, cp);
        return width_of(std::string_view(text));
    }
    int w = char_width(cp, charwidth);
    return static_cast<std::uint8_t>(w < 0 ? 0 : w > 2 ? 2 : w);
}

static_assert(PLAIN_CLASSES == ((1u << UTF8PROC_BOUNDCLASS_OTHER) |
                                (1u << UTF8PROC_BOUNDCLASS_EXTENDED_PICTOGRAPHIC) |
                                (1u << UTF8PROC_BOUNDCLASS_LV) | (1u << UTF8PROC_BOUNDCLASS_LVT)));
static_assert(UTF8PROC_BOUNDCLASS_START == 0 && UTF8PROC_BOUNDCLASS_E_ZWG <= CLASS_MASK);

std::uint8_t compute_properties(char32_t cp) {
    const utf8proc_property_t* property = utf8proc_get_property(static_cast<utf8proc_int32_t>(cp));
    const int boundclass = property->boundclass;
    const std::uint8_t width = code_point_width(cp, property->charwidth);
    const bool plain = ((PLAIN_CLASSES >> boundclass) & 1) != 0 && width != 0;
    return static_cast<std::uint8_t>(boundclass | width << WIDTH_SHIFT | (plain ? PLAIN : 0));
}

constexpr std::size_t BLOCK_BITS = detail::PROPERTY_BLOCK_BITS;

const std::uint8_t* fill_block(std::size_t block) {
    auto entries = std::make_unique<std::uint8_t[]>(std::size_t{1} << BLOCK_BITS);
    for (std::size_t i = 0; i < (std::size_t{1} << BLOCK_BITS); ++i) {
        entries[i] = compute_properties(static_cast<char32_t>(block << BLOCK_BITS | i));
    }
    // Another thread may have filled it meanwhile: then its block stays and ours goes. Blocks
    // are never freed.
    const std::uint8_t* expected = nullptr;
    if (detail::property_blocks[block].compare_exchange_strong(expected, entries.get(),
                                                               std::memory_order_acq_rel)) {
        return entries.release();
    }
    return expected;
}

}  // namespace

namespace detail {

std::atomic<const std::uint8_t*> property_blocks[PROPERTY_BLOCK_COUNT];

std::uint8_t properties_slow(char32_t cp) {
    if (cp >= 0x110000) cp = utf8::REPLACEMENT_CHARACTER;
    const std::size_t block = cp >> BLOCK_BITS;
    const std::uint8_t* entries = property_blocks[block].load(std::memory_order_acquire);
    if (!entries) entries = fill_block(block);
    return entries[cp & ((1u << BLOCK_BITS) - 1)];
}

}  // namespace detail

std::uint8_t width_of(char32_t cp) { return properties(cp) >> WIDTH_SHIFT & 3; }

int standard_width(char32_t cp) { return utf8proc_charwidth(static_cast<utf8proc_int32_t>(cp)); }

std::uint8_t width_of(std::string_view text) {
    // Most clusters are one character: its own width, with nothing to join.
    if (std::optional<char32_t> cp = utf8::single(text); cp && *cp != VS15 && *cp != VS16) {
        return width_of(*cp);
    }
    int total = 0;
    int base_width = 0;  // the width the last base character contributed
    char32_t base = 0;
    char32_t prev = 0;
    bool ri_open = false;  // a regional indicator waits for its pair
    std::size_t pos = 0;
    while (pos < text.size()) {
        char32_t cp = utf8::next(text, pos);
        int w;
        if (cp == VS16) {
            w = (base_width == 1 && has_emoji_form(base)) ? 1 : 0;
            base_width += w;
        } else if (cp == VS15) {
            w = (base_width == 2 && is_pictographic(base)) ? -1 : 0;
            base_width += w;
        } else if (prev == ZWJ && is_pictographic(cp)) {
            w = 0;  // joined into the glyph before it
        } else if (is_emoji_modifier(cp) && is_pictographic(base)) {
            w = 0;
        } else if (is_regional_indicator(cp) && ri_open) {
            w = 2 - base_width;  // the pair is one flag, two columns
            ri_open = false;
        } else {
            w = char_width(cp);
            if (w > 0) {
                base = cp;
                base_width = w;
                ri_open = is_regional_indicator(cp);
            }
        }
        total += w;
        prev = cp;
    }
    if (total < 0) return 0;
    return static_cast<std::uint8_t>(total > 2 ? 2 : total);
}

}  // namespace unicode

bool GraphemeBuffer::push(std::uint8_t byte) {
    if (m_byte_count == 0) {
        int len = utf8::sequence_length(byte);
        if (len == 1) return push_code_point(byte);
        if (len == 0) return push_code_point(utf8::REPLACEMENT_CHARACTER);
    }
    m_bytes[m_byte_count++] = byte;
    int len = utf8::sequence_length(m_bytes[0]);
    if (!utf8::valid_prefix(m_bytes.data(), m_byte_count)) {
        // The byte that broke the sequence goes with it.
        m_byte_count = 0;
        return push_code_point(utf8::REPLACEMENT_CHARACTER);
    }
    if (m_byte_count < len) return false;
    char32_t cp = utf8::decode_complete(m_bytes.data(), len);
    m_byte_count = 0;
    return push_code_point(cp);
}

namespace {
// The length of the sequence a lead byte starts, four bits for each value of the byte's high
// half: 0-7 ASCII, 8-B continuation bytes (which start none), C-D two, E three and F four (F8-FF
// start none either, and are checked apart). Worked out in registers: the next character's
// place waits on it.
constexpr std::uint64_t LEAD_LENGTHS = 0x4322'0000'1111'1111;

// A sequence by its length (0 for none).
struct Sequence {
    // The high bits of the bytes after the lead, each of which must read 10xxxxxx.
    std::uint32_t tail;
    // The code points it may hold, from `least` on: below are overlong forms.
    std::uint32_t least;
    std::uint32_t span;
    // The lead's bits that belong to the code point.
    std::uint32_t lead_bits;
    // Drops the bits of the bytes past the sequence from a four-byte decoding.
    std::uint32_t shift;
};
// Without a sequence the decoding is 0, below the least code point.
constexpr Sequence SEQUENCES[] = {{0, 1, 0, 0, 18},
                                  {0, 0, 0x7F, 0x7F, 18},
                                  {0xC000, 0x80, 0x7FF - 0x80, 0x1F, 12},
                                  {0xC0C000, 0x800, 0xFFFF - 0x800, 0x0F, 6},
                                  {0xC0C0C000, 0x10000, 0x10FFFF - 0x10000, 0x07, 0}};

// The well-formed sequence at the start of `word`'s bytes as utf8::valid_length finds it,
// decoded with one set of steps for every length: the lengths in text that mixes ASCII, CJK and
// emoji follow no pattern that branches on them could learn. Returns the length, 0 for none,
// with the code point in `cp`.
int decode_word(std::uint32_t word, char32_t& cp) {
    static_assert(std::endian::native == std::endian::little);
    const std::uint32_t lead = word & 0xFF;
    const auto length = static_cast<int>(LEAD_LENGTHS >> (lead >> 4 << 2) & 0xF);
    const Sequence& sequence = SEQUENCES[length];
    cp = ((word & sequence.lead_bits) << 18 | (word >> 8 & 0x3F) << 12 | (word >> 16 & 0x3F) << 6 |
          (word >> 24 & 0x3F)) >>
         sequence.shift;
    const bool valid = lead < 0xF8 && (word & sequence.tail) == (sequence.tail & 0x80808080u) &&
                       cp - sequence.least <= sequence.span && cp - 0xD800 >= 0x800;
    return valid ? length : 0;
}
}  // namespace

std::size_t GraphemeBuffer::push_plain_run(const std::uint8_t* bytes, std::size_t size,
                                           std::size_t at, SimpleCluster* out, std::size_t room,
                                           std::size_t& taken) {
    char32_t last = m_last;
    std::uint8_t last_properties = m_last_properties;
    std::size_t n = 0;
    while (at < size && n < room) {
        std::uint64_t ahead = 0;
        static_assert(ASCII_STRETCH == sizeof ahead);
        if (at + sizeof ahead <= size) {
            std::memcpy(&ahead, bytes + at, sizeof ahead);
            // A stretch never starts with a byte past ASCII, so this needs no test of the first.
            if ((ahead & 0x8080808080808080ull) == 0) break;
        } else {
            for (std::size_t i = at; i < size; ++i)
                ahead |= std::uint64_t{bytes[i]} << 8 * (i - at);
        }
        char32_t cp;
        const int len = decode_word(static_cast<std::uint32_t>(ahead), cp);
        if (len == 0) break;
        const std::uint8_t properties = unicode::properties(cp);
        if (!(properties & unicode::PLAIN)) break;
        out[n++] = SimpleCluster{last, width_bits(last_properties)};
        last = cp;
        last_properties = properties;
        at += static_cast<std::size_t>(len);
    }
    taken = n;
    if (n > 0) {
        // As push_plain leaves it after completing a cluster.
        start(last, last_properties);
        m_break_state = last_properties & unicode::CLASS_MASK;
    }
    return at;
}

void GraphemeBuffer::complete() {
    char* const text = m_texts[m_pending].data();
    if (m_single) m_sizes[m_pending] = utf8::encode(m_last, text);
    const std::string_view view(text, m_sizes[m_pending]);
    m_completed.text = view;
    m_completed.width = m_single ? width_bits(m_last_properties) : unicode::width_of(view);
    m_completed.code_point = m_single ? m_last : 0;
    m_pending ^= 1;
    m_has_pending = false;
}

bool GraphemeBuffer::add(char32_t cp, std::uint8_t properties) {
    const int boundclass = properties & unicode::CLASS_MASK;
    if (!m_has_pending) {
        start(cp, properties);
        m_break_state = 0;
        return false;
    }
    const std::int32_t saved = m_break_state;
    // At the start the state is the class of the last code point.
    const int state = m_break_state == UTF8PROC_BOUNDCLASS_START
                          ? (m_last_properties & unicode::CLASS_MASK)
                          : m_break_state;
    bool breaks;
    if (((unicode::PLAIN_CLASSES >> boundclass) & 1) != 0 &&
        ((unicode::PLAIN_CLASSES >> state) & 1) != 0) {
        // Two code points of classes with a boundary between them, most pairs of text: the
        // segmentation state after it is the class of the second, as utf8proc would leave it.
        breaks = true;
        m_break_state = boundclass;
    } else {
        breaks =
            utf8proc_grapheme_break_stateful(static_cast<utf8proc_int32_t>(m_last),
                                             static_cast<utf8proc_int32_t>(cp), &m_break_state);
    }
    if (!breaks) {
        std::size_t& size = m_sizes[m_pending];
        if (m_single) size = utf8::encode(m_last, m_texts[m_pending].data());
        if (size + utf8::encoded_size(cp) > MAX_CLUSTER_BYTES) {
            // A full cluster takes nothing more; the segmentation state stays as it was.
            m_break_state = saved;
            return false;
        }
        size += utf8::encode(cp, m_texts[m_pending].data() + size);
        m_last = cp;
        m_last_properties = properties;
        m_single = false;
        return false;
    }
    complete();
    start(cp, properties);
    return true;
}

bool GraphemeBuffer::take_pending() {
    if (!m_has_pending) return false;
    m_break_state = 0;
    complete();
    return true;
}

void GraphemeBuffer::clear() {
    m_byte_count = 0;
    m_has_pending = false;
    m_single = false;
    m_break_state = 0;
}

}  // namespace tarvic::term
