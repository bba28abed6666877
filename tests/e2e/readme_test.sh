#!/usr/bin/env bash
# The README's guide, run as a newcomer would paste it: from "Getting started" on, its `sh` blocks
# run in order in one shell, and every `$ ` command of its `console` blocks must print the lines
# shown under it (and succeed, unless what is shown is an error). Generated ids (artifacts,
# comments) match any id of the same form, the same one throughout; the home folder is shown as
# `~`. Blocks the test cannot run
# are marked in the README by an HTML comment on the line before them:
#   <!-- not run: REASON -->       skipped (a network, a desktop, another program);
#   <!-- run on a terminal: … -->  each line runs on a pseudo-terminal made here, which types a
#                                  line into the session and detaches with Ctrl-\.
# The MCP configuration the guide writes is started here as a client starts it, with the reduced
# environment the official SDK gives a server.
source "$(dirname "$0")/daemon_lib.sh"

README="$(cd "$(dirname "$0")/../.." && pwd)/README.md"
TOOLS="$(cd "$(dirname "$0")/tools" && pwd)"
SECTION="## Getting started"
# An id stands on its own: nothing of a word, an option or another id right before or after it
# (so "--project" holds none of the ids that begin with "-"). Group 2 is the id.
ID_RE='(^|[^-[:alnum:]_])((DEMO|WEB)?-[a-z0-9]{6}|(comment|reply)-[0-9]{13}-[a-z]+)($|[^-[:alnum:]_])'

# The default per-user directories, as a user has them; a fake checkout whose release build is
# the tarvic under test.
unset XDG_DATA_HOME XDG_STATE_HOME TARVIC_SESSION_ID
export EDITOR=false LC_ALL=C.UTF-8 PYTHONDONTWRITEBYTECODE=1
mkdir -p "$E2E_ROOT/checkout/build/release"
ln -s "$TARVIC" "$E2E_ROOT/checkout/build/release/tarvic"
cd "$E2E_ROOT/checkout" || exit 1

