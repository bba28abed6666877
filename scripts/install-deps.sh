#!/usr/bin/env bash
# Installs the Debian packages that are not installed yet: those building needs
# (scripts/packages-build.txt) and, with `test`, those the tests and benchmarks add
# (scripts/packages-test.txt). One dpkg query covers the lists, and build/.packages-KIND keeps the
# lists last found complete, so that the scripts that run this first pay nothing while they are
# unchanged.
#
#   scripts/install-deps.sh [build|test]     (default: build)
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
kind=${1:-build}
case "$kind" in
    build) lists=("$here/packages-build.txt") ;;
    test) lists=("$here/packages-build.txt" "$here/packages-test.txt") ;;
    *) echo "usage: $0 [build|test]" >&2; exit 2 ;;
esac
stamp="$(dirname "$here")/build/.packages-$kind"
wanted_text=$(cat "${lists[@]}")
[[ -f "$stamp" && "$(<"$stamp")" == "$wanted_text" ]] && exit 0

# A line is a package, optionally followed by a command whose presence on PATH stands for it.
wanted=()
while read -r pkg command _; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    [[ -n "${command-}" ]] && command -v "$command" >/dev/null && continue
    wanted+=("$pkg")
done <<<"$wanted_text"
declare -A installed=()
while IFS=$'\t' read -r pkg status; do
    [[ "$status" == *" ok installed" ]] && installed[$pkg]=1
done < <(dpkg-query -W -f='${Package}\t${Status}\n' "${wanted[@]}" 2>/dev/null || true)
missing=()
for pkg in "${wanted[@]}"; do
    [[ -n "${installed[$pkg]-}" ]] || missing+=("$pkg")
done

if ((${#missing[@]})); then
    echo "Installing: ${missing[*]}"
    sudo=""
    [[ $(id -u) -ne 0 ]] && sudo="sudo"
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -q
    $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
mkdir -p "$(dirname "$stamp")"
printf '%s' "$wanted_text" >"$stamp"
