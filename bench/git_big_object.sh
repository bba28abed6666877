#!/usr/bin/env bash
# `tarvic artifact sync` of a worktree whose branch gained one big file on origin, beside `git
# fetch` + `git merge --ff-only` on the same state: someone else pushed a commit adding a file of
# MIB mebibytes, once of random bytes (its pack entry as large as the file) and once of zeros (a
# small entry that inflates to the whole file). Origin is read from its local path as the push
# left it (the file a loose object), then from its local path packed (`git repack -ad`: the file a
# pack entry stored whole), then served over smart HTTP by the test server
# (tarvic_git_http_server in front of `git http-backend`). Then the file of random bytes in two
# versions, a commit changing 7 of its bytes pushed after it, packed by `git repack -adf` (one
# version a delta on the other), from the local path and over smart HTTP. Then (the layout
# "chain") a file of 8 MiB of random bytes in 120 and then 60 versions after its first, each
# changing 7 bytes of the one before, with a side file beside each, the version before with 7
# other bytes changed: origin holds them as bench/branching_chain_pack.py writes them, each
# version a delta on the one before and each side file a delta on it too (a chain of offset
# deltas with a branch at each level; origin's `pack.depth` lets git's upload-pack send it as
# stored), fetched from the local path and over smart HTTP; and the indexer of received packs
# alone on that pack (bench/index_pack.cc) beside `git index-pack` on one thread and on its
# default threads. Then (the layout "versions") a file of VERSIONS_MIB mebibytes of random bytes
# in VERSIONS versions, 7 of its bytes changed in each commit after the first, packed by `git
# repack -adf --window=50 --depth=50` (chains and branches of deltas on large versions), from the
# local path and over smart HTTP. Before each run the code repository is put back as it was (a copy); after it
# the worktree must be clean at origin's tip. Before timing, one run of each side must leave the
# same references, the same files and a repository `git fsck` finds whole. The runs take turns
# (and BEFORE, an earlier build, takes its turn too when given); prints the load, then per file
# and origin the median wall time and peak resident memory (of the largest process, as GNU time
# reports it) with their quartiles, each against git's, and the targets. Needs about 6 times MIB
# of free disk under the temporary folder.
#   bench/git_big_object.sh [MIB [ROUNDS [BEFORE]]]   (defaults: 640 3; TARVIC=path measures that
#                                                    build, else build/release; GIT_HTTP_SERVER=
#                                                    path the server, else built in
#                                                    build/release-test; LAYOUTS= the layouts
#                                                    measured, of "random zeros delta chain
#                                                    versions", all where unset; VERSIONS_MIB=24
#                                                    VERSIONS=50)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
mib=${1:-640}
rounds=${2:-3}
versions_mib=${VERSIONS_MIB:-24}
versions=${VERSIONS:-50}
before=${3:+$(realpath "$3")}
work=$(mktemp -d)
source "$root/bench/common.sh"
trap git_server_cleanup EXIT

free_mib=$(df -m --output=avail "$work" | tail -1)
if ((free_mib <= 6 * mib)); then
    echo "$work has $free_mib MiB free; $((6 * mib)) MiB needed" >&2
    exit 1
fi
bench_tarvic
git_server_tools

origin_files 100
artifact_worktree
git -C "$tree" push -q -u origin "$branch"
git -C "$app" gc -q
cp -a "$app" "$work/app.orig"
bench_project "$app"

git_server_start
declare -A URL=([loose]="$work/origin.git" [packed]="$work/origin.git"
    [http]="http://127.0.0.1:$port/origin.git")
declare -A ORIGIN=([loose]="on a local path, the file loose as the push left it"
    [packed]="on a local path, packed" [http]="over smart HTTP, packed")
declare -A SOURCE=([random]=/dev/urandom [zeros]=/dev/zero [delta]=/dev/urandom
    [versions]=/dev/urandom)

# turns KIND ORIGIN...: the runs of every side from each origin, in turns.
turns() {
    local kind=$1 round origin
    shift
    for round in $(seq 1 "$rounds"); do
        for origin in "$@"; do
            fetch_measure "$origin" "$kind.$origin" "$round" git bash -c run_git_fetch
            fetch_measure "$origin" "$kind.$origin" "$round" tarvic \
                bash -c 'run_sync "$0"' "$TARVIC"
            if [[ -n "$before" ]]; then
                fetch_measure "$origin" "$kind.$origin" "$round" before \
                    bash -c 'run_sync "$0"' "$before"
            fi
        done
    done
}

