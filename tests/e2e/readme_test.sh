#!/usr/bin/env bash
# The README's "Getting started" section, run as a newcomer would: its `sh` blocks run in order in
# one shell, and every `$ ` command of its `console` blocks must succeed and print the lines shown
# under it. Generated ids (artifacts, comments) match any id of the same form, the same one
# throughout, and the README's ids in later commands stand for the ones this run generated.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"

README="$(cd "$(dirname "$0")/../.." && pwd)/README.md"
SECTION="## Getting started"
ID_RE='DEMO-[a-z0-9]{6}|(comment|reply)-[0-9]{13}-[a-z]+'

# The default per-user directories, as a user has them; a fake checkout whose release build is
# the tarvic under test.
unset XDG_DATA_HOME XDG_STATE_HOME
export EDITOR=false
mkdir -p "$E2E_ROOT/checkout/build/release"
ln -s "$TARVIC" "$E2E_ROOT/checkout/build/release/tarvic"
cd "$E2E_ROOT/checkout" || exit 1

# IDS["readme:<id>"] and IDS["run:<id>"] number each id by its first appearance on that side;
# RUN_ID[n] is the id this run generated for number n.
declare -A IDS=()
declare -a RUN_ID=()
declare -A COUNT=([readme]=0 [run]=0)

# normalize SIDE TEXT: sets REPLY to TEXT with each generated id replaced by "<id N>".
normalize() {
    local side=$1 text=$2 out="" token n
    while [[ "$text" =~ $ID_RE ]]; do
        token=${BASH_REMATCH[0]}
        out+=${text%%"$token"*}
        text=${text#*"$token"}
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

SH_BLOCKS=0 COMMANDS=0

run_sh_block() {
    ((++SH_BLOCKS))
    if eval "$1" </dev/null; then
        printf 'ok   sh block %d\n' "$SH_BLOCKS"
    else
        printf 'FAIL sh block %d:\n%s\n' "$SH_BLOCKS" "$1"
        E2E_FAILED=1
    fi
}

# run_command COMMAND SHOWN: runs the command (the README's ids replaced) and compares its
# standard output and error with the lines shown, trailing empty lines aside.
run_command() {
    local command=$1 shown=$2 actual status
    ((++COMMANDS))
    for_this_run "$command"
    actual=$(eval "$REPLY" 2>&1 </dev/null)
    status=$?
    normalize run "$actual"
    local got=$REPLY
    shown=$(printf '%s' "$shown")
    normalize readme "$shown"
    local want=$REPLY
    if [[ "$status" != 0 || "$got" != "$want" ]]; then
        printf 'FAIL $ %s\n  status: %s\n' "$command" "$status"
        diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") | sed 's/^/  /'
        E2E_FAILED=1
    else
        printf 'ok   $ %s\n' "$command"
    fi
}

# Walks the section line by line: fenced blocks are collected and run as they close.
in_section=0 block="" text="" command="" pending=0
while IFS= read -r line; do
    if [[ "$line" == "$SECTION" ]]; then
        in_section=1
        continue
    fi
    ((in_section)) || continue
    [[ -z "$block" && "$line" == "## "* ]] && break
    if [[ -z "$block" ]]; then
        case "$line" in
            '```sh') block=sh text="" ;;
            '```console') block=console pending=0 ;;
            '```'*) block=other ;;
        esac
        continue
    fi
    if [[ "$line" == '```' ]]; then
        [[ "$block" == sh ]] && run_sh_block "$text"
        ((pending)) && run_command "$command" "$text"
        block="" pending=0
        continue
    fi
    case "$block" in
        sh) text+=$line$'\n' ;;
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

check "the section has set-up blocks" test "$SH_BLOCKS" -ge 2
check "the section has commands" test "$COMMANDS" -ge 5

# What the prose says: the registry database lives in the default per-user data directory, and
# the comments are kept there under the project's id.
DB="$HOME/.local/share/com.tarvic.app/tarvic.db"
check "the registry database is where the README says" test -f "$DB"
check "comments are kept under the project's id" \
    test "$(sqlite3 -batch "$DB" "SELECT DISTINCT project_id FROM comments")" == demo

finish
