#!/usr/bin/env bash
# The global options --output, --project and --non-interactive: accepted before and after command
# words, long form only, --output checked before any command runs.
source "$(dirname "$0")/lib.sh"
export NO_COLOR=1

# Without a command the banner is shown, global options or not.
run
banner=$OUT
expect "no arguments: the banner" 0 "$banner"
[[ "$banner" == *"t a r v i c  v0.1.0"* ]] || { echo "FAIL banner text"; E2E_FAILED=1; }
run --output json
expect "--output without a command" 0 "$banner"
run --non-interactive
expect "--non-interactive without a command" 0 "$banner"
run --project /nowhere --output RAW --non-interactive
expect "all three without a command" 0 "$banner"

for value in human json raw HUMAN Json rAw; do
    run --output "$value" version
    expect "--output $value" 0 $'tarvic 0.1.0\n'
done

run version --output=json
expect "--output=VALUE after the command" 0 $'tarvic 0.1.0\n'

for value in xml yaml " json" "json " "" ; do
    run --output "$value" version
    usage_error want "invalid value '$value' for '--output <OUTPUT>': Invalid output format '$value'. Expected 'human', 'json', or 'raw'." "tarvic [OPTIONS] [COMMAND]"
    expect "--output '$value' refused" 2 "" "$want"
done

run --output yaml artifact get X
usage_error want "invalid value 'yaml' for '--output <OUTPUT>': Invalid output format 'yaml'. Expected 'human', 'json', or 'raw'." "tarvic [OPTIONS] [COMMAND]"
expect "a bad --output stops before the command" 2 "" "$want"

run artifact get X --output xml
usage_error want "invalid value 'xml' for '--output <OUTPUT>': Invalid output format 'xml'. Expected 'human', 'json', or 'raw'." "tarvic artifact get [OPTIONS] [ID]"
expect "a bad --output after the command" 2 "" "$want"

run --output
usage_error want "a value is required for '--output <OUTPUT>' but none was supplied" "tarvic [OPTIONS] [COMMAND]"
expect "--output without a value" 2 "" "$want"

run --output json --output raw version
usage_error want "the argument '--output <OUTPUT>' cannot be used multiple times" "tarvic [OPTIONS] [COMMAND]"
expect "--output twice" 2 "" "$want"

run -o json
usage_error want "unexpected argument '-o' found" "tarvic [OPTIONS] [COMMAND]"
expect "no short form of --output" 2 "" "$want"

run --outptu json
usage_error want "unexpected argument '--outptu' found" "tarvic [OPTIONS] [COMMAND]" "a similar argument exists: '--output'"
expect "a mistyped option gets a suggestion" 2 "" "$want"

run --non-interactive=yes
usage_error want "unexpected value 'yes' for '--non-interactive' found; no more were expected" "tarvic [OPTIONS] [COMMAND]"
expect "--non-interactive takes no value" 2 "" "$want"

# Global options reach every depth: the commands parse and go on to their routes (unbuilt, or
# looking for a project there is none of).
for args in "--output json artifact get X" "artifact get X --output json" \
            "artifact get --output json X" \
            "artifact --non-interactive pr --project p create --output raw"; do
    # shellcheck disable=SC2086
    run $args
    [[ "$STATUS" == 1 && ("$ERR" == "Error: "*" is not available yet"$'\n' ||
        "$ERR" == "Error: No Tarvic project found. "*) ]] \
        && echo "ok   globals: $args" || { echo "FAIL globals: $args ($STATUS) $ERR"; E2E_FAILED=1; }
done
mkdir -p "$E2E_ROOT/proj"
printf 'id: p\n' >"$E2E_ROOT/proj/project.yaml"
run template list --project "$E2E_ROOT/proj" --output raw
expect "globals: template list --project DIR --output raw" 0 $'\n'

finish