# index_measure TABLE ROUND NAME COMMAND...: the command's wall time in milliseconds and its
# peak resident memory in MiB, as lines of the turns tables $work/TABLE.times and .peaks.
index_measure() {
    local table=$1 round=$2 name=$3 start end
    shift 3
    rm -rf "$work/indexed"
    mkdir "$work/indexed"
    start=$(date +%s%N)
    /usr/bin/time -f %M -o "$work/peak" "$@" >/dev/null
    end=$(date +%s%N)
    echo "$round $name $(((end - start) / 1000000))" >>"$work/$table.times"
    awk -v round="$round" -v name="$name" 'END { printf "%s %s %.1f\n", round, name, $1 / 1024 }' \
        "$work/peak" >>"$work/$table.peaks"
}

# chain LEVELS: the branching chain of LEVELS versions pushed to origin's branch, synced from
# each origin in turns, and its pack indexed alone in turns.
chain() {
    local levels=$1 pack=$work/chain.pack round stream level indexer before_indexer origin
    echo "writing a chain of $levels versions of a file of 8 MiB, branching at each level" >&2
    python3 "$root/bench/branching_chain_pack.py" 8 "$levels" "$pack"
    git -C "$work/origin.git" index-pack --stdin <"$pack" >/dev/null
    git -C "$work/origin.git" config pack.depth 4095
    # The blobs in the order the pack holds them: the first version, then each level's version
    # and side file.
    mapfile -t ids < <(git show-index <"$work/origin.git/objects/pack/pack-$(tail -c 20 "$pack" |
        od -An -tx1 | tr -d ' \n').idx" | sort -n | cut -d' ' -f2)
    stream="commit refs/heads/$branch"$'\n'"committer Bench <bench@example.com> 1700000000 +0000"
    stream+=$'\n'"data 8"$'\n'"version"$'\n'"from $(git -C "$work/origin.git" rev-parse "$branch")"
    stream+=$'\n'"M 100644 ${ids[0]} big.bin"$'\n'
    for level in $(seq 1 "$levels"); do
        stream+="commit refs/heads/$branch"$'\n'"committer Bench <bench@example.com> 1700000000"
        stream+=" +0000"$'\n'"data 8"$'\n'"version"$'\n'"M 100644 ${ids[2 * level - 1]} big.bin"
        stream+=$'\n'"M 100644 ${ids[2 * level]} side.bin"$'\n'
    done
    git -C "$work/origin.git" fast-import --quiet <<<"$stream"
    tip=$(git -C "$work/origin.git" rev-parse "$branch")
    echo "measuring ($rounds rounds, taking turns)" >&2
    fetch_agree packed
    fetch_agree http
    turns "chain$levels" packed http
    indexer=$(dirname "$TARVIC")/bench/tarvic_bench_index_pack
    before_indexer=${before:+$(dirname "$before")/bench/tarvic_bench_index_pack}
    for round in $(seq 1 "$rounds"); do
        index_measure "index$levels" "$round" git git index-pack -o "$work/indexed/git.idx" "$pack"
        index_measure "index$levels" "$round" git-1-thread \
            git index-pack --threads=1 -o "$work/indexed/git.idx" "$pack"
        index_measure "index$levels" "$round" tarvic "$indexer" "$pack" "$work/indexed"
        if [[ -x "$before_indexer" ]]; then
            index_measure "index$levels" "$round" before "$before_indexer" "$pack" "$work/indexed"
        fi
    done
    for origin in packed http; do
        echo
        echo "== sync of a chain of $levels versions of a file of 8 MiB, branching at each level," \
            "origin ${ORIGIN[$origin]}, $rounds rounds in turns"
        echo "(git: git fetch + git merge --ff-only; tarvic: tarvic artifact sync)"
        turns_table ms "$work/chain$levels.$origin.times"
        turns_table "peak MiB" "$work/chain$levels.$origin.peaks"
    done
    echo
    echo "== the pack of that chain indexed alone, $rounds rounds in turns"
    echo "(git: git index-pack on its default threads, git-1-thread: on one; tarvic:" \
        "bench/index_pack.cc)"
    turns_table ms "$work/index$levels.times"
    turns_table "peak MiB" "$work/index$levels.peaks"
    # The next layout starts from the branch as it was.
    fetch_reset packed
    git -C "$work/origin.git" update-ref "refs/heads/$branch" "$(git -C "$app" rev-parse "$branch")"
    git -C "$work/origin.git" reflog expire --expire=now --all
    git -C "$work/origin.git" gc -q --prune=now
}

