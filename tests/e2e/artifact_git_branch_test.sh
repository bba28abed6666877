#!/usr/bin/env bash
# `artifact commit|log|status|discard` in a project registered with a real code repository: each
# output form byte for byte (log and status exactly as their report ends, with no line feed
# added), the worktree chosen over the code root, the id inferred from the working directory, and
# the refusals: discard where the artifact is not checked out (a folder that leads elsewhere by a
# link included; a worktree in a folder of its own is discarded), the log of a branch that is not
# there. A commit in a sparse checkout keeps the files outside it; a commit of text held already as
# an old loose object freshens it. The statistics where libgit2 cannot read a file a flag hides.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"

ID=DEMO-abc123
make_project "$P" demo
run --project "$P" artifact search
sql "INSERT INTO projects (id, tarvic_path, path, name) VALUES ('demo', '$P', '$C', 'Demo')"
git init -q -b main "$C"
git -C "$C" config user.name T
git -C "$C" config user.email t@example.com
echo code >"$C/README.md"
git -C "$C" add README.md && git -C "$C" commit -q -m first
echo .worktrees >"$C/.git/info/exclude"
git -C "$C" worktree add -q -b "artifact/$ID" ".worktrees/$ID"
W="$C/.worktrees/$ID"
short() { git -C "$W" rev-parse --short=7 "$1"; }

# --- status before any work (the worktree named as its repository names its folder) ---
cd "$W" || exit 1
text want <<EOT
Artifact $ID (branch artifact/$ID)
  base branch: main
  worktree: $W/
  ahead of base: 0    behind base: 0
  no remote configured
  working tree clean
  last commit: $(short HEAD) first
EOT
run artifact status
expect "status: inferred from the worktree" 0 "$want"
run --output raw artifact status "$ID"
expect "status: raw is human" 0 "$want"
run --output json artifact status
expect "status: json" 0 "{\"artifactId\":\"$ID\",\"branchName\":\"artifact/$ID\",\"baseBranch\":\"main\",\"branchExists\":true,\"hasRemote\":false,\"hasRemoteTrackingBranch\":false,\"currentBranch\":\"artifact/$ID\",\"isActive\":true,\"hasBranchCommits\":false,\"canPublish\":false,\"hasWorktree\":true,\"worktreePath\":\"$W/\",\"hasRebaseInProgress\":false,\"hasUncommittedChanges\":false,\"uncommittedCount\":0,\"stashCount\":0,\"branchCommitCount\":0,\"unpushedCommitCount\":0,\"commitsBehindRemote\":0,\"commitsBehindBase\":0,\"hasConflictsWithBase\":false,\"branchCommits\":[],\"totalStats\":{\"files\":0,\"additions\":0,\"deletions\":0},\"uncommittedStats\":{\"files\":0,\"additions\":0,\"deletions\":0},\"committedStats\":{\"files\":0,\"additions\":0,\"deletions\":0},\"lastCommit\":{\"hash\":\"$(git -C "$W" rev-parse HEAD)\",\"shortHash\":\"$(short HEAD)\",\"message\":\"first\",\"author\":\"T\",\"authorEmail\":\"t@example.com\",\"timestamp\":$(git -C "$W" log -1 --format=%ct),\"isBranchCommit\":true}}"

# --- commit in the worktree ---
echo new >"$W/new.txt"
run --output json artifact commit -m "Add new"
hash=$(git -C "$W" rev-parse HEAD)
expect "commit: json" 0 "{\"artifact_id\":\"$ID\",\"commit_hash\":\"$hash\",\"message\":\"Add new\\n\\nArtifact-Id: $ID\",\"short_hash\":\"${hash:0:7}\",\"status\":\"ok\"}"$'\n'
check "commit: the code root's branch is untouched" test "$(git -C "$C" log --format=%s)" = first
echo more >>"$W/new.txt"
cd "$C" || exit 1
run artifact commit "$ID" -m $'Edit new\r\nwith a body'
expect "commit: human" 0 "Committed $(short HEAD) on artifact/$ID"$'\nEdit new\r\nwith a body\n\nArtifact-Id: '"$ID"$'\n'
run artifact commit -m "Off the branch"
expect "commit: no id on main" 1 "" $'Error: Parse error: No artifact ID provided and could not infer one from the current branch (`artifact/TRV-xxx`) or worktree path (`<code_root>/.worktrees/<id>/`). Pass the ID explicitly.\n'

