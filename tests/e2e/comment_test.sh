#!/usr/bin/env bash
# Comment commands on the real per-user database: add, reply, resolve, delete and list in every
# output form, the project id taken from project.yaml, and the failures of the command context.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"

P="$E2E_ROOT/proj"
make_project "$P" p1

run --project "$P" comment list
expect "list: none yet" 0 $'No comments found.\n'
run --project "$P" --output json comment list
expect "list json: none yet" 0 $'{\n  "comments": [],\n  "count": 0\n}\n'

# The ids carry the milliseconds of the moment, so each is read from the output and checked for
# its form before the whole output is compared.
id_in() { [[ "$OUT" =~ $1 ]] && printf '%s' "${BASH_REMATCH[1]}"; }

run --project "$P" comment add TRV-abc123 --body "First remark"
C1=$(id_in '\((comment-[0-9]{13}-cli)\)')
expect "add" 0 "✓ Comment added to TRV-abc123 ($C1)"$'\n'
check "add: the stored thread" test "$(sql "SELECT project_id, artifact_id, author, state,
    comment_type, origin, text FROM comments WHERE id = '$C1'")" == \
    "p1|TRV-abc123|cli|open|artifact-document|user|First remark"

run --project "$P" --output json comment add TRV-abc123 --body "Second" --author alice
C2=$(id_in '"(comment-[0-9]{13}-alice)"')
expect "add json" 0 $'{\n  "artifact_id": "TRV-abc123",\n  "comment_id": "'"$C2"$'",\n  "status": "ok"\n}\n'

long=$(printf 'x%.0s' {1..116})éyyyy
run --project "$P" --output raw comment add TRV-other --body "$long"
C3=$(id_in '\((comment-[0-9]{13}-cli)\)')
expect "add raw" 0 "✓ Comment added to TRV-other ($C3)"$'\n'

run --project "$P" comment reply "$C1" --body "Agreed"
R1=$(id_in '\((reply-[0-9]{13}-cli)\)')
expect "reply" 0 "✓ Reply added to $C1 ($R1)"$'\n'
run --project "$P" --output json comment reply "$C1" --body "Me too" --author bob
R2=$(id_in '"(reply-[0-9]{13}-bob)"')
expect "reply json" 0 $'{\n  "comment_id": "'"$C1"$'",\n  "reply_id": "'"$R2"$'",\n  "status": "ok"\n}\n'
run --project "$P" comment reply "$C2" --body "Noted"
R3=$(id_in '\((reply-[0-9]{13}-cli)\)')
expect "reply to the second" 0 "✓ Reply added to $C2 ($R3)"$'\n'

run --project "$P" comment resolve "$C1"
expect "resolve" 0 "✓ Comment $C1 marked as resolved"$'\n'
run --project "$P" --output json comment resolve "$C1"
expect "resolve json" 0 $'{\n  "comment_id": "'"$C1"$'",\n  "resolved": true,\n  "status": "ok"\n}\n'

# Newest first; the 120-byte limit cuts before the two-byte "é" that straddles byte 117.
text want <<EOT
● 3 comment(s)

  $C3 artifact-document by cli on TRV-other
    $(printf 'x%.0s' {1..116})...

  $C2 artifact-document by alice on TRV-abc123
    Second
    ↳ 1 reply

  $C1 artifact-document by cli on TRV-abc123 ✓ resolved
    First remark
    ↳ 2 replies

EOT
run --project "$P" comment list
expect "list" 0 "$want"
run --project "$P" --output raw comment list
expect "list raw" 0 "$want"

text want <<EOT
● 2 comment(s)

  $C1 artifact-document by cli on TRV-abc123 ✓ resolved
    First remark
    ↳ 2 replies

  $C2 artifact-document by alice on TRV-abc123
    Second
    ↳ 1 reply

EOT
run --project "$P" comment list --artifact TRV-abc123
expect "list one artifact" 0 "$want"

run --project "$P" comment delete "$C2"
expect "delete" 0 "✓ Comment $C2 deleted"$'\n'
run --project "$P" --output json comment delete "$C3"
expect "delete json" 0 $'{\n  "comment_id": "'"$C3"$'",\n  "deleted": true,\n  "status": "ok"\n}\n'
check "delete: the replies go too" \
    test "$(sql "SELECT count(*) FROM comment_replies WHERE comment_id = '$C2'")" == 0

text want <<EOT
● 1 comment(s)

  $C1 artifact-document by cli on TRV-abc123 ✓ resolved
    First remark
    ↳ 2 replies

EOT
run --project "$P" comment list
expect "list after delete" 0 "$want"

for sub in "reply nope --body x" "resolve nope" "delete nope"; do
    # shellcheck disable=SC2086
    run --project "$P" comment $sub
    expect "$sub: unknown thread" 1 "" $'Error: Parse error: Comment not found: nope\n'
done

# The JSON list of threads written straight into the database: every key sorted, replies keyed
# by id, a thread without artifact shown as unknown for people.
Q="$E2E_ROOT/seeded"
make_project "$Q" p2
sql "INSERT INTO comments (id, project_id, artifact_id, author, timestamp, comment_type, text,
                           state, origin)
     VALUES ('c-1', 'p2', 'A-1', 'ann', '2025-03-04T09:00:00+00:00', 'code-line', 'Line one',
             'resolved', 'agent'),
            ('c-2', 'p2', '', 'bob', '2025-03-04T10:00:00.250+00:00', 'artifact-document',
             'Whole doc', 'open', 'user'),
            ('c-3', 'p2', 'A-1', 'ann', '2025-03-04T11:00:00+00:00', 'artifact-document',
             'Draft', 'draft', 'user'),
            ('c-9', 'other', 'A-1', 'ann', '2025-03-04T11:00:00+00:00', 'artifact-document',
             'Another project', 'open', 'user');
     INSERT INTO comment_replies (id, comment_id, author, timestamp, text, origin)
     VALUES ('r-b', 'c-1', 'cy', '2025-03-04T09:30:00+00:00', 'Second reply', 'user'),
            ('r-a', 'c-1', 'dee', '2025-03-04T09:45:00+00:00', 'First by id', 'agent');"
