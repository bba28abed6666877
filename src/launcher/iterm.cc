// iTerm's scripts.
#include "launcher/iterm.h"

namespace tarvic::launcher {

// Holds the AppleScript texts that drive iTerm, with `{}` marking where a value goes; in
// launch_script the first is the text typed, the second the session's name. search_head stops
// inside an open `if` that search_tail closes, so an action has to stand between them. foundFlag
// is set after the action: if the action raises an error, the `try` swallows it and the search
// goes on. As `exit repeat` leaves only the innermost loop, the flag is tested again after each
// inner one.
const AppleScriptApp ITERM_APP{
    .id = "iterm",
    .name = "iTerm",
    .launch_script = R"(tell application "iTerm"
    activate
    if (count of windows) is 0 then
        create window with default profile
    else
        tell current window to create tab with default profile
    end if
    tell current session of current window
        write text "{}"
        try
            set name to "{}"
        end try
    end tell
end tell)",
    // Every session of every tab of every window searched for the tty, and the first one found
    // acted on.
    .search_head = R"(tell application "iTerm"
    set foundFlag to false
    repeat with w in windows
        repeat with t in tabs of w
            repeat with s in sessions of t
                try
                    if (tty of s as text) is "{}" then
)",
    .search_tail = R"(                        set foundFlag to true
                        exit repeat
                    end if
                end try
            end repeat
            if foundFlag then exit repeat
        end repeat
        if foundFlag then exit repeat
    end repeat
    return foundFlag
end tell)",
    .refocus_action = R"(                        select t
                        select w
                        activate
)",
    .close_action = "                        close s\n",
    .title_script = R"(tell application "iTerm"
    try
        set name of current session of current window to "{}"
    end try
end tell)",
    .bundle = "iTerm.app",
    .probe_script = R"(id of application "iTerm")",
};

}  // namespace tarvic::launcher
