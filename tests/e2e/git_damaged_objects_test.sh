#!/usr/bin/env bash
# Loose objects damaged as a crash, a full disk or a careless writer leaves them (cut short, a
# byte flipped, a header claiming fewer bytes than the object holds): the blob of a changed file,
# the branch's root tree and its head commit. `artifact status`, `log`, `commit` and `sync` each
# end within seconds, either with the damaged object's error or, where the object is not needed,
# with the answer the undamaged repository gives. Each command runs on a fresh copy. `discard`,
# `stop-working`, `start-working` and `pr create` end with the object's error, keeping the work;
# a start-working whose checkout meets a damaged blob leaves no worktree behind. A commit missing
# below the branch ends each command whose walk reaches it, naming it as such.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/damage_lib.sh"
command -v timeout >/dev/null || missing timeout "every command runs under a time limit"

# Commits made here are the same in every run.
export GIT_AUTHOR_DATE="1700000000 +0000" GIT_COMMITTER_DATE="1700000000 +0000"
# Far more than a command takes, even under the sanitizers; a command that spins never ends.
LIMIT=30

ID=DEMO-abc123
W="$C/.worktrees/$ID"
make_project "$P" demo
run --project "$P" artifact search
sql "INSERT INTO projects (id, tarvic_path, path, name) VALUES ('demo', '$P', '$C', 'Demo')"
git init -q --bare -b main "$B"
git init -q -b main "$C"
git -C "$C" config user.name T
git -C "$C" config user.email t@example.com
echo .worktrees >"$C/.git/info/exclude"
commit_in "$C" README.md readme
git -C "$C" remote add origin "$B"
git -C "$C" push -q -u origin main
git -C "$C" worktree add -q -b "artifact/$ID" ".worktrees/$ID"
printf 'one\ntwo\nthree\n' >"$W/notes.md"
git -C "$W" add notes.md && git -C "$W" commit -q -m "Add notes"
git -C "$W" push -q -u origin "artifact/$ID"
printf 'one\nTWO\nthree\nfour\n' >"$W/notes.md"
cp -a "$C" "$E2E_ROOT/code.orig"
cp -a "$B" "$E2E_ROOT/origin.orig"

# The objects damaged: the changed file's blob, the root tree and the commit of the branch.
declare -A OBJECT=(
    [blob]=$(git -C "$W" rev-parse HEAD:notes.md)
    [tree]=$(git -C "$W" rev-parse 'HEAD^{tree}')
    [commit]=$(git -C "$W" rev-parse HEAD)
)

restore() {
    rm -rf "$C" "$B"
    cp -a "$E2E_ROOT/code.orig" "$C"
    cp -a "$E2E_ROOT/origin.orig" "$B"
}

# damage HOW ID: damages the loose object ID of the code repository (and of origin, which holds
# a copy, so that no command finds it whole there).
damage() {
    local file
    for file in "$C/.git/objects/${2:0:2}/${2:2}" "$B/objects/${2:0:2}/${2:2}"; do
        [[ -f $file ]] && damage_object "$1" "$file"
    done
}

# timed ARGS...: run, under the time limit, in the worktree.
timed() {
    local out="$E2E_ROOT/out" errf="$E2E_ROOT/err"
    (cd "$W" && timeout -k 5 "$LIMIT" "$TARVIC" "$@" </dev/null >"$out" 2>"$errf")
    STATUS=$?
    read_all OUT "$out"
    read_all ERR "$errf"
}

COMMANDS=(status log commit sync)
args_of() {
    case $1 in
        status) echo "artifact status $ID" ;;
        log) echo "artifact log $ID" ;;
        commit) echo "artifact commit $ID -m Keep" ;;
        sync) echo "artifact sync $ID" ;;
    esac
}

# The undamaged answers. A commit's own time is the clock's, so its hash is not compared.
declare -A GOOD_STATUS GOOD_OUT GOOD_ERR
for command in "${COMMANDS[@]}"; do
    restore
    # shellcheck disable=SC2046
    timed $(args_of "$command")
    GOOD_STATUS[$command]=$STATUS GOOD_OUT[$command]=$OUT GOOD_ERR[$command]=$ERR
    check "undamaged $command succeeds" test "$STATUS" = 0
done
hashless() { sed -E 's/\b[0-9a-f]{7}\b/HASH/g' <<<"$1"; }

# Where each object is needed ("damaged": the command ends with the object's error) and where it
# is not ("whole": the undamaged answer). The log reads commits only. A commit reads the changed
# file's old blob and the head commit, but writes its tree from the index without reading the
# old one. A sync of a branch that origin already holds reads the head commit alone.
declare -A WANT=(
    [blob status]=damaged [blob log]=whole [blob commit]=damaged [blob sync]=whole
    [tree status]=damaged [tree log]=whole [tree commit]=whole [tree sync]=whole
    [commit status]=damaged [commit log]=damaged [commit commit]=damaged [commit sync]=damaged
)

