#!/usr/bin/env bash
# Installs what is missing, builds the release configuration in build/release/ and runs tarvic.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
"$here/scripts/install-deps.sh" >&2
cmake -S "$here" -B "$here/build/release" -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIC_TESTS=OFF \
    -DTARVIC_BENCH=OFF >/dev/null
cmake --build "$here/build/release" -j "$(nproc)" >&2
exec "$here/build/release/tarvic" "$@"
