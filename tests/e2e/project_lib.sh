# Project fixtures for end-to-end tests of the project commands: a project directory with its
# project.yaml, the per-user database the first run creates, and scripted editors.

DB="$XDG_DATA_HOME/com.tarvic.app/tarvic.db"

# make_project DIR ID: a project directory whose project.yaml holds the id.
make_project() {
    mkdir -p "$1"
    printf 'id: %s\nname: Demo\n' "$2" >"$1/project.yaml"
}

# sql STATEMENTS: runs SQL on the per-user database (created by an earlier run), waiting for a
# writer that holds the database as the program's own connections do.
sql() { sqlite3 -batch -cmd '.timeout 10000' "$DB" "$1"; }

# The runner of a command with standard input on a terminal of its own (tools/on_tty.py).
ON_TTY="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/tools/on_tty.py"

# run_on_terminal ARGS...: as run, with standard input on a terminal of its own, where a person
# would type (an editor is only opened there); output and status as run gives them.
run_on_terminal() {
    local out="$E2E_ROOT/out" errf="$E2E_ROOT/err"
    python3 "$ON_TTY" "$TARVIC" "$@" >"$out" 2>"$errf"
    STATUS=$?
    read_all OUT "$out"
    read_all ERR "$errf"
}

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

# The dimmed rule of the record views, and the error outside any project.
RULE=$(printf '─%.0s' {1..60})
NOT_FOUND=$'Error: No Tarvic project found. No project in the Tarvic database is linked to the current directory or any parent.\n'
# Scripted editors read files next to them.
export E2E_ROOT

# expect_empty_lists GROUP PROJECT EMPTY_TEXT: `GROUP list` fails outside any project and, in a
# project without records, prints EMPTY_TEXT, "[]" or a lone line feed.
expect_empty_lists() {
    run "$1" list
    expect "$1 list outside any project" 1 "" "$NOT_FOUND"
    run --project "$2" "$1" list
    expect "$1 list: none" 0 "$3"
    run --project "$2" --output json "$1" list
    expect "$1 list json: none" 0 $'[]\n'
    run --project "$2" --output raw "$1" list
    expect "$1 list raw: none" 0 $'\n'
}
