#!/usr/bin/env bash
# sync killed (by strace, at a chosen system call) between a removal and the write of the same
# path: a file whose mode changes, a link becoming a file, a file becoming a link. The sync run
# again writes each of them, names none, and a sync with a message then pushes no change of a
# file; a file changed since is kept and named, also one git is told not to look at, and a sync
# asked to commit then commits nothing. Line ends a configuration no longer asks for, and
# attributes that arrive in the checkout, make no file the checkout had not reached someone's.
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
source "$(dirname "$0")/cut_off_lib.sh"
need_strace "a sync is killed with it between a removal and a write"
many_files_project

# Each commit of origin's branch below changes a.txt and b.txt and flips their executable bit,
# turns the link `one` into a file and the file `two` into a link (or back), points the link
# `moved` elsewhere, and changes c.txt in place: libgit2 removes every one of them but c.txt
# before it writes any. A sync killed between a removal and the write of the same path (a file
# whose mode changes, a link becoming a file, a file becoming a link): the sync run again writes
# each of them, names none, and a sync with a message then pushes no change of a file.
# The attributes that arrive in a checkout (`*.txt text eol=crlf` in w/, with a line added to every
# w/src file and new files in w/gen) make no file the checkout had not reached someone's.
ID=DEMO-mo0001
w=$(wt "$ID")
own="$C/.git/worktrees/$ID"
# flip N: the commit of round N in the other clone, pushed: in odd rounds a.txt and b.txt are
# executable, `one` a file and `two` a link; in even rounds the other way round.
flip() {
    local n=$1 o=$O link file mode=-x
    if (($1 % 2)); then link=two file=one mode=+x; else link=one file=two; fi
    git -C "$o" fetch -q origin
    git -C "$o" checkout -q -B "artifact/$ID" "origin/artifact/$ID"
    printf 'a, round %s\n' "$n" >"$o/a.txt"
    printf 'b, round %s\n' "$n" >"$o/b.txt"
    printf 'c, round %s\n' "$n" >"$o/c.txt"
    chmod "$mode" "$o/a.txt" "$o/b.txt"
    rm -f "$o/one" "$o/two" "$o/moved"
    printf '%s, a file in round %s\n' "$file" "$n" >"$o/$file"
    ln -s README.md "$o/$link"
    ln -s "c.txt.$n" "$o/moved"
    git -C "$o" add -A
    git -C "$o" commit -q -m "round $n"
    git -C "$o" push -q origin "artifact/$ID"
}
# retyped N: the worktree holds round N whole, as origin's branch does, and git sees no change.
retyped() {
    local file=two link=one
    (($1 % 2)) && file=one link=two
    [[ $(git -C "$w" rev-parse HEAD) == $(git -C "$B" rev-parse "artifact/$ID") &&
        -z $(git -C "$w" status --porcelain) && $(<"$w/b.txt") == "b, round $1" &&
        -f $w/$file && ! -L $w/$file && $(readlink "$w/$link") == README.md &&
        $(readlink "$w/moved") == "c.txt.$1" ]] || return 1
    if (($1 % 2)); then [[ -x $w/a.txt && -x $w/b.txt ]]; else [[ ! -x $w/a.txt && ! -x $w/b.txt ]]; fi
}
run artifact start-working "$ID"
git -C "$w" push -q -u origin "artifact/$ID"
flip 0
run_in "$w" artifact sync
check "removals: round 0 synced" retyped 0
# Round, the call killed and its path: a.txt's first write (a.txt made executable, removed
# and opened again; b.txt removed too, not yet opened), the link `one` made where a file was,
# the file `one` written where a link was.
for cut in "1:write:a.txt" "2:symlink,symlinkat:one" "3:write:one"; do
    IFS=: read -r round calls path <<<"$cut"
    flip "$round"
    killed_in "$calls" "$w/$path" artifact sync "$ID"
    check "removals, round $round: killed at $path, its mark left" test -e "$own/tarvic-checkout"
    # Recording the half-way state would record the removed entries as deleted, which the
    # rebase of the sync run again would meet as conflicts nobody made.
    git_refused "removals, round $round" "$w" "$own"
    run_in "$w" artifact sync
    expect "removals, round $round: sync again finishes, keeping nothing" 0 \
        "Synced artifact/$ID (no local changes)"$'\n' "$(finished sync "$ID" "$w")"$'\n'
    check "removals, round $round: every entry is origin's" retyped "$round"
    tip=$(git -C "$B" rev-parse "artifact/$ID")
    run_in "$w" artifact sync -m "my work"
    check "removals, round $round: a sync with a message pushes no change of a file" \
        test "$STATUS:$(git -C "$B" diff --name-only "$tip" "artifact/$ID")" = "0:"
done

