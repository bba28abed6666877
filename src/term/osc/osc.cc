// OSC dispatch: splits the command number from its argument and queues the events.
#include "term/osc/osc.h"

#include <limits>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/log.h"
#include "base/unicode.h"
#include "base/utf8.h"
#include "term/state/state.h"

namespace tarvic::term::osc {
namespace {

using namespace osc_event;

// An unsigned decimal with an optional leading '+', at most `max`, after trimming.
std::optional<std::uint32_t> parse_decimal(std::string_view text, std::uint32_t max) {
    text = tarvic::unicode::trim(text);
    // Only one sign is removed: "+7" reads as 7, while "++7" fails at the second '+'.
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Checking after every digit also prevents wrap-around: with a limit of 65535 the next
        // step reaches at most 655359, well inside 32 bits.
        if (value > max) return std::nullopt;
    }
    return value;
}

std::optional<std::uint8_t> decimal_index(std::string_view text) {
    // The limit of 255 makes the narrowing cast below lossless; "256" is refused, not wrapped to
    // 0.
    auto v = parse_decimal(text, 255);
    return v ? std::optional<std::uint8_t>(static_cast<std::uint8_t>(*v)) : std::nullopt;
}

// Splits at every ';', keeping empty pieces.
std::vector<std::string_view> split(std::string_view text) {
    std::vector<std::string_view> pieces;
    while (true) {
        std::size_t semi = text.find(';');
        // The pieces are views into the caller's text. "1;;2" gives "1", "" and "2", and an empty
        // text gives one empty piece.
        pieces.push_back(text.substr(0, semi));
        if (semi == std::string_view::npos) return pieces;
        text.remove_prefix(semi + 1);
    }
}

// Each pair stands alone, so a bad index or colour drops only its own pair.
// "1;?;300;#ffffff;2;#000000" queues a query for 1, nothing for 300, and black for 2.
void palette(State& state, std::string_view args) {
    // Pairs of (index, colour); a trailing index without its ';' ends the list.
    while (true) {
        std::size_t semi = args.find(';');
        if (semi == std::string_view::npos) return;
        std::string_view index_piece = args.substr(0, semi);
        args.remove_prefix(semi + 1);
        std::size_t end = args.find(';');
        std::string_view color = args.substr(0, end);
        args = end == std::string_view::npos ? std::string_view() : args.substr(end + 1);
        if (auto index = decimal_index(index_piece)) {
            if (tarvic::unicode::trim(color) == "?") {
                state.osc_events.push(PaletteQuery{PaletteSlot::at(*index)});
            } else if (auto rgb = parse_rgb_color(color)) {
                state.osc_events.push(PaletteSet{PaletteSlot::at(*index), *rgb});
            }
        }
        if (end == std::string_view::npos) return;
    }
}

// Queues the working directory, given either as a plain path or as a file URL. A plain path is
// taken literally after trimming; percent escapes are decoded only in the URL form.
void cwd(State& state, std::string_view args) {
    std::string_view text = tarvic::unicode::trim(args);
    constexpr std::string_view SCHEME = "file://";
    if (text.substr(0, SCHEME.size()) != SCHEME) {
        state.osc_events.push(Cwd{std::string(text)});
        return;
    }
    std::string_view rest = text.substr(SCHEME.size());
    std::size_t slash = rest.find('/');
    std::string path =
        slash == std::string_view::npos ? std::string() : percent_decode(rest.substr(slash));
    state.osc_events.push(Cwd{std::move(path)});
}

// Changes the state directly and queues no event. Anything before the first ';' is ignored; later
// ';' characters belong to the target.
void hyperlink(State& state, std::string_view args) {
    std::size_t semi = args.find(';');
    std::string_view target = semi == std::string_view::npos ? args : args.substr(semi + 1);
    // An empty target closes the current link.
    if (target.empty()) {
        state.active_link = 0;
        return;
    }
    auto& uris = state.hyperlink_uris;
    // A target seen before gets its old number back, so repeated links use no further room in the
    // table. The number is a position in `uris`, so reordering that table would change which
    // target it stands for.
    for (std::size_t i = 0; i < uris.size(); ++i) {
        if (uris[i] == target) {
            state.active_link = static_cast<std::uint16_t>(i);
            return;
        }
    }
    // When the table is full, a new target is treated like no link, while known targets were
    // already matched above.
    if (uris.size() >= MAX_HYPERLINKS) {
        state.active_link = 0;
        return;
    }
    uris.emplace_back(target);
    state.active_link = static_cast<std::uint16_t>(uris.size() - 1);
}

void clipboard(State& state, std::string_view args) {
    std::size_t semi = args.find(';');
    std::string_view letters =
        semi == std::string_view::npos ? std::string_view() : args.substr(0, semi);
    std::string_view data = semi == std::string_view::npos ? args : args.substr(semi + 1);
    // One 'p' or 's' among the letters is enough for the primary selection, so "cp" selects it
    // too; no letters, or only others, mean the clipboard.
    bool primary = letters.find_first_of("ps") != std::string_view::npos;
    auto selection = primary ? ClipboardSelection::PrimarySelection : ClipboardSelection::Clipboard;
    data = tarvic::unicode::trim(data);
    if (data == "?") {
        state.osc_events.push(ClipboardRead{selection});
        return;
    }
    std::optional<std::string> decoded = base64::decode(data);
    // Data that is not base64, or does not decode to UTF-8 text, is dropped without an event.
    // "aGk=" decodes to "hi".
    if (!decoded || !utf8::is_valid(*decoded)) return;
    state.osc_events.push(ClipboardWrite{selection, std::move(*decoded)});
}

void palette_reset(State& state, std::string_view args) {
    std::string_view text = tarvic::unicode::trim(args);
    // Only an empty argument resets the whole palette. A list with no usable index queues nothing,
    // and "1;x;3" resets 1 and 3.
    if (text.empty()) {
        state.osc_events.push(PaletteReset{PaletteSlot::all()});
        return;
    }
    for (std::string_view piece : split(text)) {
        if (auto index = decimal_index(piece)) {
            state.osc_events.push(PaletteReset{PaletteSlot::at(*index)});
        }
    }
}

void prompt_marker(State& state, std::string_view args) {
    std::size_t semi = args.find(';');
    // Only the first ';' splits: "D;0" gives the name "D" and the arguments "0", and without a ';'
    // the whole text is the name.
    std::string name(args.substr(0, semi));
    std::string rest(semi == std::string_view::npos ? std::string_view() : args.substr(semi + 1));
    std::uint64_t pushed = state.screen().scrollback().total_pushed();
    std::uint64_t row = state.cursor().row;
    std::uint64_t max = std::numeric_limits<std::uint64_t>::max();
    // The sum stops at the largest 64-bit value instead of wrapping; comparing against `max - row`
    // tests this without overflowing. With 100 rows pushed and the cursor on row 5 the result is
    // 105.
    state.osc_events.push(
        PromptMarker{std::move(name), std::move(rest), pushed > max - row ? max : pushed + row});
}

// Accepts only the "notify" subcommand. "notify;Build;done; ok" gives the title "Build" and the
// body "done; ok", since just the first two separators count.
void notify(State& state, std::string_view args) {
    std::size_t first = args.find(';');
    if (args.substr(0, first) != "notify") return;
    // A bare "notify" has no title at all, whereas "notify;" has an empty one.
    if (first == std::string_view::npos) {
        state.osc_events.push(Notification{std::nullopt, std::string(), true});
        return;
    }
    std::string_view rest = args.substr(first + 1);
    std::size_t second = rest.find(';');
    std::string body(second == std::string_view::npos ? std::string_view()
                                                      : rest.substr(second + 1));
    state.osc_events.push(Notification{std::string(rest.substr(0, second)), std::move(body), true});
}

void user_var(State& state, std::string_view args) {
    constexpr std::string_view PREFIX = "SetUserVar=";
    if (args.substr(0, PREFIX.size()) != PREFIX) return;
    std::string_view rest = args.substr(PREFIX.size());
    // The name ends at the first '=', so the '=' padding of the base64 value stays intact:
    // "SetUserVar=k=aGk=" sets k to "hi".
    std::size_t eq = rest.find('=');
    if (eq == std::string_view::npos) return;
    std::optional<std::string> value = base64::decode(rest.substr(eq + 1));
    if (!value || !utf8::is_valid(*value)) return;
    state.osc_events.push(UserVar{std::string(rest.substr(0, eq)), std::move(*value)});
}

}  // namespace

