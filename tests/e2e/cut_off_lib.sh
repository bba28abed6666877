# Commands cut off while they change a checkout of ten thousand files, and what the tests of that
# check afterwards: a command run in the background and stopped once a moment is reached (tried
# again where a loaded machine ran past it), a command killed by strace at a chosen system call,
# the texts of the refusals and of the command run again, and what plain git may do meanwhile.
# Needs lib.sh, project_lib.sh and git_lib.sh.

# Git gives memory back to the system after every object it writes and takes it again for the
# next; where taking it is slow (a loaded virtual machine), writing the fixtures' ten thousand
# objects took minutes. The fixtures' git keeps what it took; the commands under test run as
# they are.
git() {
    GLIBC_TUNABLES=glibc.malloc.trim_threshold=268435456:glibc.malloc.top_pad=67108864 command git "$@"
}
FILES=10000
LAST=$(printf '%05d' $((FILES - 1)))

# many_files REF FROM TEXT: a commit on origin's REF, after FROM, whose src/ holds FILES files,
# file N saying "TEXT N".
many_files() {
    {
        printf 'commit %s\ncommitter T <t@example.com> 1700000000 +0000\ndata 5\nmany\n' "$1"
        printf 'from %s\n' "$(git -C "$B" rev-parse "$2")"
        awk -v text="$3" -v files="$FILES" 'BEGIN {
            for (i = 0; i < files; i++) {
                line = sprintf("%s %05d\n", text, i)
                printf "M 100644 inline src/f%05d.txt\ndata %d\n%s", i, length(line), line
            }
        }'
    } | git -C "$B" fast-import --quiet --force
}

# many_files_project: the project of git_lib.sh whose base has the FILES files, the code root
# following it and the current folder.
many_files_project() {
    make_code_project
    many_files refs/heads/main main base
    git -C "$C" pull -q --ff-only
    cd "$C" || exit 1
}

# says FILE TEXT: whether the file's one line is TEXT (read without starting a process, as the
# waits below read files thousands of times).
says() {
    local line=""
    { IFS= read -r line <"$1"; } 2>/dev/null
    [[ $line == "$2" ]]
}

# stop_at UNDER_WAY DONE ARGS...: runs tarvic ARGS in the background (its pid in CUT_PID, its
# output in cut.out and cut.err) and, once the command UNDER_WAY succeeds (polled for at most
# 300 s), stops it and checks that DONE does not succeed yet (the work is under way, not over).
# Fails, the command ended, when the moment was missed: the command ended first, or DONE already
# holds.
stop_at() {
    local under_way=$1 done=$2 deadline=$((SECONDS + 300))
    shift 2
    # A shell's background job ignores SIGINT; the command gets the default back.
    env --default-signal=INT,TERM "$TARVIC" "$@" </dev/null >"$E2E_ROOT/cut.out" 2>"$E2E_ROOT/cut.err" &
    CUT_PID=$!
    until $under_way; do
        if ! kill -0 "$CUT_PID" 2>/dev/null || ((SECONDS > deadline)); then
            kill -KILL "$CUT_PID" 2>/dev/null
            { wait "$CUT_PID"; } 2>/dev/null
            printf '  (missed: %s ended first: %s)\n' "$*" "$(cat "$E2E_ROOT/cut.out" "$E2E_ROOT/cut.err")"
            return 1
        fi
    done
    kill -STOP "$CUT_PID" 2>/dev/null
    if $done; then
        kill -KILL "$CUT_PID" 2>/dev/null
        { wait "$CUT_PID"; } 2>/dev/null
        printf '  (missed: %s was over before it was stopped)\n' "$*"
        return 1
    fi
}

# cut_off SIGNAL UNDER_WAY DONE ARGS...: stop_at, then ends the command with SIGNAL.
cut_off() {
    local signal=$1 status
    shift
    stop_at "$@" || return 1
    shift 2
    kill "-$signal" "$CUT_PID"
    kill -CONT "$CUT_PID"
    { wait "$CUT_PID"; } 2>/dev/null
    status=$?
    check "$signal ends $*" test "$status" = "$((128 + $(kill -l "$signal")))"
}

# attempt NAME ARRANGE COMMAND...: ARRANGE, then COMMAND (cut_off or stop_at and its arguments), at
# most three times while the moment is missed (a loaded machine may run the command past it
# between two looks).
attempt() {
    local name=$1 arrange=$2 try
    shift 2
    for try in 1 2 3; do
        $arrange "$try"
        "$@" && return 0
    done
    printf 'FAIL %s: cut off at no moment of three\n' "$name"
    E2E_FAILED=1
    return 1
}

# files_saying DIR TEXT: how many files of DIR/src say "TEXT N".
files_saying() { grep -rl "^$2 " "$1/src" 2>/dev/null | wc -l; }

