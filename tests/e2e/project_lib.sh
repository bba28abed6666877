# Project fixtures for end-to-end tests of the project commands: a project directory with its
# project.yaml, the per-user database the first run creates, and scripted editors.

DB="$XDG_DATA_HOME/com.tarvic.app/tarvic.db"

# make_project DIR ID: a project directory whose project.yaml holds the id.
make_project() {
    mkdir -p "$1"
    printf 'id: %s\nname: Demo\n' "$2" >"$1/project.yaml"
}

# sql STATEMENTS: runs SQL on the per-user database (created by an earlier run).
sql() { sqlite3 -batch "$DB" "$1"; }

# make_editor NAME BODY: a shell script "$E2E_ROOT/NAME" that runs BODY with the file in "$1";
# prints its path.
make_editor() {
    local path="$E2E_ROOT/$1"
    printf '#!/bin/sh\n%s\n' "$2" >"$path"
    chmod 0755 "$path"
    printf '%s' "$path"
}

# leftovers: the editor files left in the temporary directory (none expected).
leftovers() { find "$TMPDIR" -name 'tarvic-edit-*' | wc -l; }

# check NAME COMMAND...: passes when the command succeeds.
check() {
    local name=$1
    shift
    if "$@"; then
        printf 'ok   %s\n' "$name"
    else
        printf 'FAIL %s\n' "$name"
        E2E_FAILED=1
    fi
}
