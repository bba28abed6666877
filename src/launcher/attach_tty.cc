// The attach-process lookup over the output of `ps -A -o pid,tty,args`.
#include "launcher/attach_tty.h"

#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "launcher/launcher.h"
#include "launcher/programs.h"
#include "platform/path_search.h"

namespace tarvic::launcher {

namespace {

// Turns a `ps` listing into the device path of one terminal. find_attach_tty runs the program and
// hands its text to pick_attach_tty, which cuts it into lines and asks match_line about each one;
// match_line in turn relies on names_session, words and parse_pid. The entries that pass are
// sorted by process id, and the tty of the first is the answer. A missing program, a failed run
// and a listing without a match all end in the same nullopt.
struct Match {
    std::uint32_t pid;
    std::string tty;
};

// A newline is not listed because pick_attach_tty has already cut the text at it.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; }

// Whether `line` holds the needle followed by white space or the end of the line, so that the
// lookup for "ab" does not take the attach process of "abc".
bool names_session(std::string_view line, std::string_view needle) {
    // The search goes on one byte after a hit with the wrong ending, since a right one may follow:
    // with the id "s1", a line holding "sessions attach s10" and later "sessions attach s1"
    // matches on the second hit.
    for (std::size_t at = line.find(needle); at != std::string_view::npos;
         at = line.find(needle, at + 1)) {
        const std::size_t end = at + needle.size();
        if (end == line.size() || is_blank(line[end])) return true;
    }
    return false;
}

// Stopping at `most` words leaves the command column unsplit. The views point into the text of
// `line` and are valid only as long as it is.
std::vector<std::string_view> words(std::string_view line, std::size_t most) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    while (out.size() < most) {
        while (pos < line.size() && is_blank(line[pos])) ++pos;
        if (pos == line.size()) break;
        std::size_t end = pos;
        while (end < line.size() && !is_blank(line[end])) ++end;
        out.push_back(line.substr(pos, end - pos));
        pos = end;
    }
    return out;
}

std::optional<std::uint32_t> parse_pid(std::string_view text) {
    // std::from_chars accepts no leading plus, so one is dropped first: "+77" reads as 77, while a
    // lone "+" leaves nothing to read and gives nullopt.
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t pid = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), pid);
    // Requiring `end` to be the end of the text refuses "12x", which from_chars alone would read
    // as 12; a number too large for 32 bits comes back as an error in `ec`.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return pid;
}

std::optional<Match> match_line(std::string_view line, std::string_view needle, unsigned own_pid) {
    if (!names_session(line, needle)) return std::nullopt;
    const auto fields = words(line, 2);
    if (fields.size() < 2 || fields[0] == "PID") return std::nullopt;
    // `ps` writes these marks for a process without a terminal, and "/dev/?" would name no device.
    if (fields[1] == "?" || fields[1] == "??") return std::nullopt;
    const auto pid = parse_pid(fields[0]);
    if (!pid || *pid == own_pid) return std::nullopt;
    return Match{*pid, "/dev/" + std::string(fields[1])};
}

std::string others_text(const std::vector<Match>& matches) {
    std::string text = "[";
    // Starts at 1 because matches[0] is the picked process, which the diagnostic names on its own.
    for (std::size_t i = 1; i < matches.size(); ++i) {
        if (i > 1) text += ", ";
        text.append("(").append(std::to_string(matches[i].pid)).append(", \"");
        text.append(matches[i].tty).append("\")");
    }
    return text + "]";
}

}  // namespace

std::optional<std::string> pick_attach_tty(std::string_view ps_output, std::string_view session_id,
                                           unsigned own_pid) {
    const std::string needle = "sessions attach " + std::string(session_id);
    std::vector<Match> matches;
    while (!ps_output.empty()) {
        const std::size_t end = ps_output.find('\n');
        std::string_view line = ps_output.substr(0, end);
        // A last line without a newline needs its own case: npos + 1 wraps to 0, nothing would be
        // removed and the loop would not end.
        ps_output.remove_prefix(end == std::string_view::npos ? ps_output.size() : end + 1);
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (auto match = match_line(line, needle, own_pid)) matches.push_back(std::move(*match));
    }
    if (matches.empty()) return std::nullopt;
    // Being stable, the sort keeps entries with equal process ids in the order `ps` listed them.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const Match& a, const Match& b) { return a.pid < b.pid; });
    if (matches.size() > 1) {
        diagnose("[launcher] find_attach_tty: " + std::to_string(matches.size()) +
                 " attach processes match session=" + std::string(session_id) +
                 "; picking pid=" + std::to_string(matches[0].pid) + " tty=" + matches[0].tty +
                 ". Other matches: " + others_text(matches) + "\n");
    }
    return matches[0].tty;
}

std::optional<std::string> find_attach_tty(std::string_view session_id,
                                           const platform::Environment& env) {
    const auto ps = platform::find_on_path("ps", env);
    if (!ps) return std::nullopt;
    auto output = run_collected({ps->string(), "-A", "-o", "pid,tty,args"});
    if (!output.ok() || !output->status.success()) return std::nullopt;
    // The text from lossy_text is a temporary that lives until the call returns, which is long
    // enough because the result is a string of its own.
    return pick_attach_tty(lossy_text(output->out), session_id, static_cast<unsigned>(::getpid()));
}

}  // namespace tarvic::launcher