# Every process the guide started (the daemon, its sessions, the dev server) carries this HOME.
own_processes() {
    local environ pid
    for environ in $(grep -lzx "HOME=$HOME" /proc/[0-9]*/environ 2>/dev/null); do
        pid=${environ#/proc/}
        pid=${pid%/environ}
        [[ $pid != "$$" ]] && echo "$pid"
    done
}
# daemon_lib.sh's stop_own_processes stops them, at the end also when the test fails.
trap 'cd /; stop_own_processes; rm -rf "$E2E_ROOT"' EXIT

# IDS["readme:<id>"] and IDS["run:<id>"] number each id by its first appearance on that side;
# RUN_ID[n] is the id this run generated for number n.
declare -A IDS=()
declare -a RUN_ID=()
declare -A COUNT=([readme]=0 [run]=0)

# normalize SIDE TEXT: sets REPLY to TEXT with each generated id replaced by "<id N>".
normalize() {
    local side=$1 text=$2 out="" token before n
    while [[ "$text" =~ $ID_RE ]]; do
        token=${BASH_REMATCH[2]}
        before=${text%%"${BASH_REMATCH[0]}"*}${BASH_REMATCH[1]}
        out+=$before
        text=${text:${#before}+${#token}}
        n=${IDS["$side:$token"]-}
        if [[ -z "$n" ]]; then
            n=$((++COUNT[$side]))
            IDS["$side:$token"]=$n
            [[ "$side" == run ]] && RUN_ID[n]=$token
        fi
        out+="<id $n>"
    done
    REPLY=$out$text
}

# for_this_run COMMAND: sets REPLY to COMMAND with the README's ids replaced by this run's.
for_this_run() {
    normalize readme "$1"
    local text=$REPLY n
    for n in "${!RUN_ID[@]}"; do text=${text//"<id $n>"/${RUN_ID[n]}}; done
    REPLY=$text
}

SH_BLOCKS=0 COMMANDS=0 SKIPPED=0 TERMINAL=0 BLOCK_FAILED=0
BLOCK_OUT="$E2E_ROOT/block.out"

# run_sh_block TEXT: runs the block in this shell (its variables and directory carry on); it fails
# when any of its commands fails outside a condition. Its output is kept in BLOCK_OUT.
run_sh_block() {
    ((++SH_BLOCKS))
    BLOCK_FAILED=0
    # The dev server's port is fixed in the guide: runs of this test on one machine take turns.
    local lock
    [[ $1 == *" dev --port "* ]] && exec {lock}>/tmp/tarvic-readme-dev.lock && flock -w 120 "$lock"
    trap 'BLOCK_FAILED=1' ERR
    eval "$1" </dev/null >"$BLOCK_OUT" 2>&1
    trap - ERR
    [[ -n ${lock-} ]] && exec {lock}>&-
    if ((BLOCK_FAILED)); then
        printf 'FAIL sh block %d:\n%s\n  output:\n' "$SH_BLOCKS" "$1"
        sed 's/^/  /' "$BLOCK_OUT"
        E2E_FAILED=1
    else
        printf 'ok   sh block %d\n' "$SH_BLOCKS"
    fi
    after_block "$1"
}

# run_command COMMAND SHOWN: runs the command in this shell (the README's ids replaced) and
# compares its standard output and error, the home folder written `~`, with the lines shown,
# trailing empty lines aside. It must succeed, unless what is shown is an error: then it must
# fail with status 1.
run_command() {
    local command=$1 shown=$2 actual status want_status=0
    ((++COMMANDS))
    for_this_run "$command"
    eval "$REPLY" </dev/null >"$BLOCK_OUT" 2>&1
    status=$?
    actual=$(<"$BLOCK_OUT")
    actual=${actual//"$HOME"/\~}
    normalize run "$actual"
    local got=$REPLY
    shown=$(printf '%s' "$shown")
    [[ "$shown" == "Error: "* ]] && want_status=1
    normalize readme "$shown"
    local want=$REPLY
    if [[ "$status" != "$want_status" || "$got" != "$want" ]]; then
        printf 'FAIL $ %s\n  status: %s (want %s)\n' "$command" "$status" "$want_status"
        diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | sed 's/^/  /'
        E2E_FAILED=1
    else
        printf 'ok   $ %s\n' "$command"
    fi
}

# on_terminal TEXT: each line of the block attaches on a pseudo-terminal, types a line that the
# session's shell answers with its TARVIC_SESSION_ID, and detaches with Ctrl-\.
on_terminal() {
    local line
    while IFS= read -r line; do
        [[ -z $line ]] && continue
        ((++TERMINAL))
        if python3 - "$line" <<'EOF'; then
import os, sys
sys.path.insert(0, os.environ["TOOLS"])
from pty_harness import Pty
term = Pty(["bash", "-c", sys.argv[1]])
try:
    term.send('echo "in-$TARVIC_SESSION_ID"\r')
    term.expect("in-demo-shell\r\n")
    term.send(b"\x1c")
    status = term.wait()
    if status != 0:
        raise AssertionError("detaching ended with status %d" % status)
finally:
    term.close()
EOF
            printf 'ok   on a terminal: %s\n' "$line"
        else
            printf 'FAIL on a terminal: %s\n' "$line"
            E2E_FAILED=1
        fi
    done <<<"$1"
}
export TOOLS

# Checks of what a block did that its commands do not show by their status; the block that writes
# the MCP configuration is kept to be run again.
DEV_ANSWERED=0 MCP_BLOCK=""
after_block() {
    [[ $1 == *"mcp.json"* ]] && MCP_BLOCK=$1
    if [[ $1 == *" dev --port "* ]] && grep -qF '"project_name":"Demo"' "$BLOCK_OUT"; then
        DEV_ANSWERED=1
    fi
}

# Walks the guide line by line from its first section to run: fenced blocks are collected and
# run as they close; the line before a fence may mark it.
in_section=0 block="" text="" command="" pending=0 mark=""
while IFS= read -r line; do
    if [[ "$line" == "$SECTION" ]]; then
        in_section=1
        continue
    fi
    ((in_section)) || continue
    if [[ -z "$block" ]]; then
        case "$line" in
            '```sh') block=sh text="" ;;
            '```console') block=console pending=0 ;;
            '```'*) block=other ;;
            '<!-- not run:'*) mark=skip ;;
            '<!-- run on a terminal:'*) mark=terminal ;;
            '') ;;
            *) mark="" ;;
        esac
        if [[ -n "$block" && "$mark" == skip ]]; then
            block=skipped
            ((++SKIPPED))
        elif [[ "$block" == sh && "$mark" == terminal ]]; then
            block=terminal
        fi
        [[ -n "$block" ]] && mark=""
        continue
    fi
    if [[ "$line" == '```' ]]; then
        case "$block" in
            sh) run_sh_block "$text" ;;
            terminal) on_terminal "$text" ;;
        esac
        ((pending)) && run_command "$command" "$text"
        block="" pending=0
        continue
    fi
    case "$block" in
        sh | terminal) text+=$line$'\n' ;;
        console)
            if [[ "$line" == '$ '* ]]; then
                ((pending)) && run_command "$command" "$text"
                command=${line#'$ '} text="" pending=1
            else
                text+=$line$'\n'
            fi
            ;;
    esac
done <"$README"
cd "$E2E_ROOT" || exit 1

check "the guide has set-up blocks" test "$SH_BLOCKS" -ge 15
check "the guide has commands" test "$COMMANDS" -ge 12
check "the guide marks what needs GitHub or a desktop" test "$SKIPPED" -ge 5
check "a session made by the guide's script was attached on a terminal" test "$TERMINAL" = 1
check "the dev server answered the guide's request" test "$DEV_ANSWERED" = 1

# What the prose says: the registry database lives in the default per-user data directory, and
# the comments are kept there under the project's id; the daemon's files are where it says.
DB="$HOME/.local/share/com.tarvic.app/tarvic.db"
check "the registry database is where the README says" test -f "$DB"
check "comments are kept under the project's id" \
    test "$(sqlite3 -batch "$DB" "SELECT DISTINCT project_id FROM comments")" == demo
check "the daemon's socket is where the README says" test -S "$HOME/.local/share/com.tarvic.app/daemon.sock"
check "the daemon's log is where the README says" test -s "$HOME/.local/state/com.tarvic.app/daemon.log"
pushed() { git -C "$HOME/origin.git" rev-parse -q --verify "artifact/${RUN_ID[1]}" >/dev/null; }
check "the git workflow reached origin" pushed

# The MCP configuration the guide wrote, started as a client starts it (its command, arguments,
# environment and working directory; of the client's environment only what the official SDK
# passes on, and a PATH without tarvic), asked for its tools (each taking the argument the README
# names for the artifact or repository it works on), to search the project and for the comments
# the guide made, which it finds in the database of the command line's data folder.
mcp_client() {
    python3 - "$HOME/mcp.json" "${RUN_ID[1]}" <<'EOF'
import json, os, subprocess, sys
server = json.load(open(sys.argv[1]))["mcpServers"]["tarvic"]
assert os.path.isabs(server["command"]), server["command"]
env = {k: os.environ[k] for k in ("HOME", "LOGNAME", "SHELL", "TERM", "USER") if k in os.environ}
env["PATH"] = "/usr/bin:/bin"
env.update(server.get("env", {}))
proc = subprocess.Popen([server["command"]] + server["args"], cwd=server["cwd"], env=env,
                        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
def send(message):
    proc.stdin.write(json.dumps(dict(message, jsonrpc="2.0")) + "\n")
    proc.stdin.flush()
send({"id": 1, "method": "initialize", "params": {"protocolVersion": "2025-06-18",
      "capabilities": {}, "clientInfo": {"name": "readme", "version": "1"}}})
send({"method": "notifications/initialized"})
send({"id": 2, "method": "tools/list"})
send({"id": 3, "method": "tools/call", "params": {"name": "artifact_search",
      "arguments": {"query": "Crash"}}})
send({"id": 4, "method": "tools/call", "params": {"name": "artifact_comment_list",
      "arguments": {"artifact_id": sys.argv[2]}}})
proc.stdin.close()
answers = {}
for line in proc.stdout:
    message = json.loads(line)
    answers[message.get("id")] = message
proc.wait(timeout=30)
assert answers[1]["result"]["serverInfo"]["name"] == "tarvic", answers[1]
assert len(answers[2]["result"]["tools"]) == 35, len(answers[2]["result"]["tools"])
# The argument that names the artifact or repository, as the README names it for each tool.
arguments = {t["name"]: t["inputSchema"].get("properties", {}) for t in answers[2]["result"]["tools"]}
for argument, tools in (
        ("id", "artifact_get artifact_update artifact_body_edit artifact_delete"),
        ("artifact_id", "artifact_comment_add artifact_status artifact_commit artifact_sync artifact_pr_create"),
        ("repo_path", "git_status git_diff git_push git_rebase_continue git_rebase_abort")):
    for tool in tools.split():
        assert argument in arguments[tool], (tool, arguments[tool])
assert "artifact_id" not in arguments["artifact_update"], arguments["artifact_update"]
found = json.loads(answers[3]["result"]["content"][0]["text"])
assert [r["title"] for r in found["results"]] == ["Crash on start"], found
comments = answers[4]["result"]["content"][0]["text"]
assert "Show each command's output" in comments, comments
EOF
}
check "the MCP configuration serves the project's tools" mcp_client

# The configuration written again by a shell whose XDG_DATA_HOME names another data folder, where
# the database now is: the server, whose client passes on no XDG_DATA_HOME of its own, finds the
# comments there through the configuration's `env`.
moved_data_folder() {
    mkdir -p "$HOME/elsewhere/com.tarvic.app" &&
        mv "$HOME/.local/share/com.tarvic.app"/tarvic.db* "$HOME/elsewhere/com.tarvic.app/" &&
        (export XDG_DATA_HOME=$HOME/elsewhere && eval "$MCP_BLOCK") && mcp_client
}
check "the MCP configuration passes a moved data folder on" moved_data_folder

# `cmake --install` of the build under test puts the program and its module in one folder.
BUILD_DIR=$(dirname "$TARVIC")
if [[ -f "$BUILD_DIR/CMakeCache.txt" ]]; then
    cmake --install "$BUILD_DIR" --prefix "$E2E_ROOT/prefix" >/dev/null
    check "the installed program runs" test "$("$E2E_ROOT/prefix/bin/tarvic" version)" = "tarvic 0.1.0"
    check "its HTTP module is installed beside it" test -f "$E2E_ROOT/prefix/bin/tarvic-http.so"
fi

finish
