// WezTerm through its command-line interface.
#include "launcher/wezterm.h"

#include <charconv>

#include "base/json.h"
#include "base/unicode.h"
#include "launcher/attach_tty.h"
#include "launcher/posix_split.h"
#include "launcher/programs.h"

namespace tarvic::launcher {

namespace {

// Drives WezTerm by running its command-line program and reading the exit status and output. A
// launch splits the command line, tries to spawn a pane in the running GUI and, when no pane id
// comes back, starts a new GUI. Refocusing and closing share one search: the session's attach
// process gives a tty, the pane list is scanned for that tty, and the id found goes into a second
// command. Nothing is kept between calls, so the program and the panes are looked up afresh.
// Diagnostics written here start with the tag below.
constexpr std::string_view TAG = "[launcher:wezterm] ";

// A missing member and one that is not a string both give an empty string, so {"title": 7} yields
// a pane without a title and does not drop the entry.
std::string text_member(const Value& entry, std::string_view key) {
    const Value* member = entry.find(key);
    return member != nullptr && member->is_string() ? member->as_string() : std::string();
}

// The whole text must be a decimal number that fits 32 bits: "17" gives 17, while "17x" stops
// early and 4294967296 is out of range, so both give none. A single leading plus is removed first
// because from_chars does not accept one.
std::optional<std::uint32_t> parse_pane_id(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    std::uint32_t id = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return id;
}

// The program goes in front because the first element of the vector is what gets run; the rest are
// its arguments.
std::vector<std::string> with_program(const std::filesystem::path& program,
                                      std::vector<std::string> args) {
    args.insert(args.begin(), program.string());
    return args;
}

// Runs one `cli` command that only needs to be waited for; whatever it reports is dropped.
void run_ignored(const std::filesystem::path& program, std::vector<std::string> args) {
    (void)run_collected(with_program(program, std::move(args)));
}

// `cli spawn -- <words>`: the new pane's id, or none when the command could not run, failed or
// printed no id (then a new GUI is started instead).
std::optional<std::uint32_t> spawn_in_gui(const std::filesystem::path& program,
                                          const std::vector<std::string>& words) {
    // The `--` ends WezTerm's own options, so a word of the command that begins with a dash is not
    // taken as one of them.
    std::vector<std::string> args{"cli", "spawn", "--"};
    args.insert(args.end(), words.begin(), words.end());
    auto output = run_collected(with_program(program, std::move(args)));
    // This branch means the program could not be run at all; the next one means it ran and
    // reported failure. Both give none, which sends the caller to its fallback.
    if (!output.ok()) {
        diagnose(std::string(TAG) + "cli spawn failed to invoke: " + output.error().message() +
                 "\n");
        return std::nullopt;
    }
    if (!output->status.success()) {
        diagnose(std::string(TAG) + "cli spawn returned non-zero (no GUI?): stderr=" +
                 std::string(unicode::trim(lossy_text(output->err))) + "\n");
        return std::nullopt;
    }
    // The output is trimmed before parsing, so " 17 " and a newline still give 17. Output that is
    // not an id gives none without a diagnostic.
    return parse_pane_id(unicode::trim(lossy_text(output->out)));
}

}  // namespace

namespace wezterm {

std::vector<Pane> parse_panes(std::string_view json_text) {
    auto parsed = json::parse(lossy_text(json_text));
    if (!parsed.ok()) {
        diagnose(std::string(TAG) + "cli list JSON parse failed: " + parsed.error().text() + "\n");
        return {};
    }
    // Valid JSON is not enough: `{}` parses but is no list of panes.
    if (!parsed->is_seq()) {
        diagnose(std::string(TAG) + "cli list JSON wasn't an array\n");
        return {};
    }
    std::vector<Pane> panes;
    for (const Value& entry : parsed->as_seq()) {
        // Members are looked up only in objects; any other entry leaves the pointer null and is
        // skipped like an object without an id. One bad entry does not cost the others.
        const Value* id = entry.is_map() ? entry.find("pane_id") : nullptr;
        if (id == nullptr || !id->is_uint()) continue;
        panes.push_back(Pane{static_cast<std::uint32_t>(id->as_uint()), text_member(entry, "title"),
                             text_member(entry, "tty_name")});
    }
    return panes;
}

}  // namespace wezterm

// Reads the environment on every call, so a program installed after the launcher was built is
// still found.
std::optional<std::filesystem::path> WezTerm::resolve_binary() const {
    return resolve_program("wezterm", "/Applications/WezTerm.app/Contents/MacOS/wezterm", m_env);
}

std::vector<wezterm::Pane> WezTerm::list_panes(const std::filesystem::path& program) const {
    auto output = run_collected(with_program(program, {"cli", "list", "--format", "json"}));
    if (!output.ok()) {
        diagnose(std::string(TAG) + "cli list spawn failed: " + output.error().message() + "\n");
        return {};
    }
    // A failing exit status gives an empty list without a diagnostic, so callers cannot tell it
    // from a GUI without panes.
    if (!output->status.success()) return {};
    return wezterm::parse_panes(output->out);
}

LauncherResult<void> WezTerm::launch_with_command(std::string_view command_line,
                                                  std::string_view title) const {
    // The command line is checked before the program is looked up, so a malformed one is reported
    // as such even where WezTerm is not installed, and nothing has been run by then.
    const auto words = posix_split(command_line);
    if (!words) {
        return err(LauncherError::app_error("couldn't parse command for wezterm: " +
                                            debug_quoted(command_line)));
    }
    // Without this check a command line of no words would still open a tab or window with no
    // command given.
    if (words->empty()) return err(LauncherError::app_error("empty command after parsing"));
    const auto program = resolve_binary();
    if (!program) return err(LauncherError::not_available("wezterm"));
    // The pane id is needed to title the right tab. The result of titling is dropped, since the
    // tab is already open and the launch has succeeded.
    if (const auto pane = spawn_in_gui(*program, *words)) {
        run_ignored(*program, {"cli", "set-tab-title", "--pane-id", std::to_string(*pane),
                               std::string(title)});
        return Ok{};
    }
    // The new GUI keeps running, so it is started detached and not waited for. There is no pane id
    // on this path, and the title is not applied.
    std::vector<std::string> start{"start", "--"};
    start.insert(start.end(), words->begin(), words->end());
    return start_detached(with_program(*program, std::move(start)));
}

// There are three outcomes besides a found pane: an error when the program is missing, an empty
// optional when no attach process runs, and a Found without a pane when the process runs but no
// listed pane has its tty.
LauncherResult<std::optional<WezTerm::Found>> WezTerm::find_session_pane(
    std::string_view session_id) const {
    const auto program = resolve_binary();
    if (!program) return err(LauncherError::not_available("wezterm"));
    const auto tty = find_attach_tty(session_id, m_env);
    // Returning here saves running `cli list` when there is no tty to look for.
    if (!tty) return std::optional<Found>();
    Found found{*program, std::nullopt, *tty};
    for (const wezterm::Pane& pane : list_panes(*program)) {
        // Panes listed without a tty carry an empty name, which must not count as a match. The
        // first match ends the search.
        if (!pane.tty_name.empty() && pane.tty_name == *tty) {
            found.pane = pane;
            break;
        }
    }
    return std::optional<Found>(std::move(found));
}

LauncherResult<bool> WezTerm::refocus(std::string_view session_id) const {
    const auto found = TRY(find_session_pane(session_id));
    if (!found) return false;
    // The attach process exists but no pane shows it; this is worth a diagnostic, unlike a session
    // with no process, which returns false silently above.
    if (!found->pane) {
        diagnose(std::string(TAG) + "refocus: no pane for session=" + std::string(session_id) +
                 " (tty=" + found->tty + ")\n");
        return false;
    }
    auto output =
        run_collected(with_program(found->program, {"cli", "activate-pane", "--pane-id",
                                                    std::to_string(found->pane->pane_id)}));
    if (!output.ok()) return err(LauncherError::spawn(output.error().message()));
    // A pane was found, so a failing exit status is an error here and not a plain false.
    if (!output->status.success()) {
        return err(LauncherError::app_error("wezterm cli activate-pane exited " +
                                            exit_status_text(output->status)));
    }
    return true;
}

// Quieter than refocus: a missing pane gives false without a diagnostic, and so does a failing
// exit status. Only a missing program or one that cannot be run is an error.
LauncherResult<bool> WezTerm::close_tab_for_session(std::string_view session_id) const {
    const auto found = TRY(find_session_pane(session_id));
    if (!found || !found->pane) return false;
    auto output = run_collected(with_program(
        found->program, {"cli", "kill-pane", "--pane-id", std::to_string(found->pane->pane_id)}));
    if (!output.ok()) return err(LauncherError::spawn(output.error().message()));
    return output->status.success();
}

LauncherResult<void> WezTerm::set_current_tab_title(std::string_view title) const {
    const auto pane = m_env.get("WEZTERM_PANE");
    // WezTerm sets this variable in the panes it opens. A value that is not valid UTF-8 is treated
    // like an unset one, and the base class sets the title instead.
    if (!pane || !unicode::is_valid_utf8(*pane))
        return NativeTerminalLauncher::set_current_tab_title(title);
    const auto program = resolve_binary();
    // Inside WezTerm but without its program the call succeeds and changes nothing; it does not
    // fall back to the base class.
    if (!program) return Ok{};
    run_ignored(*program, {"cli", "set-tab-title", "--pane-id", *pane, std::string(title)});
    return Ok{};
}

std::string debug_quoted(std::string_view text) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t start = pos;
        // Decoding moves `pos` past one code point, so the bytes from `start` to `pos` are exactly
        // that character.
        const char32_t c = utf8::next(text, pos);
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || (c >= 0x7f && c < 0xa0)) {
                    char hex[16];
                    const auto end =
                        std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(c), 16);
                    out += "\\u{" + std::string(hex, end.ptr) + "}";
                } else {
                    // Other characters are copied as their original bytes, so é keeps both of its
                    // UTF-8 bytes.
                    out.append(text.substr(start, pos - start));
                }
        }
    }
    return out + "\"";
}

}  // namespace tarvic::launcher
