# Fixtures of the git workflow end-to-end tests: a project registered with a code repository
# whose origin is a bare repository made here, a second clone that plays someone else pushing to
# the same origin, and helpers that put an artifact branch into a given state.

export GIT_CONFIG_NOSYSTEM=1 GIT_AUTHOR_NAME=T GIT_AUTHOR_EMAIL=t@example.com \
    GIT_COMMITTER_NAME=T GIT_COMMITTER_EMAIL=t@example.com
# libgit2 takes the committer of a rebase from the configuration only.
git config --global user.name T
git config --global user.email t@example.com
git config --global init.defaultBranch main

P="$E2E_ROOT/proj"
C="$E2E_ROOT/code"
B="$E2E_ROOT/origin.git"
O="$E2E_ROOT/other"

# What libgit2 says when origin's port answers nothing.
UNREACHABLE='failed to connect to 127.0.0.1: Connection refused'

# make_code_project: the project, its code root cloned from the bare origin (one commit on
# main), the other clone, and the registration in the per-user database.
make_code_project() {
    make_project "$P" demo
    printf 'alias: DEMO\n' >>"$P/project.yaml"
    run --project "$P" artifact search
    sql "INSERT INTO projects (id, tarvic_path, path, name) VALUES ('demo', '$P', '$C', 'Demo')"
    git init -q --bare -b main "$B"
    git init -q -b main "$E2E_ROOT/seed"
    printf 'one\ntwo\nthree\n' >"$E2E_ROOT/seed/shared.txt"
    printf 'readme\n' >"$E2E_ROOT/seed/README.md"
    git -C "$E2E_ROOT/seed" add . && git -C "$E2E_ROOT/seed" commit -q -m first
    git -C "$E2E_ROOT/seed" push -q "$B" main
    git clone -q "$B" "$C"
    git clone -q "$B" "$O"
}

# CLONE_KINDS: the forms of clone a code root may take besides a full one: cut at depth 1 on every
# branch, at depth 1 on main alone (git's own --depth), and main alone with its whole history.
CLONE_KINDS=(shallow depth-1 single-branch)

# clone_code_root KIND: the code root cloned again from origin, as KIND (full or one of
# CLONE_KINDS), and made the current folder; what the one before held (worktrees, branches) is gone.
clone_code_root() {
    local -a options=()
    cd "$E2E_ROOT" || return
    rm -rf "$C"
    case $1 in
        shallow) options=(--depth 1 --no-single-branch) ;;
        depth-1) options=(--depth 1) ;;
        single-branch) options=(--single-branch) ;;
    esac
    # Over a URL: git makes a clone of a path with no depth.
    git clone -q "${options[@]}" "file://$B" "$C"
    cd "$C" || return
}

# made_elsewhere ID: origin's copy of ID's branch, one commit made by the other clone on main as it
# stands; main then moves on, so that a clone of depth 1 lacks the commit the branch starts from.
made_elsewhere() {
    other_push "artifact/$1" "made-$1.txt" "made elsewhere"
    other_push main "after-$1.txt" "main moved on"
}

# run_in DIR ARGS...: run, from DIR.
run_in() {
    local dir=$1
    shift
    pushd "$dir" >/dev/null || return
    run "$@"
    popd >/dev/null || return
}

# wt ID: the artifact's worktree folder.
wt() { printf '%s/.worktrees/%s' "$C" "$1"; }

# commit_in DIR FILE TEXT [MESSAGE]: commits FILE with TEXT in DIR (the message "FILE: TEXT").
commit_in() {
    printf '%s\n' "$3" >"$1/$2"
    git -C "$1" add "$2" && git -C "$1" commit -q -m "${4:-$2: $3}"
}

# other_push BRANCH FILE TEXT [MESSAGE]: the other clone commits FILE on BRANCH (origin's copy,
# or main) and pushes it.
other_push() {
    git -C "$O" fetch -q origin
    if git -C "$O" rev-parse -q --verify "origin/$1" >/dev/null; then
        git -C "$O" checkout -q -B "$1" "origin/$1"
    else
        git -C "$O" checkout -q -B "$1" origin/main
    fi
    commit_in "$O" "$2" "$3" "${4-}"
    git -C "$O" push -q origin "$1"
}

# arrange STATE ID: starts work on ID and puts its branch in STATE against origin: up-to-date,
# ahead, behind, diverged, rewritten, no-remote-branch, behind-dated-back-N (behind by N
# commits dated before the one they build on), or taken-behind (origin's copy made elsewhere
# before, made_elsewhere, taken up by the start and then behind).
arrange() {
    local state=$1 id=$2 w b=artifact/$2
    w=$(wt "$2")
    "$TARVIC" --project "$P" artifact start-working "$id" >/dev/null
    if [[ $state == taken-behind ]]; then
        other_push "$b" theirs.txt "theirs"
        return
    fi
    commit_in "$w" "$id.txt" "first of $id"
    [[ $state == no-remote-branch ]] && return
    git -C "$w" push -q -u origin "$b"
    case $state in
        ahead) commit_in "$w" mine.txt "mine" ;;
        behind) other_push "$b" theirs.txt "theirs" ;;
        diverged)
            other_push "$b" theirs.txt "theirs"
            commit_in "$w" mine.txt "mine"
            ;;
        rewritten) git -C "$w" commit -q --amend -m "first of $id, reworded" ;;
        behind-dated-back-*)
            # A clock behind, or an import: pushed from here and then dropped, so that the
            # branch's reflog holds origin's tip.
            local count=${state##*-} i
            for ((i = 1; i <= count; i++)); do
                GIT_COMMITTER_DATE=2001-01-01T00:00:00 commit_in "$w" back.txt "back $i"
            done
            git -C "$w" push -q origin "$b"
            git -C "$w" reset -q --hard "HEAD~$count"
            ;;
    esac
}

# synced_json ID DIR: the JSON of a sync without a commit, at DIR's HEAD.
synced_json() {
    local head
    head=$(git -C "$2" rev-parse HEAD)
    printf '{"artifact_id":"%s","branch":"artifact/%s","commit_hash":"%s","committed":false,"short_hash":"%s","status":"ok"}\n' \
        "$1" "$1" "$head" "${head:0:7}"
}

# snapshot DIR: every file below DIR (outside .git) with its contents' hash, and git's view.
snapshot() {
    (cd "$1" && find . -path ./.git -prune -o -type f -print0 | sort -z | xargs -0 sha1sum
        git -C "$1" status --porcelain --ignored
        git -C "$1" for-each-ref --format='%(refname) %(objectname)')
}