// Serves the slots that take one colour and no index. Text that is neither "?" nor a readable
// colour queues nothing.
void osc_palette_set_or_query(State& state, std::string_view args, PaletteSlot slot) {
    if (tarvic::unicode::trim(args) == "?") {
        state.osc_events.push(PaletteQuery{slot});
    } else if (auto rgb = parse_rgb_color(args)) {
        state.osc_events.push(PaletteSet{slot, *rgb});
    }
}

// Reads the command number up to the first ';' and passes the rest to the handler for that number,
// which queues events on the state or, for links, sets the active one. A malformed number ends the
// call with no effect.
void dispatch(State& state, std::string_view payload) {
    std::size_t semi = payload.find(';');
    std::string_view number_part = payload.substr(0, semi);
    if (!utf8::is_valid(number_part)) return;
    std::optional<std::uint32_t> number = parse_decimal(number_part, 65535);
    if (!number) return;
    // Ill-formed UTF-8 is replaced here, once for all handlers, so the text they cut out at ';'
    // stays valid. This string owns the bytes their views point into and lives until the handler
    // returns.
    std::string args =
        semi == std::string_view::npos ? std::string() : utf8::lossy(payload.substr(semi + 1));
    auto& events = state.osc_events;
    switch (*number) {
        // Command 0 sets both titles and therefore queues two events, the window title first.
        case 0:
            events.push(WindowTitle{args});
            events.push(TabTitle{args});
            break;
        case 1:
            events.push(TabTitle{args});
            break;
        case 2:
            events.push(WindowTitle{args});
            break;
        case 4:
            palette(state, args);
            break;
        case 7:
            cwd(state, args);
            break;
        case 8:
            hyperlink(state, args);
            break;
        // The whole argument is the body, including any ';', and there is no title.
        case 9:
            events.push(Notification{std::nullopt, args, true});
            break;
        case 10:
            osc_palette_set_or_query(state, args, PaletteSlot::foreground());
            break;
        case 11:
            osc_palette_set_or_query(state, args, PaletteSlot::background());
            break;
        case 52:
            clipboard(state, args);
            break;
        case 104:
            palette_reset(state, args);
            break;
        // Commands 110 and 111 name their slot by number alone, so their argument is ignored.
        case 110:
            events.push(PaletteReset{PaletteSlot::foreground()});
            break;
        case 111:
            events.push(PaletteReset{PaletteSlot::background()});
            break;
        case 133:
            prompt_marker(state, args);
            break;
        case 777:
            notify(state, args);
            break;
        case 1337:
            user_var(state, args);
            break;
        default:
            log::trace("tarvic_term::osc", "unhandled OSC code={}", *number);
    }
}

}  // namespace tarvic::term::osc