# --- log ---
run artifact log "$ID" --mode branch-only
expect "log: branch-only" 0 "2 commits on artifact/$ID (showing 2)
  $(short HEAD) Edit new
  $(short HEAD~1) Add new
"
run artifact log --branch main --limit 0
expect "log: another branch" 0 "1 commits on main (showing 1)
  $(short main) first
"
run --output json artifact log "$ID" --limit 1 --file new.txt
expect "log: json" 0 "{\"commits\":[{\"hash\":\"$(git -C "$W" rev-parse HEAD)\",\"shortHash\":\"$(short HEAD)\",\"message\":\"Edit new\\r\\nwith a body\\n\\nArtifact-Id: $ID\",\"author\":\"T\",\"authorEmail\":\"t@example.com\",\"timestamp\":$(git -C "$W" log -1 --format=%ct),\"isBranchCommit\":true,\"artifactIds\":[\"$ID\"]}],\"totalCount\":2,\"branchCommitCount\":2,\"unpushedCommitCount\":2,\"branch\":\"artifact/$ID\",\"isArtifactBranch\":true,\"artifactId\":\"$ID\"}"
run --output raw artifact log --branch main
expect "log: raw is human" 0 "1 commits on main (showing 1)
  $(short main) first
"

# --- status with work, then discard ---
echo changed >"$W/README.md"
echo stray >"$W/stray.txt"
text want <<EOT
Artifact $ID (branch artifact/$ID)
  base branch: main
  worktree: $W/
  ahead of base: 2    behind base: 0
  no remote configured
  uncommitted: 1 file(s) 2 file(s), +2 -1
  committed:   1 file(s), +2 -0
  scope (vs main): 3 file(s), +4 -1
  last commit: $(short HEAD) Edit new
EOT
run artifact status "$ID"
expect "status: work in the worktree" 0 "$want"
run --output json artifact discard "$ID"
expect "discard: json" 0 "{\"artifact_id\":\"$ID\",\"status\":\"ok\"}"$'\n'
check "discard: worktree clean" test -z "$(git -C "$W" status --porcelain)"
run artifact discard "$ID"
expect "discard: human" 0 "Discarded uncommitted changes on artifact/$ID"$'\n'

# --- discard runs only where the artifact's work is: its worktree, else a code root on its
# branch; anywhere else (a mistyped id on main) it refuses and every file stays ---
refusal='Artifact DEMO-typo99 is not checked out here and has no worktree; nothing was discarded.'
# work DIR: the work in DIR (not in worktrees below it) as git and the files show it.
work() { git -C "$1" status --porcelain && cat "$1/README.md" "$1"/notes-*.txt; }
# name | code root's branch | id | output form | status | stdout | stderr | folder discarded
while IFS='|' read -r name branch id form status out errtext discarded; do
    git -C "$C" checkout -q "$branch" 2>/dev/null || git -C "$C" checkout -q -b "$branch"
    for dir in "$C" "$W"; do
        printf 'edited\n' >>"$dir/README.md"
        printf 'notes\n' >"$dir/notes-$name.txt"
    done
    before_code=$(work "$C")
    before_tree=$(work "$W")
    run --output "$form" artifact discard "$id"
    expect "discard: $name" "$status" "$out${out:+$'\n'}" "$errtext${errtext:+$'\n'}"
    [[ $discarded == "$C" ]] || check "discard: $name: the code root's work kept" \
        test "$(work "$C")" = "$before_code"
    [[ $discarded == "$W" ]] || check "discard: $name: the worktree's work kept" \
        test "$(work "$W")" = "$before_tree"
    [[ -z $discarded ]] || check "discard: $name: its work discarded" \
        test -z "$(git -C "$discarded" status --porcelain)"
    for dir in "$C" "$W"; do
        git -C "$dir" checkout -q README.md
        rm -f "$dir/notes-$name.txt"
    done
