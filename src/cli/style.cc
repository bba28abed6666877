// The colour decision and the escape sequences of styled text.
#include "cli/style.h"

#include <unistd.h>

#include <atomic>

#include "platform/environment.h"
#include "platform/terminal.h"

namespace tarvic::cli::style {
namespace {

// -1 undecided, 0 off, 1 on.
std::atomic<int> g_enabled{-1};

// Gives only the parameters between the escape prefix and the final "m": bold with the colour 255,
// 0, 10 becomes "1;38;2;255;0;10". An empty result means a plain style, which `paint` returns
// unstyled.
std::string codes(const Style& style) {
    std::string out;
    const auto add = [&out](const std::string& code) {
        if (!out.empty()) out += ';';
        out += code;
    };
    if (style.bold) add("1");
    if (style.dimmed) add("2");
    if (const Color* color = std::get_if<Color>(&style.color)) {
        // Ties the numeric values of `Color` to the terminal's foreground codes: value 2 gives
        // "32".
        add(std::to_string(30 + static_cast<int>(*color)));
    } else if (const Rgb* rgb = std::get_if<Rgb>(&style.color)) {
        add("38;2;" + std::to_string(rgb->red) + ";" + std::to_string(rgb->green) + ";" +
            std::to_string(rgb->blue));
    }
    return out;
}

}  // namespace

// The order sets the precedence: a forcing CLICOLOR_FORCE wins over NO_COLOR, whose value is not
// looked at. CLICOLOR_FORCE=0 does not switch colour off, it only lets the later checks decide.
bool decide(const platform::Environment& env, bool stdout_is_terminal) {
    const auto force = env.get("CLICOLOR_FORCE");
    if (force && *force != "0") return true;
    if (env.get("NO_COLOR")) return false;
    const auto clicolor = env.get("CLICOLOR");
    return stdout_is_terminal && (!clicolor || *clicolor != "0");
}

bool enabled() {
    int state = g_enabled.load(std::memory_order_relaxed);
    if (state < 0) {
        const bool on =
            decide(platform::process_environment(), platform::is_terminal(STDOUT_FILENO));
        int expected = -1;
        // Stores the decision only if the state is still -1, so a `set_enabled` that ran meanwhile
        // is kept; the reload picks up whichever value won.
        g_enabled.compare_exchange_strong(expected, on ? 1 : 0);
        state = g_enabled.load(std::memory_order_relaxed);
    }
    return state == 1;
}

void set_enabled(bool on) { g_enabled.store(on ? 1 : 0); }

std::string paint(std::string_view text, const Style& style) {
    const std::string code = codes(style);
    if (code.empty() || !enabled()) return std::string(text);
    const std::string start = "\x1b[" + code + "m";
    constexpr std::string_view reset = "\x1b[0m";
    std::string out = start;
    std::size_t pos = 0;
    // A reset inside the text, as left by an already painted piece, would end the outer style as
    // well. The outer start sequence is therefore repeated after each one, and the search resumes
    // behind it.
    for (std::size_t found; (found = text.find(reset, pos)) != std::string_view::npos;) {
        out.append(text.substr(pos, found + reset.size() - pos));
        out += start;
        pos = found + reset.size();
    }
    out.append(text.substr(pos));
    out += reset;
    return out;
}

}  // namespace tarvic::cli::style
