#!/usr/bin/env bash
# Runs a command in a clone of this checkout inside a minimal Debian 12 root, as a fresh machine
# would: the root is made with debootstrap (minbase, nothing else installed), the clone holds what
# is committed, and the command runs as root in a chroot with no standard input.
#
#   scripts/fresh-check.sh                 # ./test.sh
#   scripts/fresh-check.sh ./run.sh version
#
# The untouched root is kept in $TARVIC_FRESH_DIR (default /var/tmp/tarvic-fresh) and copied for
# each run, so only the first run downloads it; the run's own root is removed afterwards unless
# TARVIC_FRESH_KEEP=1; TARVIC_FRESH_ROOT=DIR runs again in such a kept root (no longer fresh: what
# the last run installed and built is there), with its clone moved to this checkout's commit. The
# whole log is left beside the root; its tail and the exit status are printed.
set -euo pipefail
[[ $(id -u) -eq 0 ]] || { echo "fresh-check: must run as root (debootstrap and chroot)" >&2; exit 2; }
# The root's mounts are made in a mount namespace of the script's own, so that none of them reaches
# the machine's /dev, whatever its mounts propagate, and all of them end with the script.
if [[ -z "${TARVIC_FRESH_UNSHARED-}" ]]; then
    TARVIC_FRESH_UNSHARED=1 exec unshare --mount --propagation private -- "$0" "$@"
fi
repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
dir=${TARVIC_FRESH_DIR:-/var/tmp/tarvic-fresh}
mirror=${TARVIC_FRESH_MIRROR:-http://deb.debian.org/debian}
((${#})) || set -- ./test.sh
command=$(printf '%q ' "$@")

if ! command -v debootstrap >/dev/null; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends debootstrap
fi
mkdir -p "$dir"
if [[ ! -f "$dir/base/.complete" ]]; then
    rm -rf "$dir/base"
    echo "fresh-check: making a minimal Debian 12 root in $dir/base"
    debootstrap --variant=minbase bookworm "$dir/base" "$mirror" >"$dir/debootstrap.log" 2>&1 ||
        { tail -n 20 "$dir/debootstrap.log"; exit 1; }
    touch "$dir/base/.complete"
fi

if [[ -n "${TARVIC_FRESH_ROOT-}" ]]; then
    root=$(cd "$TARVIC_FRESH_ROOT" && pwd)
    export TARVIC_FRESH_KEEP=1
else
    root=$(mktemp -d "$dir/root.XXXXXX")
fi
log="$root.log"
mounts=()
cleanup() {
    local i
    for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do umount -l "${mounts[i]}" 2>/dev/null || true; done
    [[ "${TARVIC_FRESH_KEEP-}" == 1 ]] || rm -rf --one-file-system "$root"
}
trap cleanup EXIT
if [[ -z "${TARVIC_FRESH_ROOT-}" ]]; then
    cp -a "$dir/base/." "$root/"
    rm -f "$root/.complete"
fi
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The machine's certificate authorities go along for npm, which reaches its registry over TLS: a
# network that inspects TLS signs with an authority of its own, which the fresh root lacks.
host_cas=/usr/local/share/fresh-check-host-cas.crt
[[ -f /etc/ssl/certs/ca-certificates.crt ]] && cp /etc/ssl/certs/ca-certificates.crt "$root$host_cas"
mount_into() {  # mount_into TARGET MOUNT-ARGS...
    mkdir -p "$root/$1"
    mount "${@:2}" "$root/$1"
    mounts+=("$root/$1")
}
mount_into proc -t proc proc
mount_into sys -t sysfs sysfs
mount_into dev --bind /dev
mount_into dev/pts -t devpts devpts -o newinstance,ptmxmode=0666
mount --bind "$root/dev/pts/ptmx" "$root/dev/ptmx" && mounts+=("$root/dev/ptmx")
mount_into dev/shm -t tmpfs tmpfs -o mode=1777
if [[ -d "$root/root/tarvic/.git" ]]; then
    git -C "$root/root/tarvic" fetch -q "$repo" HEAD
    git -C "$root/root/tarvic" reset -q --hard FETCH_HEAD
else
    git clone -q "$repo" "$root/root/tarvic"
fi

echo "fresh-check: running '$command' in $root (log: $log)"
start=$SECONDS
status=0
chroot "$root" /usr/bin/env -i HOME=/root TERM=dumb CI=true NODE_EXTRA_CA_CERTS="$host_cas" \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    /bin/bash -c "cd /root/tarvic && $command" </dev/null >"$log" 2>&1 || status=$?
tail -n 40 "$log"
echo "fresh-check: '$command' exited $status after $((SECONDS - start)) s"
exit "$status"
