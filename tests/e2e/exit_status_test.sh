#!/usr/bin/env bash
# Exit statuses: a command error is "Error: {}" on standard error with status 1 and nothing on
# standard output; output that cannot be written is an error, never a silent success.
source "$(dirname "$0")/lib.sh"

# The MCP server with its input already at its end fails to start.
run mcp serve
expect "mcp serve: no client" 1 "" $'Error: Parse error: Failed to start MCP server: connection closed: initialize request\n'

# The dev server finds its project before anything else.
run dev
expect "dev: outside a project" 1 "" $'Error: Parse error: Failed to find project: No Tarvic project found. Could not locate a project in the database or on disk.\n'

# The artifact commands open the project store first, the git workflow ones included.
for words in "artifact get X" "artifact pr create X"; do
    # shellcheck disable=SC2086
    run $words
    expect "$words: outside a project" 1 "" $'Error: No Tarvic project found. No project in the Tarvic database is linked to the current directory or any parent.\n'
done

# Standard output that cannot take the text.
if [[ -w /dev/full ]]; then
    for args in version --help ""; do
        # shellcheck disable=SC2086
        "$TARVIC" $args </dev/null >/dev/full 2>"$E2E_ROOT/err"
        STATUS=$?; OUT=""; read_all ERR "$E2E_ROOT/err"
        expect "full disk: '$args'" 1 "" $'Error: I/O error: No space left on device\n'
    done
fi

finish