text want <<'EOT'
{
  "comments": [
    {
      "artifactId": "",
      "author": "bob",
      "commentType": "artifact-document",
      "id": "c-2",
      "origin": "user",
      "replies": {},
      "state": "open",
      "text": "Whole doc",
      "timestamp": "2025-03-04T10:00:00.250Z"
    },
    {
      "artifactId": "A-1",
      "author": "ann",
      "commentType": "code-line",
      "id": "c-1",
      "origin": "agent",
      "replies": {
        "r-a": {
          "author": "dee",
          "id": "r-a",
          "origin": "agent",
          "text": "First by id",
          "timestamp": "2025-03-04T09:45:00Z"
        },
        "r-b": {
          "author": "cy",
          "id": "r-b",
          "origin": "user",
          "text": "Second reply",
          "timestamp": "2025-03-04T09:30:00Z"
        }
      },
      "state": "resolved",
      "text": "Line one",
      "timestamp": "2025-03-04T09:00:00Z"
    }
  ],
  "count": 2
}
EOT
run --project "$Q" --output json comment list
expect "list json: seeded threads" 0 "$want"
text want <<'EOT'
● 2 comment(s)

  c-2 artifact-document by bob on unknown
    Whole doc

  c-1 code-line by ann on A-1 ✓ resolved
    Line one
    ↳ 2 replies

EOT
run --project "$Q" comment list
expect "list: seeded threads" 0 "$want"

# A registered project found from a code directory: the comments go under the id in
# project.yaml, not under the id of the database row.
mkdir -p "$E2E_ROOT/code/src"
make_project "$E2E_ROOT/store" yaml-id
sql "INSERT INTO projects (id, tarvic_path, path, name)
     VALUES ('row-id', '$E2E_ROOT/store', '$E2E_ROOT/code', 'Registered')"
cd "$E2E_ROOT/code/src" || exit 1
run comment add TRV-1 --body "from the code"
check "found from a code directory" test "$STATUS" == 0
check "stored under the project.yaml id" \
    test "$(sql "SELECT project_id FROM comments WHERE text = 'from the code'")" == yaml-id
cd "$E2E_ROOT" || exit 1
run --project row-id comment list --artifact TRV-1
check "--project names a registered id" test "$STATUS-${OUT#*by cli on }" == $'0-TRV-1\n    from the code\n\n'


# Failures of the command context.
run comment list
expect "outside any project" 1 "" "$NOT_FOUND"
run --project "$E2E_ROOT/nowhere/x" comment list
expect "a --project that names nothing" 1 "" "$NOT_FOUND"
mkdir -p "$E2E_ROOT/noid"
echo "name: No id" >"$E2E_ROOT/noid/project.yaml"
run --project "$E2E_ROOT/noid" comment resolve x
expect "project.yaml without id" 1 "" $'Error: I/O error: Config error: No \'id\' field in project.yaml\n'
XDG_DATA_HOME="$P/project.yaml" run --project "$P" comment list
check "a database that cannot be opened" test "$STATUS|$OUT|${ERR%%: *}" == "1||Error"
check "  is a database error" test "${ERR#Error: Database error: }" != "$ERR"

# Without an id the artifact comes from the artifact branch checked out in the code root, or from
# the worktree folder the command runs in; a worktree of another code root is refused even with an
# id.
no_id=$'Error: Parse error: No artifact ID provided and could not infer one from the current branch (`artifact/TRV-xxx`) or worktree path (`<code_root>/.worktrees/<id>/`). Pass the ID explicitly.\n'
run --project "$P" comment add --body "where?"
expect "add without an id outside any artifact" 1 "" "$no_id"
run --project "$P" comment add "" --body "where?"
expect "add with an empty id" 1 "" "$no_id"

G="$E2E_ROOT/git-project"
make_project "$G" p-git
git -C "$G" init -q -b main
git -C "$G" -c user.name=t -c user.email=t@e -c commit.gpgsign=false commit -q --allow-empty -m first
git -C "$G" checkout -q -b artifact/TRV-abc123
cd "$G" || exit 1
run comment add --project "$G" --body "on the branch"
C4=$(id_in '\((comment-[0-9]{13}-cli)\)')
expect "add on an artifact branch" 0 "✓ Comment added to TRV-abc123 ($C4)"$'\n'

W="$E2E_ROOT/plain-project"
make_project "$W" p-plain
mkdir -p "$W/.worktrees/TRV-w1/src"
cd "$W/.worktrees/TRV-w1/src" || exit 1
run comment add --project "$W" --body "in the worktree"
C5=$(id_in '\((comment-[0-9]{13}-cli)\)')
expect "add in a worktree folder" 0 "✓ Comment added to TRV-w1 ($C5)"$'\n'
run comment add TRV-given --project "$G" --body "elsewhere"
expect "add in another code root's worktree" 1 "" "Error: Parse error: CWD is inside a Tarvic worktree under $W but the active project's code root is $G. Pick one — \`cd\` into the active project or pass an explicit project / repo path matching the worktree."$'\n'
cd "$E2E_ROOT" || exit 1
check "the inferred ids are stored" test "$(sql "SELECT artifact_id FROM comments
    WHERE id IN ('$C4', '$C5') ORDER BY artifact_id" | tr '\n' ' ')" == "TRV-abc123 TRV-w1 "

finish
