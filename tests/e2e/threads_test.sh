#!/usr/bin/env bash
# Commands that need no asynchronous work start no thread: the runtime is built only by the
# routes that ask for it.
source "$(dirname "$0")/lib.sh"

command -v strace >/dev/null || missing strace "the clone calls are counted with it"
# A sanitizer build's leak check runs in a thread of its own at exit (and refuses ptrace).
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
trace="$E2E_ROOT/trace"

# clones COMMAND...: the number of clone calls COMMAND and its threads made (new threads and
# processes alike), in CLONES.
clones() {
    rm -f "$trace"
    strace -f -qq -e trace=clone,clone3,fork,vfork -o "$trace" "$@" </dev/null >/dev/null \
        2>"$E2E_ROOT/strace-err"
    CLONES=$(grep -cE '^[0-9 ]*(clone3?|fork|vfork)\(' "$trace" 2>/dev/null)
}

# The count is seen: a shell that starts a background job clones.
clones sh -c ': & wait'
if [[ "$CLONES" -lt 1 ]]; then
    missing "a strace that can trace processes" "$(head -c 300 "$E2E_ROOT/strace-err")"
fi

check() {
    local name=$1
    shift
    clones "$TARVIC" "$@"
    STATUS=0 OUT="$CLONES" ERR=""
    expect "$name starts no thread" 0 "0"
}

check "version" version
check "--version" --version
check "--help" --help
check "help for a group" artifact --help
check "the banner"
check "a command that fails" artifact get X --project "$E2E_ROOT/nowhere"

finish
