# Shared set-up for the dev server's end-to-end tests: a fixture project with doc roots, a
# server started on a free port (stopped by the daemon library's trap with every other process
# of this test), and requests through curl that keep the status, headers and body.
WIDGET_BUNDLE="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../widget/dist" && pwd)/overlay.js"
CROWD=(python3 "$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tools/http_crowd.py")
source "$(dirname "${BASH_SOURCE[0]}")/daemon_lib.sh"

# make_dev_project DIR YAML_EXTRA: a git repository with one commit and a project.yaml whose
# overlay section follows YAML_EXTRA (indented under "overlay:").
make_dev_project() {
    mkdir -p "$1/docs"
    printf 'id: p1\nname: Demo\noverlay:\n%s' "$2" >"$1/project.yaml"
    printf 'a\nb\nc\n' >"$1/docs/guide.md"
    git -C "$1" init -q -b main
    git -C "$1" add -A
    git -C "$1" -c user.name=t -c user.email=t@e commit -qm init
}

# start_dev DIR [LAUNCHER...]: `tarvic --project DIR dev` run in DIR on a free port (PORT, DEV_PID,
# its output in DEV_OUT and DEV_ERR), through LAUNCHER when given (a program that runs its
# arguments, as prlimit does), waited for until it answers.
start_dev() {
    local tries
    DEV_OUT="$E2E_ROOT/dev.out" DEV_ERR="$E2E_ROOT/dev.err"
    for tries in 1 2 3 4 5; do
        PORT=$((20000 + RANDOM % 40000))
        (cd "$1" && exec "${@:2}" "$TARVIC" --project "$1" dev --port "$PORT") \
            </dev/null >"$DEV_OUT" 2>"$DEV_ERR" &
        DEV_PID=$!
        wait_until 20 dev_ready_or_gone
        kill -0 "$DEV_PID" 2>/dev/null && return 0
        grep -q 'Failed to bind' "$DEV_ERR" || break
    done
    echo "dev server did not start: $(cat "$DEV_ERR")"
    return 1
}
# Another test's server may hold a port picked at random until ours fails to bind: an answer
# counts only once the socket listening on the port is ours.
dev_ready_or_gone() {
    process_gone "$DEV_PID" && return 0
    listens_on "$DEV_PID" "$PORT" && curl -s -o /dev/null "http://127.0.0.1:$PORT/api/status"
}

# listens_on PID PORT: PID holds the socket that listens on TCP port PORT.
listens_on() {
    local inode
    for inode in $(awk -v port="$(printf ':%04X' "$2")" \
        '$4 == "0A" && substr($2, length($2) - 4) == port { print $10 }' \
        /proc/net/tcp /proc/net/tcp6 2>/dev/null); do
        ls -l "/proc/$1/fd" 2>/dev/null | grep -qF "socket:[$inode]" && return 0
    done
    return 1
}

# stop_dev: SIGINT, then its exit status in DEV_STATUS.
stop_dev() {
    kill -INT "$DEV_PID"
    wait "$DEV_PID"
    DEV_STATUS=$?
}

# The name=value pairs that the crowds of raw HTTP clients (CROWD) print: field NAME LINE gives the
# value of NAME in LINE; at_most SECONDS VALUE tells that VALUE (seconds) is a number no larger
# than SECONDS.
field() { sed -n "s/.* \?$1=\([^ ]*\).*/\1/p" <<<"$2"; }
at_most() { [[ -n $2 ]] && awk -v v="$2" -v max="$1" 'BEGIN { exit !(v >= 0 && v <= max) }'; }

# req METHOD PATH [CURL_ARGS...]: CODE, BODY and HEADERS of the answer.
req() {
    local method=$1 path=$2
    shift 2
    curl -s -X "$method" -o "$E2E_ROOT/body" -D "$E2E_ROOT/headers" -w '%{http_code}' \
        "$@" "http://127.0.0.1:$PORT$path" >"$E2E_ROOT/code"
    read_all CODE "$E2E_ROOT/code"
    read_all BODY "$E2E_ROOT/body"
    # The header lines without their carriage returns, and no line feed after the last.
    read_all HEADERS "$E2E_ROOT/headers"
    HEADERS=${HEADERS//$'\r'/}
    while [[ $HEADERS == *$'\n' ]]; do HEADERS=${HEADERS%$'\n'}; done
}

# send_json METHOD PATH JSON [CURL_ARGS...]
send_json() {
    local method=$1 path=$2 json=$3
    shift 3
    req "$method" "$path" -H 'Content-Type: application/json' --data-binary "$json" "$@"
}

# answer NAME CODE BODY: the last answer had this status and exactly this body.
answer() {
    if [[ $CODE != "$2" || $BODY != "$3" ]]; then
        printf 'FAIL %s\n  status: %s (want %s)\n  body: %q\n  want: %q\n' "$1" "$CODE" "$2" "$BODY" "$3"
        E2E_FAILED=1
    else
        printf 'ok   %s\n' "$1"
    fi
}

# answer_like NAME CODE REGEX: the status, and a body matching the extended regular expression.
answer_like() {
    if [[ $CODE != "$2" || ! $BODY =~ $3 ]]; then
        printf 'FAIL %s\n  status: %s (want %s)\n  body: %q\n  want like: %s\n' "$1" "$CODE" "$2" "$BODY" "$3"
        E2E_FAILED=1
    else
        printf 'ok   %s\n' "$1"
    fi
}

# header_of NAME: the last answer's header (empty when absent).
header_of() { printf '%s\n' "$HEADERS" | sed -n "s/^$1: //Ip" | head -1; }

# png WIDTH HEIGHT [PADDING]: a PNG header of that size, PADDING extra bytes after it.
png() {
    local w=$1 h=$2
    printf '\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR'
    printf "\\x$(printf %02x $((w >> 24 & 255)))\\x$(printf %02x $((w >> 16 & 255)))\\x$(printf %02x $((w >> 8 & 255)))\\x$(printf %02x $((w & 255)))"
    printf "\\x$(printf %02x $((h >> 24 & 255)))\\x$(printf %02x $((h >> 16 & 255)))\\x$(printf %02x $((h >> 8 & 255)))\\x$(printf %02x $((h & 255)))"
    head -c "$((5 + ${3:-0}))" /dev/zero
}
