// The escape sequences of styled text.
#include "commands/style.h"

#include <atomic>

namespace tarvic::commands::style {
namespace {

// Wraps text in one escape sequence built from a style, or hands it back unstyled while a
// process-wide switch is off. The switch is read anew on each paint, so a change affects later
// calls and not strings already made. Relaxed ordering is enough because no other data is
// published through the flag.
std::atomic<bool> g_enabled{false};

std::string codes(const Style& style) {
    std::string out;
    const auto add = [&out](const std::string& code) {
        if (!out.empty()) out += ';';
        out += code;
    };
    if (style.bold) add("1");
    if (style.dimmed) add("2");
    if (const Color* color = std::get_if<Color>(&style.color)) {
        // The enumerators count from 0 in the order of the ANSI colours, so Cyan (6) gives 36;
        // reordering Color would change the output.
        add(std::to_string(30 + static_cast<int>(*color)));
    } else if (const Rgb* rgb = std::get_if<Rgb>(&style.color)) {
        add("38;2;" + std::to_string(rgb->red) + ";" + std::to_string(rgb->green) + ";" +
            std::to_string(rgb->blue));
    }
    return out;
}

}  // namespace

bool enabled() { return g_enabled.load(std::memory_order_relaxed); }

void set_enabled(bool on) { g_enabled.store(on, std::memory_order_relaxed); }

std::string paint(std::string_view text, const Style& style) {
    const std::string code = codes(style);
    if (code.empty() || !enabled()) return std::string(text);
    const std::string start = "\x1b[" + code + "m";
    constexpr std::string_view reset = "\x1b[0m";
    std::string out = start;
    std::size_t pos = 0;
    for (std::size_t found; (found = text.find(reset, pos)) != std::string_view::npos;) {
        out.append(text.substr(pos, found + reset.size() - pos));
        out += start;
        // Searching resumes past the reset just copied; otherwise the same one would be found
        // forever.
        pos = found + reset.size();
    }
    out.append(text.substr(pos));
    out += reset;
    return out;
}

}  // namespace tarvic::commands::style
