#!/usr/bin/env bash
# Installs what is missing, builds the test configuration in build/ and runs every test.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
./scripts/install-deps.sh test
# The npm packages of the tests; each script fails when npm is missing (77: a skip was asked for).
for install in tests/conformance/install.sh widget/install.sh tests/mcp/install.sh; do
    "./$install" || [[ $? == 77 ]]
done
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug -DTARVIC_WERROR=ON -DTARVIC_SANITIZE=ON \
    -DTARVIC_BENCH=OFF >/dev/null
cmake --build build -j "$jobs"
# bench/build_time.sh --build-only times the steps up to here.
[[ -z "${TARVIC_TEST_BUILD_ONLY-}" ]] || exit 0
cd build
ctest --output-on-failure -j "$jobs" --timeout 300
