#!/usr/bin/env bash
# The version command prints the program's name and version; so do -V and --version, which only
# the root command accepts.
source "$(dirname "$0")/lib.sh"

run version
expect "version" 0 $'tarvic 0.1.0\n'

run --version
expect "--version" 0 $'tarvic 0.1.0\n'

run -V
expect "-V" 0 $'tarvic 0.1.0\n'

run --output json version
expect "version ignores --output" 0 $'tarvic 0.1.0\n'

run --output JSON version
expect "--output in upper case" 0 $'tarvic 0.1.0\n'

run version --non-interactive --project /nowhere
expect "version before global options" 0 $'tarvic 0.1.0\n'

run -V artifact get X
expect "-V answers before the command runs" 0 $'tarvic 0.1.0\n'

usage_error want "unexpected argument '--version' found" "tarvic template [OPTIONS] <COMMAND>"
run template --version
expect "--version below the root" 2 "" "$want"

usage_error want "unexpected argument '-V' found" "tarvic artifact get [OPTIONS] [ID]" \
    "to pass '-V' as a value, use '-- -V'"
run artifact get -V
expect "-V below the root" 2 "" "$want"

usage_error want "unexpected argument '--version' found" "tarvic version [OPTIONS]"
run version --version
expect "--version after the version command" 2 "" "$want"

finish
