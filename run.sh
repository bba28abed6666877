#!/usr/bin/env bash
# Installs what is missing, builds the release configuration in build/release/ and runs tarvic.
# While nothing under the sources changed since the last build, it runs tarvic straight away: that
# check starts no process, since starting processes is what a call here would pay for.
set -euo pipefail
shopt -s globstar nullglob
here=${BASH_SOURCE[0]%/*}
[[ "$here" == "${BASH_SOURCE[0]}" ]] && here=.
[[ "$here" == /* ]] || here=$PWD/$here
build="$here/build/release"
built="$build/.built"

# Whether to build: no build yet, or a source, script or build file newer than the last build (a
# new or removed file makes its folder newer).
build_due() {
    [[ -f "$built" && -x "$build/tarvic" ]] || return 0
    local path
    for path in "$here/CMakeLists.txt" "$here/run.sh" "$here"/{src,cmake,scripts}/**; do
        [[ "$path" -nt "$built" ]] && return 0
    done
    return 1
}

if build_due; then
    "$here/scripts/install-deps.sh" build >&2
    mkdir -p "$build"
    touch "$build/.building"  # edits made while the build runs count for the next run
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIC_TESTS=OFF \
        -DTARVIC_BENCH=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" |
        sed -u '/^ninja: no work to do\.$/d; /Re-checking globbed directories/d' >&2
    mv "$build/.building" "$built"
fi
exec "$build/tarvic" "$@"