done <<EOT
typo|main|DEMO-typo99|human|1||Error: Parse error: $refusal|
typo-json|main|DEMO-typo99|json|1||Error: {"artifact_id":"DEMO-typo99","branch":"artifact/DEMO-typo99","message":"$refusal","status":"not_checked_out"}|
on-its-branch|artifact/DEMO-typo99|DEMO-typo99|human|0|Discarded uncommitted changes on artifact/DEMO-typo99||$C
its-worktree|main|$ID|human|0|Discarded uncommitted changes on artifact/$ID||$W
EOT

# --- the folder is taken for what it leads to: a ".worktrees/<id>" that is a link to the code
# root or to another artifact's worktree, or a registered worktree's folder swapped for such a
# link, is neither the artifact's worktree nor a checkout of its branch: refused, every file and
# commit kept ---
# name | id | what ".worktrees/<id>" links to | registered (git has a worktree of that name there)
while IFS='|' read -r name id target registered; do
    if [[ $registered == yes ]]; then
        git -C "$C" worktree add -q -b "artifact/$id" "$C/.worktrees/$id"
        mv "$C/.worktrees/$id" "$E2E_ROOT/away-$id"
    fi
    ln -s "$target" "$C/.worktrees/$id"
    for dir in "$C" "$W"; do
        printf 'edited\n' >>"$dir/README.md"
        printf 'notes\n' >"$dir/notes-$name.txt"
    done
    before=$(work "$C"; work "$W"; git -C "$C" show-ref)
    refusal="Artifact $id is not checked out here and has no worktree; nothing was discarded."
    run artifact discard "$id"
    expect "discard through a link: $name" 1 "" "Error: Parse error: $refusal"$'\n'
    run --output json artifact discard "$id"
    expect "discard through a link: $name (json)" 1 "" "Error: {\"artifact_id\":\"$id\",\"branch\":\"artifact/$id\",\"message\":\"$refusal\",\"status\":\"not_checked_out\"}"$'\n'
    check "discard through a link: $name: every file kept" \
        test "$(work "$C"; work "$W"; git -C "$C" show-ref)" = "$before"
    for dir in "$C" "$W"; do
        git -C "$dir" checkout -q README.md
        rm -f "$dir/notes-$name.txt"
    done
    rm "$C/.worktrees/$id"
done <<EOT
to-the-code-root|DEMO-lnk001|..|no
to-the-code-root-absolute|DEMO-lnk002|$C|no
to-another-worktree|DEMO-lnk003|$W|no
registered-swapped-for-the-code-root|DEMO-lnk004|..|yes
EOT

# A worktree started in a folder of its own is the artifact's worktree too.
run --project "$P" artifact start-working DEMO-pth001 --base main --path "$E2E_ROOT/trees"
expect "discard elsewhere: started" 0 "Started working on DEMO-pth001 → branch artifact/DEMO-pth001 at $E2E_ROOT/trees/DEMO-pth001"$'\n'
T="$E2E_ROOT/trees/DEMO-pth001"
printf 'edited\n' >>"$T/README.md"
printf 'notes\n' >"$T/notes.txt"
printf 'edited\n' >>"$C/README.md"
before=$(work "$C")
run artifact discard DEMO-pth001
expect "discard elsewhere" 0 $'Discarded uncommitted changes on artifact/DEMO-pth001\n'
check "discard elsewhere: its work discarded" test -z "$(git -C "$T" status --porcelain)"
check "discard elsewhere: the code root's work kept" test "$(work "$C")" = "$before"
git -C "$C" checkout -q README.md

