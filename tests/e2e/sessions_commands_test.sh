# `sessions list|kill|open-in-terminal` against a real daemon and its sessions: the JSON and table
# forms, id prefixes, the launchers with recording stand-ins for the terminal programs first on
# PATH, and the picker on a pseudo-terminal (tools/picker_checks.py).
source "$(dirname "${BASH_SOURCE[0]}")/sessions_lib.sh"
FAKES="$E2E_ROOT/fakes"
CALLS="$E2E_ROOT/calls"
mkdir -p "$FAKES" "$CALLS"
export FAKES

# fake NAME [BODY]: a program that records its arguments (CALLS/NAME.N, NUL after each) and then
# runs BODY.
fake() {
    cat >"$FAKES/$1" <<SCRIPT
#!/bin/sh
i=0
while [ -e "$CALLS/$1.\$i" ]; do i=\$((i+1)); done
for a in "\$@"; do printf '%s\\0' "\$a"; done >"$CALLS/$1.tmp.\$\$"
mv "$CALLS/$1.tmp.\$\$" "$CALLS/$1.\$i"
${2-}
SCRIPT
    chmod +x "$FAKES/$1"
}
# call_words NAME N: the arguments of run N of NAME, one per line.
call_words() { tr '\0' '\n' <"$CALLS/$1.$2"; }
has_call() { [[ -e "$CALLS/$1.$2" ]]; }
create() { python3 "$TOOLS/pty_harness.py" create "$@"; }

start_daemon

run --output json sessions list
expect "json list, no sessions" 0 $'[]\n'
run sessions list
expect "list, no sessions, interactive" 0 $'No active sessions.\n'
run sessions attach nope
expect "attach, unknown id" 1 "" $'Error: Daemon error: No session matching \'nope\'\n'

mkdir -p "$E2E_ROOT/proj"
# The daemon numbers the labels it is given ("Alpha #1").
create alpha-1 "Alpha" "$E2E_ROOT/proj/"
create alpha-2 "Alpha two with a long label" "$E2E_ROOT/proj"
create 'we"ird id;$x' "Weird" "$E2E_ROOT"

# The daemon lists its sessions in no particular order: the rows are compared sorted.
run --non-interactive sessions list
masked=$(sed -E 's/ [0-9]+s$/ Ns/' <<<"$OUT")
OUT="$(head -2 <<<"$masked")"$'\n'"$(sed -n '3,/^$/p' <<<"$masked" | grep -v '^$' | sort)"$'\n\n'"$(tail -1 <<<"$masked")"
text want <<EOT
ID               LABEL                    STATUS     PROJECT                        AGE
------------------------------------------------------------------------------------------
alpha-1          Alpha #1                 Running    proj                           Ns
alpha-2          Alpha two with a lo...   Running    proj                           Ns
$(printf '%-16s %-24s %-10s %-30s Ns' 'we"ird id;$x' 'Weird #1' Running "${E2E_ROOT##*/}")

3 session(s) total
EOT
expect "table" 0 "${want%$'\n'}"

run --output json sessions list
json_ids=$(python3 -c 'import json,sys; l=json.load(sys.stdin); print(sorted(s["id"] for s in l), list(l[0])[:3], l[2]["status"])' <<<"$OUT")
check "json list" [ "$json_ids" == "['alpha-1', 'alpha-2', 'we\"ird id;\$x'] ['id', 'label', 'artifactId'] running" ]
run sessions list
expect "the picker needs a terminal" 1 "" $'Error: Cannot show the session picker without a terminal. Pass --non-interactive.\n'

run sessions kill alpha
[[ $ERR == *"alpha-2, alpha-1"* ]] && ERR=${ERR/alpha-2, alpha-1/alpha-1, alpha-2}  # either order
expect "kill, ambiguous prefix" 1 "" $'Error: Daemon error: \'alpha\' matches 2 sessions: alpha-1, alpha-2. Be more specific.\n'
run sessions kill alpha-2
expect "kill, full id" 0 $'Session terminated.\n'

# Launchers. No terminal program is installed here: only the stand-ins count.
run sessions open-in-terminal alpha-1 --app gnome-terminal
expect "unknown app" 1 "" $'Error: Daemon error: Unknown terminal app \'gnome-terminal\'. Available: (none detected)\n'
run sessions open-in-terminal alpha-1 --app iterm
expect "iterm without osascript" 1 "" $'Error: Daemon error: Failed to launch iTerm: Launcher \'osascript\' is not available on this system\n'

fake wezterm '[ "$2" = spawn ] && echo 41; exit 0'
fake ghostty
fake osascript 'echo false'
fake ps 'true'
PATH="$FAKES:$PATH" TERM_PROGRAM=WezTerm run sessions open-in-terminal we
expect "wezterm from TERM_PROGRAM" 0 "" $'Opened in WezTerm.\n'
check "wezterm gets the id as one word" [ "$(call_words wezterm 0)" == "$(printf 'cli\nspawn\n--\n%s\nsessions\nattach\nwe"ird id;$x' "$TARVIC")" ]
check "wezterm titles the new pane" [ "$(call_words wezterm 1)" == "$(printf 'cli\nset-tab-title\n--pane-id\n41\nWeird #1 · trv:we"ird i')" ]

PATH="$FAKES:$PATH" run sessions open-in-terminal we --app ghostty
expect "ghostty" 0 "" $'Opened in Ghostty.\n'
wait_until 10 has_call ghostty 0
line=$(call_words ghostty 0 | tail -n +2)
eval "set -- $line"
check "ghostty's line reads back through a shell" [ "$#|$1|$4" == "4|$TARVIC|we\"ird id;\$x" ]

PATH="$FAKES:$PATH" TERM_PROGRAM=Apple_Terminal run sessions open-in-terminal alpha-1
expect "terminal" 0 "" $'[launcher:terminal-app] refocus: no `tarvic sessions attach alpha-1` process running — falling through to spawn\nOpened in Terminal.\n'
check "terminal's launch script" grep -qxF "    set newTab to do script \"$TARVIC sessions attach alpha-1\"" <(call_words osascript 0)

fake ps 'printf "  PID TT ARGS\n 4321 pts/9 tarvic sessions attach alpha-1\n"'
fake osascript 'echo true'
PATH="$FAKES:$PATH" run sessions open-in-terminal alpha-1 --app terminal-app
expect "terminal refocuses" 0 "" $'[launcher:terminal-app] refocused tab tty=/dev/pts/9 session=alpha-1\nRefocused existing tab in Terminal.\n'
check "refocus looks for the tty" grep -qF 'if (tty of t as text) is "/dev/pts/9" then' <(call_words osascript 1)
check "nothing more was launched" [ ! -e "$CALLS/osascript.2" ]

# The picker on a terminal. A fresh stand-in directory: the opener fails, wezterm records.
rm -rf "$CALLS" "$FAKES" && mkdir -p "$CALLS" "$FAKES"
fake xdg-open 'exit 3'
fake wezterm '[ "$2" = spawn ] && echo 7; exit 0'
create gamma-1 "Gamma" "$E2E_ROOT"
create delta-1 "Delta" "$E2E_ROOT"
python3 "$TOOLS/picker_checks.py" || E2E_FAILED=1
finish