for kind in blob tree commit; do
    for how in truncated flipped fewer; do
        for command in "${COMMANDS[@]}"; do
            restore
            damage "$how" "${OBJECT[$kind]}"
            # shellcheck disable=SC2046
            timed $(args_of "$command")
            name="$command, $kind $how"
            if [[ $STATUS == 124 || $STATUS == 137 ]]; then
                printf 'FAIL %s: still running after %s s\n' "$name" "$LIMIT"
                E2E_FAILED=1
            elif [[ ${WANT[$kind $command]} == damaged ]]; then
                expect "$name" 1 "" "Error: Parse error: Cannot read the repository at $W: object ${OBJECT[$kind]} is damaged ($(damage_reason "$how"))"$'\n'
            else
                OUT=$(hashless "$OUT")
                expect "$name: the undamaged answer" "${GOOD_STATUS[$command]}" \
                    "$(hashless "${GOOD_OUT[$command]}")" "${GOOD_ERR[$command]}"
            fi
        done
    done
done

# The commands that change things end with the object's error where their work needed it, and
# keep what they could not finish: discard needs the changed file's committed blob, stop-working
# walks the branch's commits before removing anything, start-working branches from the base's
# commit, and pr create walks the branch's commits before it asks GitHub for anything (origin is
# no GitHub repository here, which it would otherwise answer).
OBJECT[base]=$(git -C "$C" rev-parse main)
mkdir -p "$P/artifacts/task"
printf -- '---\nid: %s\ntype: task\ntitle: Notes\n---\nBody\n' "$ID" >"$P/artifacts/task/$ID.md"
NEW=DEMO-new001
declare -A CHANGE=(
    [discard]="blob $W artifact discard $ID"
    [stop]="commit $C artifact stop-working $ID"
    [start]="base $C artifact start-working $NEW"
    [pr]="commit $W artifact pr create $ID"
)
for change in discard stop start pr; do
    read -r kind at args <<<"${CHANGE[$change]}"
    restore
    damage truncated "${OBJECT[$kind]}"
    # shellcheck disable=SC2086
    timed $args
    expect "$change, $kind truncated" 1 "" "Error: Parse error: Cannot read the repository at $at: object ${OBJECT[$kind]} is damaged ($(damage_reason truncated))"$'\n'
done
# A blob of the base's tree: the new worktree's checkout reads it strictly and ends there,
# leaving neither the worktree's folder nor its entry.
OBJECT[readme]=$(git -C "$C" rev-parse main:README.md)
for how in truncated flipped fewer; do
    restore
    damage "$how" "${OBJECT[readme]}"
    timed artifact start-working "$NEW"
    expect "start, the base's blob $how" 1 "" "Error: Parse error: Cannot read the repository at $C: object ${OBJECT[readme]} is damaged ($(damage_reason "$how"))"$'\n'
    check "... leaving no folder" test ! -e "$C/.worktrees/$NEW"
    check "... and no entry" test ! -e "$C/.git/worktrees/$NEW"
done
restore
damage truncated "${OBJECT[blob]}"
timed artifact discard "$ID"
check "a discard that cannot read the blob keeps the edit" \
    test "$(cat "$W/notes.md")" = "$(printf 'one\nTWO\nthree\nfour')"
restore
damage truncated "${OBJECT[commit]}"
timed artifact stop-working "$ID"
check "a stop-working that cannot walk the branch keeps the worktree" test -f "$W/notes.md"
check "... and the branch" git -C "$C" show-ref -q --verify "refs/heads/artifact/$ID"

# An object that is absent rather than damaged (a shallow clone's boundary) keeps the answer.
restore
rm -f "$C/.git/objects/${OBJECT[blob]:0:2}/${OBJECT[blob]:2}"
timed artifact log "$ID"
expect "log: an absent blob is never needed" 0 "${GOOD_OUT[log]}"

# A commit the history needs and the repository lacks (a clone cut without git's record of the cut,
# .git/shallow): each command whose walk goes down to it ends naming it, never with an answer made
# around it ("up to date", counts of 0); a sync of a branch origin holds as it is walks nothing.
restore
git -C "$W" commit -q --allow-empty -m "Second"
git -C "$W" push -q origin "artifact/$ID"
OBJECT[parent]=$(git -C "$W" rev-parse HEAD~1)
rm -f "$C/.git/objects/${OBJECT[parent]:0:2}/${OBJECT[parent]:2}"
cp -a "$C" "$E2E_ROOT/code.cut"
missing="Cannot read the repository at %s: object ${OBJECT[parent]} is damaged (missing)"
# command | arguments | the repository named, none where the command walks nothing
while IFS='|' read -r command args at; do
    rm -rf "$C" && cp -a "$E2E_ROOT/code.cut" "$C"
    # shellcheck disable=SC2086
    timed $args
    if [[ -z $at ]]; then
        expect "$command, a parent missing: nothing to walk" 0 "Synced artifact/$ID (no local changes)"$'\n'
    else
        expect "$command, a parent missing" 1 "" "Error: Parse error: $(printf "$missing" "$at")"$'\n'
    fi
done <<EOT
status|artifact status $ID|$W
log|artifact log $ID|$W
sync|artifact sync $ID|
stop-working|artifact stop-working $ID|$C
EOT
check "a stop-working that cannot walk the branch keeps its worktree" test -f "$W/notes.md"
finish
