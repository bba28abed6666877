#!/usr/bin/env bash
# Installs what is missing, builds the release configuration in build/release/ and runs tarvic.
# While nothing under the sources changed since the last build, it runs tarvic straight away.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build="$here/build/release"
built="$build/.built"
inputs=("$here/src" "$here/cmake" "$here/CMakeLists.txt" "$here/run.sh" "$here/scripts")
if [[ ! -f "$built" || ! -x "$build/tarvic" ||
    -n "$(find "${inputs[@]}" -newer "$built" -print -quit)" ]]; then
    "$here/scripts/install-deps.sh" >&2
    mkdir -p "$build"
    touch "$build/.building"  # edits made while the build runs count for the next run
    cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIC_TESTS=OFF \
        -DTARVIC_BENCH=OFF >/dev/null
    cmake --build "$build" -j "$(nproc)" |
        sed -u '/^ninja: no work to do\.$/d; /Re-checking globbed directories/d' >&2
    mv "$build/.building" "$built"
fi
exec "$build/tarvic" "$@"
