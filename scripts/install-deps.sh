#!/usr/bin/env bash
# Installs the Debian packages of scripts/packages.txt that are not installed yet. One dpkg query
# covers the whole list, and build/.packages keeps the list last found complete, so that the
# scripts that run this first pay nothing while the list is unchanged.
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
list="$here/packages.txt"
stamp="$(dirname "$here")/build/.packages"
[[ -f "$stamp" && "$(<"$stamp")" == "$(<"$list")" ]] && exit 0

wanted=()
while read -r pkg; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    wanted+=("$pkg")
done <"$list"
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
cp "$list" "$stamp"
