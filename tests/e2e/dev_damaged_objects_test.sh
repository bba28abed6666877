#!/usr/bin/env bash
# The dev server's diff on a repository whose loose objects are damaged (cut short, a byte
# flipped, a header claiming fewer bytes than the object holds): the blob of a changed Markdown
# file, the root tree and the head commit. Each answer comes within seconds, the route's failure
# naming the damaged object, never a diff that skips the file; whole again, the diff is as before.
source "$(dirname "$0")/dev_lib.sh"
source "$(dirname "$0")/damage_lib.sh"

# Far more than an answer takes, even under the sanitizers; a diff that spins never answers.
LIMIT=30
P="$E2E_ROOT/proj"
make_dev_project "$P" '  docRoots:
    - ./docs
'
printf 'baseBranch: main\n' >>"$P/project.yaml"
printf 'one\ntwo\nthree\n' >"$P/docs/story.md"
git -C "$P" add -A
git -C "$P" -c user.name=t -c user.email=t@e commit -qm story
printf 'one\nTWO\nthree\n' >"$P/docs/story.md"
declare -A OBJECT=(
    [blob]=$(git -C "$P" rev-parse HEAD:docs/story.md)
    [tree]=$(git -C "$P" rev-parse 'HEAD^{tree}')
    [commit]=$(git -C "$P" rev-parse HEAD)
)
object_file() { printf '%s/.git/objects/%s/%s' "$P" "${1:0:2}" "${1:2}"; }
for kind in "${!OBJECT[@]}"; do cp "$(object_file "${OBJECT[$kind]}")" "$E2E_ROOT/$kind.whole"; done

whole() { cp "$E2E_ROOT/$1.whole" "$(object_file "${OBJECT[$1]}")"; }

start_dev "$P" || finish
req GET /api/diff --max-time "$LIMIT"
GOOD=$BODY
answer_like "diff: whole" 200 '"path":"docs/story.md"'
for kind in blob tree commit; do
    for how in truncated flipped fewer; do
        damage_object "$how" "$(object_file "${OBJECT[$kind]}")"
        req GET /api/diff --max-time "$LIMIT"
        answer "diff: $kind $how" 500 \
            "{\"error\":\"git diff failed: Cannot read the repository at $P: object ${OBJECT[$kind]} is damaged ($(damage_reason "$how"))\"}"
        whole "$kind"
        req GET /api/diff --max-time "$LIMIT"
        answer "diff: $kind whole again" 200 "$GOOD"
    done
done
stop_dev
finish
