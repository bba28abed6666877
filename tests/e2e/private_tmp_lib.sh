# Runs a test script again in a mount namespace of its own whose /tmp is the machine's seen through
# an overlay, with the per-user folder /tmp/tarvic-<uid> taken out: what the program makes in /tmp
# is the test's alone, and the machine's folder is neither touched nor consulted, whatever it
# holds. Everything else under /tmp (a checkout or a build there, $TMPDIR) stays where it is; what
# the test writes goes to the overlay's upper layer, a tmpfs of the namespace.
source "$(dirname "${BASH_SOURCE[0]}")/../support/missing.sh"

# The overlay's layers live on a tmpfs mounted over /dev/shm in the namespace, outside /tmp (a
# layer inside the directory it covers is refused). The folder is removed only once the overlay is
# in place, so only its upper layer records the removal.
PRIVATE_TMP_SETUP='
    mount -t tmpfs -o mode=1777 tmpfs /dev/shm &&
    mkdir /dev/shm/tmp-upper /dev/shm/tmp-work && chmod 1777 /dev/shm/tmp-upper &&
    mount -t overlay overlay \
        -o lowerdir=/tmp,upperdir=/dev/shm/tmp-upper,workdir=/dev/shm/tmp-work /tmp &&
    mountpoint -q /tmp && rm -rf "/tmp/tarvic-$(id -u)"'

# in_private_tmp ARGS...: outside such a namespace, replaces the calling script with itself run
# with ARGS inside one (as root, else as the mapped root of a user namespace where the kernel
# allows it). Where the kernel refuses both, the test ends as missing() says.
in_private_tmp() {
    [[ ${TARVIC_E2E_PRIVATE_TMP-} == 1 ]] && return 0
    local script=${BASH_SOURCE[1]} candidate reason=""
    local -a unshare=()
    # In a chroot the root is no mount point, and its propagation cannot be changed: there a
    # namespace that keeps it is used, only while no mount of it is shared with another (as in a
    # namespace made private beforehand), so that nothing mounted in it reaches one outside.
    for candidate in "unshare --mount --propagation private" \
        "unshare --user --map-root-user --mount --propagation private" \
        "unshare --mount --propagation unchanged"; do
        if [[ $candidate == *unchanged ]] && grep -q ' shared:' /proc/self/mountinfo; then
            continue
        fi
        # The probe's mounts go with the namespace they were made in.
        # shellcheck disable=SC2086
        if reason=$($candidate -- bash -c "$PRIVATE_TMP_SETUP" 2>&1); then
            read -r -a unshare <<<"$candidate"
            break
        fi
    done
    ((${#unshare[@]} > 0)) || missing "a mount namespace with a private /tmp" "${reason//$'\n'/ }"
    TARVIC_E2E_PRIVATE_TMP=1 exec "${unshare[@]}" -- bash -c "$PRIVATE_TMP_SETUP"' || exit 1
        exec bash "$0" "$@"' "$script" "$@"
}
