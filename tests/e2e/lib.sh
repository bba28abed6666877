# Shared set-up for end-to-end tests: an isolated home and per-user directories, and checks that
# compare a command's standard output, standard error and exit status exactly.
set -u
TARVIC=${TARVIC:?TARVIC must name the built tarvic}
source "$(dirname "${BASH_SOURCE[0]}")/../support/missing.sh"
# One locale whatever the machine's: texts are UTF-8 and sort and compare byte by byte.
export LC_ALL=C.UTF-8
E2E_ROOT=$(mktemp -d "${TMPDIR:-/tmp}/tarvic-e2e.XXXXXX")
trap 'rm -rf "$E2E_ROOT"' EXIT
export HOME="$E2E_ROOT/home" XDG_DATA_HOME="$E2E_ROOT/data" XDG_STATE_HOME="$E2E_ROOT/state"
export XDG_RUNTIME_DIR="$E2E_ROOT/run" TMPDIR="$E2E_ROOT/tmp"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR" "$TMPDIR"
chmod 0700 "$XDG_RUNTIME_DIR"
# Git starts no housekeeping after each commit, fetch and push: it would find nothing to do in
# the tests' small repositories, and each start is a process the tests wait for.
export GIT_CONFIG_COUNT=2 GIT_CONFIG_KEY_0=maintenance.auto GIT_CONFIG_VALUE_0=false \
    GIT_CONFIG_KEY_1=receive.autogc GIT_CONFIG_VALUE_1=false
E2E_FAILED=0

# run ARGS...: runs tarvic, keeping stdout, stderr and the status in OUT, ERR and STATUS.
run() {
    local out="$E2E_ROOT/out" errf="$E2E_ROOT/err"
    "$TARVIC" "$@" </dev/null >"$out" 2>"$errf"
    STATUS=$?
    read_all OUT "$out"
    read_all ERR "$errf"
}

# read_all NAME FILE: sets NAME to the file's text, every line feed kept (and NUL bytes dropped,
# as a command substitution drops them), without starting a process: the tests run thousands.
read_all() {
    local -a chunks
    mapfile -d '' -t chunks <"$2"
    printf -v "$1" '%s' "${chunks[@]}"
}

# expect NAME WANT_STATUS WANT_STDOUT [WANT_STDERR]
expect() {
    local name=$1 status=$2 out=$3 errtext=${4-}
    if [[ "$STATUS" != "$status" || "$OUT" != "$out" || "$ERR" != "$errtext" ]]; then
        printf 'FAIL %s\n  status: %s (want %s)\n  stdout: %q\n  want:   %q\n  stderr: %q\n  want:   %q\n' \
            "$name" "$STATUS" "$status" "$OUT" "$out" "$ERR" "$errtext"
        E2E_FAILED=1
    else
        printf 'ok   %s\n' "$name"
    fi
}

# check NAME COMMAND...: passes when the command succeeds.
check() {
    local name=$1
    shift
    if "$@"; then
        printf 'ok   %s\n' "$name"
    else
        printf 'FAIL %s\n' "$name"
        E2E_FAILED=1
    fi
}

finish() { exit "$E2E_FAILED"; }

# text NAME <<'EOT' ... EOT: sets NAME to the here-document exactly, its last newline included.
text() { IFS= read -r -d '' "$1" || true; }

# kept_file ERROR: the path an error names in "… Your text is in {path}." (empty when none).
kept_file() { sed -n 's/.*Your text is in \(.*\)\.$/\1/p' <<<"$1"; }

# usage_error NAME MESSAGE USAGE [TIP]: sets NAME to the argument parser's usage error text.
usage_error() {
    local tip=""
    [[ -n "${4-}" ]] && tip=$'\n\n  tip: '"$4"
    printf -v "$1" "error: %s%s\n\nUsage: %s\n\nFor more information, try '--help'.\n" "$2" "$tip" "$3"
}

# refused NAME USAGE MESSAGE [tip:TIP] ARGS...: tarvic ARGS ends with the parser's usage error.
refused() {
    local name=$1 usage=$2 message=$3 tip=""
    shift 3
    [[ "${1-}" == tip:* ]] && { tip=${1#tip:}; shift; }
    usage_error want "$message" "$usage" "$tip"
    run "$@"
    expect "$name" 2 "" "$want"
}