# Killed at a.txt's first write, before c.txt was reached; then c.txt is changed. Where a
# setting made before tells git not to look at it (skip-worktree, assume-unchanged: git and
# libgit2 then take its entry for unchanged whatever it holds), the sync run again keeps and
# names it, the setting kept, as the same sync not cut off refuses to write over it (the
# index's lock the cut left keeps git from changing settings meanwhile). Asked to commit, the
# run that finished the checkout commits and pushes nothing, and says why (the command it
# advises carries --project when the refused one had it); the next run commits as asked.
# the round | how c.txt is changed | the command run again (from the worktree) | its status
while IFS='|' read -r round change again status; do
    flip "$round"
    [[ $change != append ]] && git -C "$w" update-index "--$change" c.txt
    killed_in write "$w/a.txt" artifact sync "$ID"
    check "round $round: killed before c.txt" \
        test -e "$own/tarvic-checkout" -a "$(cat "$w/c.txt")" = "$(git -C "$w" show HEAD:c.txt)"
    printf 'mine\n' >>"$w/c.txt"
    read -a words <<<"$again"
    tip=$(git -C "$B" rev-parse "artifact/$ID")
    run_in "$w" "${words[@]}"
    if ((status == 0)); then
        expect "round $round, $change: sync again keeps c.txt" 0 \
            "Synced artifact/$ID (no local changes)"$'\n' "$(finished sync "$ID" "$w" c.txt)"$'\n'
        check "round $round, $change: ... and its setting" \
            test "$(git -C "$w" ls-files -v c.txt)" = "$([[ $change == skip-worktree ]] && echo S || echo h) c.txt"
        git -C "$w" update-index "--no-$change" c.txt
    else
        program=tarvic
        [[ ${words[0]} == --project ]] && program="tarvic --project $P"
        expect "round $round: ${words[*]} commits nothing" 1 "" \
            "$(finished sync "$ID" "$w" c.txt)"$'\n'"Error: Parse error: Nothing was committed: the files above hold neither the version before nor the one after the cut-off sync; look at them, then run \`$program artifact sync -m 'my work' $ID\` again."$'\n'
        check "round $round: ... pushes nothing" test "$(git -C "$B" rev-parse "artifact/$ID")" = "$tip"
        check "round $round: ... and stands at origin's tip" test "$(git -C "$w" rev-parse HEAD)" = "$tip"
        run_in "$w" "${words[@]}"
        check "round $round: the next run commits" test "$STATUS" = 0
        check "round $round: ... of c.txt as it is" \
            test "$(git -C "$B" diff --name-only "$tip" "artifact/$ID"):$(git -C "$B" show "artifact/$ID:c.txt")" = \
            "c.txt:$(cat "$w/c.txt")"
    fi
    check "round $round: c.txt is the user's" test "$(tail -n1 "$w/c.txt")" = mine
    git -C "$w" checkout -q -- c.txt
done <<EOT
6|skip-worktree|artifact sync|0
7|assume-unchanged|artifact sync|0
8|append|artifact sync -m my\ work|1
9|append|--project $P artifact sync $ID -m my\ work|1
EOT

# Line ends the configuration no longer asks for: round 4 written with CRLF ends under
# core.autocrlf=true, unset since; git, trusting the index's stat data, sees no change. A sync
# killed at b.txt's write had not reached c.txt: the sync run again writes it too.
git -C "$C" config core.autocrlf true
flip 4
run_in "$w" artifact sync
touch -d '1 hour ago' "$w/a.txt" "$w/b.txt" "$w/c.txt" "$w/two"
git -C "$w" update-index -q --refresh
git -C "$C" config --unset core.autocrlf
check "line ends: CRLF files git sees unchanged once core.autocrlf is unset" \
    test "$(git -C "$w" status --porcelain):$(cat "$w/c.txt")" = $':c, round 4\r'
flip 5
killed_in write "$w/b.txt" artifact sync "$ID"
check "line ends: killed at b.txt, c.txt not reached" \
    test -e "$own/tarvic-checkout" -a "$(cat "$w/c.txt")" = $'c, round 4\r'
run_in "$w" artifact sync
expect "line ends: sync again finishes, keeping nothing" 0 \
    "Synced artifact/$ID (no local changes)"$'\n' "$(finished sync "$ID" "$w")"$'\n'
check "line ends: every entry is origin's" retyped 5
check "line ends: c.txt is round 5's" test "$(cat "$w/c.txt")" = "c, round 5"

# Attributes arriving: the branch first holds w/src's forty files, then the commit that adds
# the attributes, a line to each of them and thirty files in w/gen, written before w/src; the
# sync is killed once w/gen holds fifteen.
git -C "$O" fetch -q origin
git -C "$O" checkout -q -B "artifact/$ID" "origin/artifact/$ID"
mkdir -p "$O/w/src" "$O/w/gen"
for i in $(seq -w 0 39); do printf 'source %s\n' "$i" >"$O/w/src/s$i.txt"; done
git -C "$O" add -A && git -C "$O" commit -q -m "sources"
git -C "$O" push -q origin "artifact/$ID"
before=$(git -C "$O" rev-parse HEAD)
run_in "$w" artifact sync
check "attributes: the sources synced" test "$(git -C "$w" rev-parse HEAD)" = "$before"
printf '*.txt text eol=crlf\n' >"$O/w/.gitattributes"
for i in $(seq -w 0 39); do printf 'more\n' >>"$O/w/src/s$i.txt"; done
for i in $(seq -w 0 29); do printf 'generated %s\n' "$i" >"$O/w/gen/g$i.txt"; done
git -C "$O" add -A && git -C "$O" commit -q -m "attributes"
git -C "$O" push -q origin "artifact/$ID"
killed_in write "$w/w/gen/g15.txt" artifact sync "$ID"
check "attributes: killed with fifteen files in w/gen" \
    test -e "$own/tarvic-checkout" -a "$(git -C "$B" show "$before:w/src/s00.txt")" = "$(cat "$w/w/src/s00.txt")"
run_in "$w" artifact sync
expect "attributes: sync again finishes, keeping nothing" 0 \
    "Synced artifact/$ID (no local changes)"$'\n' "$(finished sync "$ID" "$w")"$'\n'
check "attributes: every file is origin's, written with CRLF ends" \
    test "$(git -C "$w" status --porcelain):$(cat "$w/w/src/s39.txt")" = $':source 39\r\nmore\r'
printf 'my small fix\r\n' >>"$w/w/src/s07.txt"
run_in "$w" artifact commit -m "my small fix"
check "attributes: the next commit holds the small fix alone" \
    test "$(git -C "$w" show --format= --name-only HEAD)" = w/src/s07.txt
finish