# --- the log of a branch that is not there ---
run artifact log DEMO-gone99
expect "log: no such branch" 1 "" $'Error: Parse error: Branch artifact/DEMO-gone99 does not exist.\n'
run --output json artifact log --branch nowhere
expect "log: no such branch (json)" 1 "" $'Error: Parse error: Branch nowhere does not exist.\n'

# --- a sparse checkout: the files outside it are absent on purpose and stay in the commit ---
mkdir -p "$W/a"
commit_in "$W" a/outside.txt "outside"
git -C "$W" sparse-checkout set --no-cone '/*' '!/a/'
check "sparse: the file is outside the checkout" test ! -e "$W/a/outside.txt"
printf 'inside\n' >"$W/inside.txt"
cd "$W" || exit 1
run artifact commit -m "Inside only"
expect "sparse: commit" 0 "Committed $(short HEAD) on artifact/$ID"$'\nInside only\n\nArtifact-Id: '"$ID"$'\n'
check "sparse: the commit keeps the file outside" \
    test "$(git -C "$W" show HEAD:a/outside.txt)" = outside
check "sparse: the commit adds the new file" \
    test "$(git -C "$W" show --name-status --format= HEAD)" = $'A\tinside.txt'
check "sparse: git sees nothing left" test -z "$(git -C "$W" status --porcelain)"
git -C "$W" sparse-checkout disable

# --- a commit of text the repository holds already as a loose object made long ago touches that
# object, as `git add` does, so that a `gc --prune` meanwhile keeps what the commit names ---
printf 'written before\n' >"$W/before.txt"
old=$(git -C "$W" hash-object -w before.txt)
object="$C/.git/objects/${old:0:2}/${old:2}"
touch -d '30 days ago' "$object"
touch "$E2E_ROOT/marker"
run artifact commit -m "Text held before"
expect "freshen: commit" 0 "Committed $(short HEAD) on artifact/$ID"$'\nText held before\n\nArtifact-Id: '"$ID"$'\n'
check "freshen: the commit names the object" test "$(git -C "$W" rev-parse HEAD:before.txt)" = "$old"
check "freshen: the object's time is now" \
    test "$(stat -c %Y "$object")" -ge "$(stat -c %Y "$E2E_ROOT/marker")"

# --- the three statistics are one result: where libgit2 cannot read a file where one of its
# diffs compares it (the index recorded another size than the file has), none of the three is
# given, in both forms, and the count is the status list's: a file the branch changed, marked
# skip-worktree and emptied, or marked assume-unchanged and grown, beside an untracked file ---
none='{"files":0,"additions":0,"deletions":0}'
seq 21 >>"$W/README.md"
git -C "$W" commit -q -am "21 lines"
while IFS='|' read -r name flag change; do
    git -C "$W" update-index "--$flag" README.md
    case $change in
        emptied) : >"$W/README.md" ;;
        grown) printf 'more\n' >>"$W/README.md" ;;
    esac
    printf 'u\n' >"$W/untracked.txt"
    run --output json artifact status
    check "$name: the status answers" test "$STATUS" = 0
    check "$name: nothing uncommitted" grep -qF "\"uncommittedCount\":0," <<<"$OUT"
    check "$name: no statistics" \
        grep -qF "\"totalStats\":$none,\"uncommittedStats\":$none,\"committedStats\":$none," <<<"$OUT"
    printf 'more\n' >>"$W/new.txt"
    run artifact status
    check "$name, another file changed: the uncommitted line" \
        grep -qxF "  uncommitted: 1 file(s) 0 file(s), +0 -0" <<<"$OUT"
    check "$name, another file changed: no committed or total line" \
        test -z "$(grep -E '^  (committed|scope)' <<<"$OUT")"
    git -C "$W" update-index "--no-$flag" README.md
    git -C "$W" checkout -q -- README.md new.txt
    rm "$W/untracked.txt"
done <<EOT
skip-worktree emptied|skip-worktree|emptied
assume-unchanged grown|assume-unchanged|grown
EOT
finish
