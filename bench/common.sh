# What the comparison scripts share, sourced after they set $root (the checkout) and $work (a
# temporary folder they remove): the packages, the release build, the load, and the summary of
# measurements taken in turns.

# bench_build TARGET...: the packages the benchmarks need, then the release build in
# build/release/ (or $TARVIC_BENCH_BUILD) with the given targets; sets $build and $tarvic.
bench_build() {
    bash "$root/scripts/install-deps.sh" test >&2
    build=${TARVIC_BENCH_BUILD:-$root/build/release}
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIC_TESTS=OFF \
        -DTARVIC_BENCH=ON >/dev/null
    cmake --build "$build" -j 4 --target "$@" >/dev/null
    tarvic=$build/tarvic
}

# interleave_build: bench/interleave.cc into $work/interleave.
interleave_build() {
    g++ -std=c++20 -O2 -o "$work/interleave" "$root/bench/interleave.cc"
}

# load_line: the load average now, as /proc/loadavg gives it, with the number of processors.
load_line() {
    printf 'load average (1, 5, 15 min): %s; %s processors\n' \
        "$(cut -d' ' -f1-3 /proc/loadavg)" "$(nproc)"
}

# turns_table UNIT FILE: FILE holds "ROUND NAME VALUE" lines, every name measured once a round,
# the first name of a round being the base. Prints per name the median with its quartiles, then
# each other name against the base: the ratio of the medians and the median of the ratios within
# each round (with their quartiles), which a load that comes and goes moves least.
turns_table() {
    awk -v unit="$1" '
        function sort(a, n,   i, j, t) {
            for (i = 2; i <= n; i++)
                for (j = i; j > 1 && a[j - 1] > a[j]; j--) {
                    t = a[j]; a[j] = a[j - 1]; a[j - 1] = t
                }
        }
        function quantile(a, n, q,   at, low) {
            at = q * (n - 1); low = int(at)
            return low + 1 >= n ? a[n] : a[low + 1] + (a[low + 2] - a[low + 1]) * (at - low)
        }
        !($2 in seen) { seen[$2] = ++names; order[names] = $2 }
        !($1 in round_seen) { round_seen[$1] = 1; rounds[++nr] = $1 }
        { value[$2, $1] = $3 }
        END {
            base = order[1]
            printf "%-44s %12s %12s %12s\n", "measured (" unit ")", "median", "p25", "p75"
            for (k = 1; k <= names; k++) {
                n = 0; delete v
                for (r = 1; r <= nr; r++)
                    if ((order[k], rounds[r]) in value) v[++n] = value[order[k], rounds[r]]
                sort(v, n)
                median[k] = quantile(v, n, 0.5)
                printf "%-44s %12.5g %12.5g %12.5g\n", order[k], median[k],
                    quantile(v, n, 0.25), quantile(v, n, 0.75)
            }
            for (k = 2; k <= names; k++) {
                n = 0; delete v
                for (r = 1; r <= nr; r++)
                    if ((order[k], rounds[r]) in value && value[base, rounds[r]] != 0)
                        v[++n] = value[order[k], rounds[r]] / value[base, rounds[r]]
                sort(v, n)
                printf "%s / %s: %.2fx (medians); per round %.2fx (p25 %.2fx, p75 %.2fx)\n",
                    order[k], base, median[k] / median[1], quantile(v, n, 0.5),
                    quantile(v, n, 0.25), quantile(v, n, 0.75)
            }
        }' "$2"
}

