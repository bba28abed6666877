// Terminal's scripts and diagnostic lines.
#include "launcher/terminal_app.h"

namespace tarvic::launcher {

namespace {

// Every tab of every window searched for the tty, and the first one found acted on.
constexpr std::string_view SEARCH_HEAD = R"(tell application "Terminal"
    set foundFlag to false
    repeat with w in windows
        repeat with t in tabs of w
            try
                if (tty of t as text) is "{}" then
)";
// Closes the blocks that the head opens; the action goes between the two. The flag is set after
// the action and inside the `try`, so an action that raises an error leaves it false and the
// search goes on. `exit repeat` leaves only the loop over tabs, hence the second check in the loop
// over windows.
constexpr std::string_view SEARCH_TAIL = R"(                    set foundFlag to true
                    exit repeat
                end if
            end try
        end repeat
        if foundFlag then exit repeat
    end repeat
    return foundFlag
end tell)";

// The placeholders stand in a fixed order: the tty first, then the session or the error. The
// `missing` lines have room for the tty alone.
constexpr AppleScriptDiagnostics DIAGNOSTICS{
    .no_attach_process =
        "refocus: no `tarvic sessions attach {}` process running \u2014 falling "
        "through to spawn\n",
    .refocus = {.done = "refocused tab tty={} session={}\n",
                .missing = "refocus did not find Terminal tab with tty={} (process exists but tab "
                           "not in Terminal.app \u2014 maybe in tmux?)\n",
                .failed = "refocus errored tty={} err={}\n"},
    .close = {.done = "closed tab tty={} session={}\n",
              .missing = "close: no Terminal tab with tty={}\n",
              .failed = "close errored tty={} err={}\n"},
};

}  // namespace

// The launch script has three placeholders: the command, then the title twice. Each title
// assignment has its own `try`, so a failure there does not undo a tab that is already open. The
// action fragments end in a newline because the search tail must begin on a line of its own.
// Designated initializers must follow the declaration order of the struct's fields.
const AppleScriptApp TERMINAL_APP{
    .id = "terminal-app",
    .name = "Terminal",
    .launch_script = R"(tell application "Terminal"
    activate
    set newTab to do script "{}"
    delay 0.3
    try
        set custom title of newTab to "{}"
    end try
    try
        set custom title of selected tab of front window to "{}"
    end try
end tell)",
    .search_head = SEARCH_HEAD,
    .search_tail = SEARCH_TAIL,
    .refocus_action = R"(                    set selected of t to true
                    set frontmost of w to true
                    activate
)",
    .close_action = "                    close t saving no\n",
    .title_script = R"(tell application "Terminal"
    try
        set custom title of selected tab of front window to "{}"
    end try
end tell)",
    .bundle = "",
    .probe_script = "",
    .diagnostics = &DIAGNOSTICS,
};

}  // namespace tarvic::launcher
