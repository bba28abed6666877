#!/usr/bin/env bash
# Installs what is missing, builds the test configuration in build/ and the shipped (release)
# configuration in build/release-test/, runs the end-to-end tests against the shipped program and
# then every test against the test configuration.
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
# The shipped program, with the programs its end-to-end tests start beside it.
cmake -S . -B build/release-test -G Ninja -DCMAKE_BUILD_TYPE=Release -DTARVIC_WERROR=ON \
    -DTARVIC_BENCH=OFF >/dev/null
cmake --build build/release-test -j "$jobs" --target tarvic tarvic_http tarvic_daemon_peer \
    tarvic_git_http_server tarvic_fake_github_server
# bench/build_time.sh --build-only times the steps up to here.
[[ -z "${TARVIC_TEST_BUILD_ONLY-}" ]] || exit 0
echo "End-to-end tests of the release build:"
release=0
(cd build/release-test && ctest --output-on-failure -j "$jobs" --timeout 300 -R '^e2e\.') ||
    release=$?
echo "Every test of the test build:"
cd build
ctest --output-on-failure -j "$jobs" --timeout 300
((release == 0)) || { echo "The release build's end-to-end tests failed (above)."; exit "$release"; }