# turns_median FILE NAME: the median of NAME's values in a turns_table file.
turns_median() {
    awk -v name="$2" '$2 == name { print $3 }' "$1" | sort -g |
        awk '{ v[NR] = $1 }
         END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# daemon_start: a home of its own under $work, then `tarvic daemon run` in it, awaited until its
# socket is there (a client command could start a daemon of its own); sets $daemon_pid. The
# caller stops it with daemon_stop, also on failure.
daemon_start() {
    export HOME="$work/home" XDG_DATA_HOME="$work/home/data" XDG_STATE_HOME="$work/home/state"
    export XDG_RUNTIME_DIR="$work/home/run"
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_RUNTIME_DIR"
    chmod 700 "$XDG_RUNTIME_DIR"
    "$tarvic" daemon run >"$work/daemon.out" 2>&1 &
    daemon_pid=$!
    local socket="$XDG_DATA_HOME/com.tarvic.app/daemon.sock"
    for _ in $(seq 200); do
        [[ -S "$socket" ]] && return 0
        kill -0 "$daemon_pid" 2>/dev/null || { cat "$work/daemon.out" >&2; exit 1; }
        sleep 0.05
    done
    echo "the daemon did not listen on $socket" >&2
    exit 1
}

daemon_stop() {
    if [[ -n "${daemon_pid-}" ]]; then
        kill "$daemon_pid" 2>/dev/null || true
        wait "$daemon_pid" 2>/dev/null || true
    fi
    daemon_pid=
}

# bench_home: a home, data, state and configuration of their own under $work, and a git identity
# in it, so that nothing reads the configuration, data or state of the person running the
# benchmark.
bench_home() {
    export HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_STATE_HOME="$work/state"
    export XDG_CONFIG_HOME="$work/config" GIT_CONFIG_NOSYSTEM=1 NO_COLOR=1
    mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_STATE_HOME" "$XDG_CONFIG_HOME"
    git config --global user.name Bench
    git config --global user.email bench@example.com
    git config --global init.defaultBranch main
}

# bench_tarvic: the build measured ($TARVIC, else the release build made here) as an absolute
# path in $TARVIC, a home of its own (bench_home) where git packs no loose objects behind the
# benchmark's back (which would change the layout measured), and a runtime folder.
bench_tarvic() {
    if [[ -z "${TARVIC-}" ]]; then
        bench_build tarvic
        TARVIC=$tarvic
    fi
    TARVIC=$(realpath "$TARVIC")
    bench_home
    git config --global gc.auto 0
    git config --global maintenance.auto false
    export XDG_RUNTIME_DIR="$work/run"
    mkdir -p "$XDG_RUNTIME_DIR"
    chmod 0700 "$XDG_RUNTIME_DIR"
}

# git_server_tools: what a benchmark of fetches needs besides the program: the git server
# ($GIT_HTTP_SERVER, else built in build/release-test) and GNU time for the peak memory.
git_server_tools() {
    if [[ -z "${GIT_HTTP_SERVER-}" ]]; then
        cmake -S "$root" -B "$root/build/release-test" -G Ninja -DCMAKE_BUILD_TYPE=Release \
            -DTARVIC_BENCH=OFF >/dev/null
        cmake --build "$root/build/release-test" -j 3 --target tarvic_git_http_server >/dev/null
        GIT_HTTP_SERVER=$root/build/release-test/tests/support/tarvic_git_http_server
    fi
    if [[ ! -x /usr/bin/time ]]; then
        echo "GNU time (/usr/bin/time) measures the peak memory" >&2
        exit 1
    fi
}

# git_server_start: the git server serving $work over smart HTTP on loopback; sets $port. The
# script's exit stops it (git_server_cleanup).
git_server_start() {
    coproc SERVER { exec "$GIT_HTTP_SERVER" --root "$work"; }
    server_pid=$SERVER_PID
    read -r -t 10 -u "${SERVER[0]}" port || { echo "the git server did not start" >&2; exit 1; }
}

# git_server_cleanup: the exit trap of a script that may start the git server: stops it, then
# removes $work.
server_pid=
git_server_cleanup() {
    if [[ -n "$server_pid" ]]; then
        kill "$server_pid" 2>/dev/null || true
        wait "$server_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}

# bench_project CODE_ROOT: the project $work/project (alias BEN), registered with its code
# repository as the desktop application does it; sets $project.
bench_project() {
    project=$work/project
    mkdir -p "$project"
    printf 'id: bench\nname: Bench\nalias: BEN\n' >"$project/project.yaml"
    "$TARVIC" --project "$project" artifact search >/dev/null
    sqlite3 -batch "$XDG_DATA_HOME/com.tarvic.app/tarvic.db" \
        "INSERT INTO projects (id, tarvic_path, path, name) VALUES ('bench', '$project', '$1', 'Bench')"
}

# origin_files FILES [PROJECT_YAML]: a bare origin in $work/origin.git whose main holds, in one
# commit made by git fast-import, FILES files of 30 lines under src/ (100 folders), and
# project.yaml with the given text when there is one. fast-import grows its heap a little at a
# time, tens of thousands of times for this many files; a larger step spares it those calls.
origin_files() {
    git init -q --bare "$work/origin.git"
    awk -v files="$1" -v yaml="${2-}" 'BEGIN {
        print "commit refs/heads/main"
        print "committer Bench <bench@example.com> 1700000000 +0000"
        print "data 7"; print "initial"
        if (yaml != "") {
            print "M 100644 inline project.yaml"
            print "data " length(yaml); printf "%s\n", yaml
        }
        for (f = 0; f < files; f++) {
            path = sprintf("src/d%03d/file%05d.txt", f % 100, f)
            body = ""
            for (l = 1; l <= 30; l++) body = body sprintf("line %d of %s\n", l, path)
            print "M 100644 inline " path
            print "data " length(body); printf "%s\n", body
        }
    }' | MALLOC_TOP_PAD_=$((32 << 20)) git -C "$work/origin.git" fast-import --quiet
}

# artifact_worktree: the code repository $work/app cloned from $work/origin.git, and the worktree
# of the artifact $id (BEN-abc123 unless set) on its branch cut from main, in $app/.worktrees/$id
# (which git leaves out); sets id, branch, app and tree.
artifact_worktree() {
    id=${id:-BEN-abc123}
    branch=artifact/$id
    app=$work/app
    git clone -q "$work/origin.git" "$app"
    tree=$app/.worktrees/$id
    git -C "$app" worktree add -q -b "$branch" "$tree" main
    printf '.worktrees\n' >>"$app/.git/info/exclude"
}

# The fetch benchmarks (git_fetch_behind.sh, git_big_object.sh): the code repository $app, put back
# before each run from its copy $work/app.orig, its artifact's worktree $tree on $branch, which
# each run must leave clean at origin's tip $tip; URL maps each origin's name to its URL.

# fetch_reset ORIGIN: the code repository back as it was before any fetch, its origin at that URL.
fetch_reset() {
    rm -rf "$app"
    cp -a "$work/app.orig" "$app"
    git -C "$app" remote set-url origin "${URL[$1]}"
}

# fetch_result: what a run leaves that both sides must agree on: the references, the index and
# the worktree's state.
fetch_result() {
    git -C "$app" for-each-ref --format='%(refname) %(objectname)' refs/heads refs/remotes
    git -C "$tree" rev-parse HEAD
    git -C "$tree" ls-files -s | sha1sum
    git -C "$tree" status --porcelain
}

# run_git_fetch: git's side, `git fetch` of $branch and `git merge --ff-only` in $tree.
run_git_fetch() {
    git -C "$tree" fetch -q origin "$branch"
    git -C "$tree" merge -q --ff-only "origin/$branch"
}

# fetch_agree ORIGIN: one run of each side from that origin leaves the same state, which git finds
# whole.
fetch_agree() {
    local expected
    fetch_reset "$1"
    run_git_fetch
    expected=$(fetch_result)
    git -C "$app" fsck --no-progress --no-dangling
    fetch_reset "$1"
    run_sync "$TARVIC"
    [[ "$(fetch_result)" == "$expected" ]] || { echo "tarvic and git differ ($1)" >&2; exit 1; }
    git -C "$app" fsck --no-progress --no-dangling
}

# fetch_measure ORIGIN TABLE ROUND NAME COMMAND...: on a fresh state from ORIGIN, the command's
# wall time in milliseconds and its peak resident memory in MiB, as lines of the turns tables
# $work/TABLE.times and $work/TABLE.peaks.
fetch_measure() {
    local origin=$1 table=$2 round=$3 name=$4 start end
    shift 4
    fetch_reset "$origin"
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/peak" "$@"
    end=$(date +%s%N)
    [[ "$(git -C "$tree" rev-parse HEAD)" == "$tip" && -z "$(git -C "$tree" status --porcelain)" ]] ||
        { echo "$name: not clean at origin's tip" >&2; exit 1; }
    echo "$round $name $(((end - start) / 1000000))" >>"$work/$table.times"
    awk -v round="$round" -v name="$name" 'END { printf "%s %s %.1f\n", round, name, $1 / 1024 }' \
        "$work/peak" >>"$work/$table.peaks"
}

# run_sync BUILD: `artifact sync` of that build in the worktree $tree of the project $project,
# which must sync $branch.
run_sync() {
    local out
    out=$(cd "$tree" && "$1" --project "$project" artifact sync)
    [[ "$out" == "Synced $branch"* ]] || { echo "$1: $out" >&2; exit 1; }
}

# status_fixture FILES CHANGED: the repository of the status report's benchmarks in $work/app
# (FILES files of 30 lines under src/, a bare origin in $work/origin.git), checked out on the
# artifact branch of $id with 5 commits of its own, 4 of them pushed, and a fork point; CHANGED
# files spread over the tree have two lines replaced in the working tree, and hot/big.c (3,000
# lines, committed) has 300 lines changed. Sets $repo and $id.
status_fixture() {
    local files=$1 changed=$2 c k f i l path
    echo "generating $files files, $changed of them changed" >&2
    origin_files "$files" 'name: Bench\n'

    repo=$work/app
    id=BEN-abc123
    git clone -q "$work/origin.git" "$repo"
    git -C "$repo" checkout -q -b "artifact/$id"
    git -C "$repo" update-ref "refs/tarvic/fork-point/$id" main
    for c in 1 2 3 4 5; do
        for k in 1 2 3 4; do
            f=$(((c * 4 + k) * 37 % files))
            printf 'own work %d\n' "$c" >>"$repo/$(printf 'src/d%03d/file%05d.txt' $((f % 100)) "$f")"
        done
        git -C "$repo" commit -q -am "own work $c"
        if [ "$c" = 4 ]; then git -C "$repo" push -q origin "artifact/$id"; fi
    done
    # Changed files spread over the tree: two lines of each replaced.
    for ((i = 0; i < changed; i++)); do
        f=$((i * files / changed))
        path=$repo/$(printf 'src/d%03d/file%05d.txt' $((f % 100)) "$f")
        sed -i -e 's/^line 7 of/LINE 7 OF/' -e 's/^line 21 of/LINE 21 OF/' "$path"
    done
    # One file of 3,000 lines with 300 of them changed, for the hot path of one file's diff.
    mkdir -p "$repo/hot"
    for ((l = 1; l <= 3000; l++)); do
        echo "    value_$l = compute($l, value_$((l - 1)));"
    done >"$repo/hot/big.c"
    git -C "$repo" add hot/big.c
    git -C "$repo" commit -q -m "add the hot file"
    sed -i -e '0~10s/compute(/recompute(/' "$repo/hot/big.c"
    # The index is as fresh as git leaves it after a status, as in a repository in use: written a
    # second after the last change, so that no entry is "racy" (changed in the second the index
    # was written, which makes both sides hash the file again on every run).
    sleep 1
    git -C "$repo" update-index -q --refresh || true
    git -C "$repo" status --porcelain >/dev/null
}
