#!/usr/bin/env bash
# Under core.sharedRepository=group git gives the index the group's write (-rw-rw-r--), so that
# another member of the group can commit: every artifact command that writes the index keeps the
# bits it had, whether it writes the index itself (sync's fast-forward and rebase, stop-working's
# switch) or through libgit2 (the staging of commit and sync -m, discard).
source "$(dirname "$0")/lib.sh"
source "$(dirname "$0")/project_lib.sh"
source "$(dirname "$0")/git_lib.sh"
make_code_project
cd "$C" || exit 1
umask 022
git -C "$C" config core.sharedRepository group

# mode DIR: the permission bits of the index of the checkout at DIR.
mode() { stat -c %A "$(git -C "$1" rev-parse --absolute-git-dir)/index"; }

arrange behind DEMO-m1
w=$(wt DEMO-m1)
# git writes it under the setting.
git -C "$w" update-index --force-write-index
check "git writes the group's bits" test "$(mode "$w")" == -rw-rw-r--
# command | what it is given to do
while IFS='|' read -r command prepare; do
    eval "$prepare"
    # shellcheck disable=SC2086 # the command's words
    run --project "$P" artifact $command DEMO-m1
    check "$command: done" test "$STATUS" == 0
    check "$command: the index keeps the group's write" test "$(mode "$w")" == -rw-rw-r--
done <<'EOF'
sync|
commit -m mine|printf 'mine\n' >>"$w/README.md"
discard|printf 'dropped\n' >>"$w/README.md"
sync -m more|printf 'more\n' >"$w/more.txt"
sync|other_push artifact/DEMO-m1 t2.txt t2; commit_in "$w" mine2.txt mine2
EOF

# stop-working switches the code root from the branch back to main.
git -C "$C" checkout -q -b artifact/DEMO-m2
commit_in "$C" m2.txt m2
git -C "$C" push -q -u origin artifact/DEMO-m2
git -C "$C" update-index --force-write-index
run --project "$P" artifact stop-working DEMO-m2
check "stop-working: done" test "$STATUS" == 0
check "stop-working: the index keeps the group's write" test "$(mode "$C")" == -rw-rw-r--

finish
