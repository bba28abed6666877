# Runs a test script again in a mount namespace of its own whose /tmp is an empty tmpfs, so that
# what the program makes in /tmp (its per-user folder /tmp/tarvic-<uid> among others) is the test's
# alone: the machine's /tmp is neither touched nor consulted, whatever it already holds.
source "$(dirname "${BASH_SOURCE[0]}")/../support/missing.sh"

# in_private_tmp ARGS...: outside such a namespace, replaces the calling script with itself run
# with ARGS inside one (as root, else as the mapped root of a user namespace where the kernel
# allows it). Where the kernel refuses both, the test ends as missing() says.
in_private_tmp() {
    [[ ${TARVIC_E2E_PRIVATE_TMP-} == 1 ]] && return 0
    local script=${BASH_SOURCE[1]} candidate reason=""
    local -a unshare=()
    for candidate in "unshare --mount --propagation private" \
        "unshare --user --map-root-user --mount --propagation private"; do
        # The probe's mount goes with the namespace it was made in.
        # shellcheck disable=SC2086
        if reason=$($candidate -- mount -t tmpfs -o mode=1777 tmpfs /tmp 2>&1); then
            read -r -a unshare <<<"$candidate"
            break
        fi
    done
    ((${#unshare[@]} > 0)) || missing "a mount namespace with a private /tmp" "${reason//$'\n'/ }"
    # A $TMPDIR below the machine's /tmp is hidden by the new one: the test's files go there.
    TARVIC_E2E_PRIVATE_TMP=1 exec "${unshare[@]}" -- bash -c '
        mount -t tmpfs -o mode=1777 tmpfs /tmp || exit 1
        [[ -z ${TMPDIR-} || -d $TMPDIR ]] || unset TMPDIR
        exec bash "$0" "$@"' "$script" "$@"
}
