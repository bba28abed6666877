#!/usr/bin/env bash
# The version command prints the program's name and version.
source "$(dirname "$0")/lib.sh"

run version
expect "version" 0 $'tarvic 0.1.0\n'

finish