export -f run_sync run_git_fetch
export tree project branch
load_line
other=$work/other
for kind in ${LAYOUTS:-random zeros delta chain versions}; do
    if [[ $kind == chain ]]; then
        chain 120
        chain 60
        continue
    fi
    size=$mib
    [[ $kind == versions ]] && size=$versions_mib
    echo "pushing a file of $size MiB of $kind" >&2
    rm -rf "$other"
    git clone -q -b "$branch" "$work/origin.git" "$other"
    head -c "${size}M" "${SOURCE[$kind]}" >"$other/big.bin"
    git -C "$other" add big.bin
    git -C "$other" commit -q -m "a big file"
    origins=(loose packed http)
    if [[ $kind == delta ]]; then
        printf 'SEVEN!!' | dd of="$other/big.bin" bs=1 seek=$((mib << 19)) conv=notrunc 2>/dev/null
        git -C "$other" commit -q -am "7 bytes of the big file changed"
        origins=(packed http)
    elif [[ $kind == versions ]]; then
        # 7 bytes of each version changed, each at a place of its own.
        for ((v = 1; v < versions; v++)); do
            printf 'SEVEN%02d' $((v % 100)) |
                dd of="$other/big.bin" bs=1 seek=$(((size << 20) / versions * v)) conv=notrunc \
                    2>/dev/null
            git -C "$other" commit -q -am "version $v of the big file"
        done
        origins=(packed http)
    fi
    git -C "$other" push -q origin "$branch"
    tip=$(git -C "$other" rev-parse "$branch")
    rm -rf "$other"
    echo "measuring ($rounds rounds, taking turns)" >&2
    if [[ $kind == random || $kind == zeros ]]; then
        fetch_agree loose
        turns "$kind" loose
        git -C "$work/origin.git" repack -adq
    elif [[ $kind == delta ]]; then
        git -C "$work/origin.git" repack -adfq
    else
        git -C "$work/origin.git" repack -adfq --window=50 --depth=50
        echo "versions: the longest chain of deltas $(git -C "$work/origin.git" verify-pack -v \
            "$work"/origin.git/objects/pack/*.idx | awk '$2 == "blob" && NF == 7 { if ($6 > d) d = $6 }
            END { print d + 0 }') deep" >&2
    fi
    echo "$kind: origin's pack holds $(du -m "$work/origin.git/objects/pack" | cut -f1) MiB" >&2
    fetch_agree packed
    fetch_agree http
    turns "$kind" packed http
    for origin in "${origins[@]}"; do
        echo
        what="file of $kind"
        [[ $kind == delta ]] && what="file of random bytes in two versions, one a delta"
        [[ $kind == versions ]] && what="file of random bytes in $versions versions, packed with --depth=50"
        echo "== sync of a $size MiB $what, origin ${ORIGIN[$origin]}, $rounds rounds in turns"
        echo "(git: git fetch + git merge --ff-only; tarvic: tarvic artifact sync)"
        turns_table ms "$work/$kind.$origin.times"
        turns_table "peak MiB" "$work/$kind.$origin.peaks"
    done
    # The next file replaces this one on the branch, as another push would.
    fetch_reset packed
    git -C "$work/origin.git" update-ref "refs/heads/$branch" "$(git -C "$app" rev-parse "$branch")"
    git -C "$work/origin.git" reflog expire --expire=now --all
    git -C "$work/origin.git" gc -q --prune=now
done
load_line
echo "targets: tarvic within 2x of git's time; its peak within the file's size plus 64 MiB" \
    "($((mib + 64)) MiB), and for the two versions within git's peak plus 64 MiB; for the" \
    "chains and the $versions versions within 1.5x of git's time and git's peak plus 64 MiB"
