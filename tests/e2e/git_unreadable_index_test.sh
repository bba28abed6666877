#!/usr/bin/env bash
# An index git wrote in a form libgit2 cannot read (git's split index, a sparse index, an extension
# neither knows, a zero checksum) through sync, stop-working's switch of the code root and
# start-working's finish of a worktree never finished: each command refuses at once, naming the
# form and a git command that brings the index back, and leaves neither git's lock nor its own
# mark, nor any file changed. git still commits where it reads the index; the advised command,
# run as the text gives it, keeps what is staged (but where it says it unstages), and the same
# command then succeeds.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
make_code_project
cd "$C" || exit 1

# make_form FORM DIR: git writes the index of the checkout at DIR in FORM.
make_form() {
    local index
    index="$(git -C "$2" rev-parse --absolute-git-dir)/index"
    case $1 in
        split) git -C "$2" -c core.splitIndex=true update-index --split-index ;;
        # Every file is at the top, inside the cone: nothing is left out of the checkout.
        sparse) git -C "$2" sparse-checkout init --cone --sparse-index ;;
        unknown | checksum)
            python3 - "$1" "$index" <<'EOF'
import hashlib, sys
form, path = sys.argv[1], sys.argv[2]
body = open(path, "rb").read()[:-20]
if form == "unknown":
    body += b"abcd" + (4).to_bytes(4, "big") + b"data"
    sealed = body + hashlib.sha1(body).digest()
else:
    sealed = body + bytes(20)
open(path, "wb").write(sealed)
EOF
            ;;
    esac
}

# state DIR: the checkout's files and index as bytes, the files of its git directory, and the refs.
state() {
    local g
    g=$(git -C "$1" rev-parse --absolute-git-dir)
    (cd "$1" && find . -path ./.git -prune -o -type f -print0 | sort -z | xargs -0 sha1sum)
    sha1sum <"$g/index"
    (cd "$g" && find . -path ./objects -prune -o -path ./worktrees -prune -o -print | sort)
    git -C "$1" for-each-ref --format='%(refname) %(objectname)'
}

