#!/usr/bin/env bash
# Profiles the short commands that start-up time matters for (bench/startup.sh's, and a few more
# of the reading commands) on the release build and writes src/cli/hot_text.ld, the list of the
# code they run that the release link gathers in one place. Run again after large changes of
# what those commands run; a stale list only gathers less.
#   bench/hot_text.sh
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
command -v valgrind >/dev/null || { echo "valgrind is needed" >&2; exit 1; }

build=$root/build/release
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIC_TESTS=OFF \
    -DTARVIC_BENCH=OFF >/dev/null
cmake --build "$build" -j 2 >/dev/null
# The program once more, with a link map: the same link command, another output, and without
# the current list: valgrind counts only code in .text as the program's, not the gathered section.
link=$(ninja -C "$build" -t commands tarvic | tail -n 1)
link=${link/ -o tarvic / -Wl,-Map,$work/tarvic.map -o $work/tarvic }
hot_script=" -Wl,-T,$root/src/cli/hot_text.ld"
link=${link/"$hot_script"/ -Wl,--defsym=tarvic_hot_text_start=0,--defsym=tarvic_hot_text_end=0}
[[ "$link" != *hot_text.ld* ]] || { echo "the link still names hot_text.ld" >&2; exit 1; }
(cd "$build" && eval "$link")

# shellcheck source=bench/startup_fixture.sh
source "$root/bench/startup_fixture.sh"
runs=(
    "version"
    "--help"
    "--project $project --output json artifact get DEMO-abc123"
    "--project $project artifact get DEMO-abc123"
    "--project $project artifact search"
    "--project $project --output json artifact search --type task"
    "--project $project comment list --artifact DEMO-abc123"
    "--project $project template list"
)
profiles=()
for i in "${!runs[@]}"; do
    read -r -a words <<<"${runs[i]}"
    valgrind --tool=callgrind --dump-instr=yes --callgrind-out-file="$work/profile.$i" \
        "$work/tarvic" "${words[@]}" >/dev/null 2>&1 ||
        { echo "tarvic ${runs[i]}: failed" >&2; exit 1; }
    profiles+=("$work/profile.$i")
done
python3 "$root/bench/hot_text.py" "$work/tarvic.map" "$work/tarvic" "$root/src/cli/hot_text.ld" \
    "${profiles[@]}"