# whole DIR TEXT: every file of DIR/src is there and says "TEXT N", and git sees no change.
whole() {
    local files=("$1"/src/*)
    [[ ${#files[@]} == "$FILES" && $(files_saying "$1" "$2") == "$FILES" &&
        -z $(git -C "$1" status --porcelain) ]]
}

# refusal COMMAND ID PATH: the refusal of a checkout that COMMAND of ID left half-way in PATH.
refusal() {
    printf 'A tarvic command was cut off while it changed the files of %s; run `tarvic artifact %s %s` again to finish it. Nothing was changed.' \
        "$3" "$1" "$2"
}

# finished COMMAND ID PATH [KEPT...]: what the command run again says on standard error; COMMAND
# may be the MCP tool git_rebase_continue.
finished() {
    if [[ $1 == git_rebase_continue ]]; then
        printf 'Finished the checkout of %s that a cut-off %s of %s left half-way.\n' "$3" "$1" "$2"
    else
        printf 'Finished the checkout of %s that a cut-off `tarvic artifact %s %s` left half-way.\n' \
            "$3" "$1" "$2"
    fi
    shift 3
    (($#)) || return 0
    local list
    list=$(printf '%s, ' "$@")
    printf 'Kept %s file(s) changed since, as they are: %s\n' "$#" "${list%, }"
}

# meddle MARK DIR TEXT [EOL]: what may happen after a cut. The file the checkout was writing, the
# first its record in MARK names and does not report written (its path in PARTIAL), holds only a
# start of what it was writing, "TEXT N" and the line end EOL but its last byte; then someone
# shortens a file to its first 4 bytes, empties one and rewrites one (their paths in KEPT, and
# what `git status` then says of them in KEPT_STATUS).
meddle() {
    local file
    PARTIAL=$(awk '/^checkout$/ { n = 0; d = 0 } /^write / { f[++n] = $3 } /^done$/ { d++ }
        END { print f[d + 1] }' "$1")
    local number=${PARTIAL#src/f} eol=${4-$'\n'}
    printf '%s %s%s' "$3" "${number%.txt}" "${eol%?}" >"$2/$PARTIAL"
    KEPT=()
    for file in src/f00001.txt src/f00002.txt src/f00003.txt src/f00004.txt; do
        [[ $file != "$PARTIAL" ]] && KEPT+=("$file")
    done
    KEPT=("${KEPT[@]:0:3}")
    truncate -s 4 "$2/${KEPT[0]}"
    : >"$2/${KEPT[1]}"
    printf 'mine\n' >"$2/${KEPT[2]}"
    KEPT_STATUS=$(printf ' M %s\n' "${KEPT[@]}")
}

# held LOCK DIR: the refusal of a git lock that may be a running git command's, in DIR.
held() {
    printf '%s exists: a git command is running in %s, or one was cut off. If none is running, remove %s and run the command again.' \
        "$1" "$2" "$1"
}

# git_refused NAME DIR GIT_DIR: a plain `git commit -a` in DIR is refused on the index's lock in
# GIT_DIR, as after a cut-off `git checkout`, and records nothing.
git_refused() {
    local head answer status
    head=$(git -C "$2" rev-parse HEAD)
    answer=$(git -C "$2" commit -q -a -m 'user: one line' 2>&1)
    status=$?
    check "$1: git commit -a is refused" \
        test "$status:${answer%%$'\n'*}" = "128:fatal: Unable to create '$3/index.lock': File exists."
    check "$1: ... and records nothing" test "$(git -C "$2" rev-parse HEAD)" = "$head"
}

# under_way COMMAND ID: the refusal while another command of the artifact runs.
under_way() { printf '%s of %s is under way in another process; try again when it ends.' "$1" "$2"; }

# state DIR: what a refusal must leave as it was: files, index, HEAD and refs.
state() {
    snapshot "$1"
    git -C "$1" ls-files -s | sha1sum
    git -C "$1" rev-parse HEAD
}

# fetch_objects: origin's new objects fetched into the code root by git, which keeps them packed;
# the command under test then fetches nothing new and reads them from the pack.
fetch_objects() { git -C "$C" fetch -q origin; }

# need_strace WHAT: ends the test, as missing what it needs, unless strace can trace processes
# here; WHAT says what the test does with it.
need_strace() {
    if ! command -v strace >/dev/null || ! strace -f -qq -o /dev/null true 2>/dev/null; then
        missing "a strace that can trace processes" "$1"
    fi
}

# killed_in CALLS PATH ARGS...: runs tarvic ARGS and kills it at its first system call of CALLS on
# PATH.
killed_in() {
    local calls=$1 path=$2
    shift 2
    {
        strace -f -qq -o /dev/null -P "$path" -e trace="$calls" -e inject="$calls":signal=KILL \
            "$TARVIC" "$@" </dev/null >/dev/null
    } 2>/dev/null
}

# killed_at LOCK CALLS ARGS...: runs tarvic ARGS and kills it at its first call of CALLS on LOCK:
# at the rename that puts a lock written whole into place, as a kill while git holds it leaves
# it; at its write, before it wrote anything; at its creation, before the lock is there.
killed_at() {
    local lock=$1 calls=$2
    shift 2
    {
        strace -f -qq -o /dev/null -P "$lock" -e trace="$calls" \
            -e inject="$calls":signal=KILL:when=1 "$TARVIC" "$@" </dev/null >/dev/null
    } 2>/dev/null
}
RENAME=rename,renameat,renameat2,link,linkat

# await_lock LOCK PID: true once LOCK exists while PID runs.
await_lock() { until [[ -e $1 ]] || ! kill -0 "$2" 2>/dev/null; do :; done; [[ -e $1 ]]; }