# way_out TEXT DIR: runs the git command the refusal's text advises, in DIR.
way_out() {
    local command
    command=$(sed -n 's/.*; run `\(git [^`]*\)`.*/\1/p' <<<"$1")
    [[ $command == git\ * ]] || return 1
    # shellcheck disable=SC2086 # the advised command is words without quotes
    git -C "$2" ${command#git } >/dev/null 2>&1
}

# refused NAME DIR TEXT ARGS...: tarvic ARGS refuses with TEXT, leaving DIR's checkout as it was:
# no index.lock, no mark, nothing changed.
refused() {
    local name=$1 dir=$2 text=$3 before g
    shift 3
    g=$(git -C "$dir" rev-parse --absolute-git-dir)
    before=$(state "$dir")
    run --project "$P" "$@"
    expect "$name: refused" 1 "" "Error: Parse error: $text"$'\n'
    check "$name: no lock" test ! -e "$g/index.lock"
    check "$name: no mark" test ! -e "$g/tarvic-checkout"
    check "$name: nothing changed" test "$(state "$dir")" == "$before"
}

# staged_after_way_out NAME FORM DIR: the advised command kept more.txt staged, but for an
# extension git does not know either, whose command unstaged README.md and more.txt and left the
# files as they are.
staged_after_way_out() {
    local staged=more.txt unstaged=""
    if [[ $2 == unknown ]]; then
        staged=""
        unstaged=README.md
    fi
    check "$1: staged kept" test "$(git -C "$3" diff --cached --name-only)" == "$staged"
    check "$1: files kept" test "$(git -C "$3" diff --name-only)" == "$unstaged"
    check "$1: new file kept" test "$(cat "$3/more.txt")" == more
}

# commit_and_way_out NAME FORM DIR TEXT: git commits README.md where it reads the index, then the
# advised command runs and keeps what it says.
commit_and_way_out() {
    if [[ $2 != unknown ]]; then
        check "$1: git commits" git -C "$3" commit -q -m staged README.md
    fi
    check "$1: way out" way_out "$4" "$3"
    staged_after_way_out "$1" "$2" "$3"
}

n=0
# form | what the text names | the way out it gives
while IFS='|' read -r form what out; do
    # sync: the worktree behind origin, two changes staged.
    n=$((n + 1))
    id=$(printf 'DEMO-ui%02d' "$n")
    arrange behind "$id"
    w=$(wt "$id")
    printf 'mine\n' >>"$w/README.md"
    printf 'more\n' >"$w/more.txt"
    git -C "$w" add README.md more.txt
    make_form "$form" "$w"
    text="Cannot sync: the index of $w uses $what, which this program cannot read; $out"
    refused "sync, $form" "$w" "$text" artifact sync "$id"
    commit_and_way_out "sync, $form" "$form" "$w" "$text"
    git -C "$w" add -A && git -C "$w" commit -q -m rest
    run --project "$P" artifact sync "$id"
    expect "sync, $form: synced after the way out" 0 "Synced artifact/$id (no local changes)"$'\n'
    check "sync, $form: origin holds theirs" \
        git -C "$B" merge-base --is-ancestor "$(git -C "$O" rev-parse HEAD)" "artifact/$id"
    check "sync, $form: at origin's tip" \
        test "$(git -C "$w" rev-parse HEAD)" == "$(git -C "$B" rev-parse "artifact/$id")"

    # stop-working: the code root on the artifact's branch, published, a change staged.
    n=$((n + 1))
    id=$(printf 'DEMO-ui%02d' "$n")
    git -C "$C" checkout -q -b "artifact/$id"
    commit_in "$C" "$id.txt" "work of $id"
    git -C "$C" push -q -u origin "artifact/$id"
    printf 'mine\n' >>"$C/README.md"
    printf 'more\n' >"$C/more.txt"
    git -C "$C" add README.md more.txt
    make_form "$form" "$C"
    text="Cannot stop working: the index of $C uses $what, which this program cannot read; $out"
    refused "stop-working, $form" "$C" "$text" artifact stop-working "$id"
    commit_and_way_out "stop-working, $form" "$form" "$C" "$text"
    git -C "$C" add -A && git -C "$C" commit -q -m rest && git -C "$C" push -q origin "artifact/$id"
    run --project "$P" artifact stop-working "$id"
    expect "stop-working, $form: stopped after the way out" 0 "Stopped working on $id (removed worktree, deleted branch)"$'\n'
    check "stop-working, $form: back on main" \
        test "$(git -C "$C" symbolic-ref HEAD)" == refs/heads/main
    check "stop-working, $form: clean" test -z "$(git -C "$C" status --porcelain)"
    [[ $form == sparse ]] && git -C "$C" sparse-checkout disable

    # start-working: a worktree whose add was cut off before it wrote README.md.
    n=$((n + 1))
    id=$(printf 'DEMO-ui%02d' "$n")
    w=$(wt "$id")
    git -C "$C" worktree add -q --lock --reason initializing -b "artifact/$id" "$w" main
    make_form "$form" "$w"
    rm "$w/README.md"
    text="Cannot start working: the index of $w uses $what, which this program cannot read; $out"
    refused "start-working, $form" "$w" "$text" artifact start-working "$id"
    check "start-working, $form: no record" \
        test ! -e "$(git -C "$w" rev-parse --absolute-git-dir)/tarvic-add"
    if [[ $form != unknown ]]; then
        check "start-working, $form: git commits" git -C "$w" commit -q --allow-empty -m probe
    fi
    check "start-working, $form: way out" way_out "$text" "$w"
    run --project "$P" artifact start-working "$id"
    expect "start-working, $form: started after the way out" 0 \
        "Started working on $id → branch artifact/$id at $w"$'\n'
    check "start-working, $form: whole" test -z "$(git -C "$w" status --porcelain)"
    check "start-working, $form: finished" test ! -e "$C/.git/worktrees/$id/locked"
done <<'EOF'
split|git's split index|run `git update-index --no-split-index` (and `git config core.splitIndex false`) and try again
sparse|a sparse index|run `git sparse-checkout init --no-sparse-index` and try again
unknown|an extension it does not know ('abcd')|run `git read-tree HEAD` (it unstages every staged change; the files stay as they are) and try again
checksum|a checksum that does not match|run `git update-index --force-write-index` and try again
EOF

finish
