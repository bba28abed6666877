# Checks of a save that fails after the editor closed: the error, the kept file, and that nothing
# else was written. Needs lib.sh and project_lib.sh, and the project in $P.

# A listing of the project with every file's mode and checksum: two listings differ when
# anything was written.
SNAPSHOT=$(make_editor snapshot 'cd "$P" && find . -printf "%p %m\n" | sort && find . -type f -exec md5sum {} + | sort')
# The editor: runs $MEANWHILE (what another program does while the person types), lists the
# project, then saves $TYPED as the whole text.
TYPIST=$(make_editor typist 'eval "$MEANWHILE" && "$SNAPSHOT" >"$E2E_ROOT/before" && printf "%s" "$TYPED" >"$1"')

# wait_for FILE: waits (at most two minutes) until FILE exists.
wait_for() {
    local _
    for _ in $(seq 1200); do [[ -e $1 ]] && return 0; sleep 0.1; done
    return 1
}

# kept_case NAME ERROR STEM TYPED MEANWHILE -- ARGS...: `tarvic --project $P ARGS` on a terminal,
# with the typist as its editor, fails with "Error: ERROR Your text is in {kept path}." (a period
# after ERROR when it has none; "{id}" in it stands for a new artifact's id): the error as it is
# without an editor, with where the text is kept. The kept file, in $XDG_RUNTIME_DIR and named STEM{random}.md, holds TYPED with mode 0600
# and is the only file there; the project is as the editor left it, and no editor file is left.
kept_case() {
    local name=$1 error=$2 stem=$3 typed=$4 meanwhile=$5 kept
    shift 6
    rm -f "$E2E_ROOT/before"
    P=$P SNAPSHOT=$SNAPSHOT E2E_ROOT=$E2E_ROOT MEANWHILE=$meanwhile TYPED=$typed EDITOR=$TYPIST \
        run_on_terminal --project "$P" "$@"
    kept=$(kept_file "$ERR")
    # A new artifact's id, drawn at random, is in the kept file's name.
    error=${error//\{id\}/$(sed -n 's/.*tarvic-artifact-\(.*\)-[0-9a-z]\{6\}\.md$/\1/p' <<<"$kept")}
    [[ $error == *. ]] || error+=.
    expect "$name: refused, the text kept" 1 "" "Error: $error Your text is in $kept."$'\n'
    check "  kept as $stem*" test "${kept#"$XDG_RUNTIME_DIR/$stem"}" != "$kept"
    check "  with what was typed" test "$(cat "$kept"; echo x)" == "${typed}x"
    check "  readable by its owner only" test "$(stat -c %a "$kept")" == 600
    check "  the only kept file" test "$(ls -A "$XDG_RUNTIME_DIR")" == "${kept##*/}"
    check "  nothing else written" test "$(P=$P "$SNAPSHOT")" == "$(cat "$E2E_ROOT/before")"
    check "  no editor file left" test "$(leftovers)" == 0
    rm -f "$kept"
}

# plain_case NAME ERROR -- ARGS...: `tarvic --project $P ARGS`, which opens no editor, fails with
# "Error: ERROR" and writes nothing.
plain_case() {
    local name=$1 error=$2 before
    shift 3
    before=$(P=$P "$SNAPSHOT")
    run --project "$P" "$@"
    expect "$name: refused" 1 "" "Error: $error"$'\n'
    check "  nothing written" test "$(P=$P "$SNAPSHOT")" == "$before"
}
