#!/usr/bin/env bash
# Values that their parsers refuse are usage errors naming the option, the value as typed and the
# parser's message: field filters, log modes, ports, counts and limits.
source "$(dirname "$0")/lib.sh"

SEARCH="tarvic artifact search [OPTIONS] [QUERY]"
LOG="tarvic artifact log [OPTIONS] [ID]"

refused "filter without =" "$SEARCH" \
    "invalid value 'ab' for '--filter <FILTER>': Invalid filter 'ab'. Expected format: field=value" \
    artifact search --filter ab
refused "filter with an empty field" "$SEARCH" \
    "invalid value '=b' for '--filter <FILTER>': Invalid filter '=b'. Field name must not be empty." \
    artifact search -f =b
refused "filter without a value" "$SEARCH" \
    "a value is required for '--filter <FILTER>' but none was supplied" artifact search -f

refused "log mode NONE (message lower-cased)" "$LOG" \
    "invalid value 'NONE' for '--mode <MODE>': Invalid mode 'none'. Expected \`all\` or \`branch-only\`." \
    artifact log --mode NONE
refused "log mode branchonly" "$LOG" \
    "invalid value 'branchonly' for '--mode <MODE>': Invalid mode 'branchonly'. Expected \`all\` or \`branch-only\`." \
    artifact log --mode branchonly
refused "log mode with a blank" "$LOG" \
    "invalid value 'Branch Only' for '--mode <MODE>': Invalid mode 'branch only'. Expected \`all\` or \`branch-only\`." \
    artifact log --mode "Branch Only"

refused "port 65536" "tarvic dev [OPTIONS]" \
    "invalid value '65536' for '--port <PORT>': 65536 is not in 0..=65535" dev --port 65536
refused "port -1" "tarvic dev [OPTIONS]" \
    "invalid value '-1' for '--port <PORT>': -1 is not in 0..=65535" dev --port=-1
refused "port abc" "tarvic dev [OPTIONS]" \
    "invalid value 'abc' for '--port <PORT>': invalid digit found in string" dev --port abc

for value in abc 1.5 -1 ""; do
    refused "search limit '$value'" "$SEARCH" \
        "invalid value '$value' for '--limit <LIMIT>': $([[ -z $value ]] && echo "cannot parse integer from empty string" || echo "invalid digit found in string")" \
        artifact search "--limit=$value"
done
refused "search offset too large" "$SEARCH" \
    "invalid value '18446744073709551616' for '--offset <OFFSET>': number too large to fit in target type" \
    artifact search --offset 18446744073709551616
refused "log limit" "$LOG" \
    "invalid value 'ten' for '--limit <LIMIT>': invalid digit found in string" artifact log --limit ten
refused "daemon logs lines" "tarvic daemon logs [OPTIONS]" \
    "invalid value '-5' for '--lines <LINES>': invalid digit found in string" daemon logs --lines=-5
refused "a negative number is the value, refused by its parser" "tarvic daemon logs [OPTIONS]" \
    "invalid value '-5' for '--lines <LINES>': invalid digit found in string" daemon logs --lines -5

# Accepted values go on to the command (looking for a project there is none of).
for args in "dev --port 0" "dev --port 65535" "artifact search --limit 0 --offset 0" \
            "artifact log --mode Branch_Only --limit 0" "artifact search -f a=b=c -f a= --filter x=y"; do
    # shellcheck disable=SC2086
    run $args
    [[ "$STATUS" == 1 && ("$ERR" == "Error: No Tarvic project found. "* ||
        "$ERR" == "Error: Parse error: Failed to find project: No Tarvic project found. "*) ]] \
        && echo "ok   accepted: $args" || { echo "FAIL accepted: $args ($STATUS) $ERR"; E2E_FAILED=1; }
done

# Missing and repeated arguments.
refused "create without a title" "tarvic artifact create [OPTIONS] --title <TITLE> <TEMPLATE_TYPE> [FIELDS]..." \
    $'the following required arguments were not provided:\n  --title <TITLE>' artifact create task
refused "commit without -m" "tarvic artifact commit [OPTIONS] --message <MESSAGE> [ID]" \
    $'the following required arguments were not provided:\n  --message <MESSAGE>' artifact commit
refused "start-working without an id" "tarvic artifact start-working [OPTIONS] <ID>" \
    $'the following required arguments were not provided:\n  <ID>' artifact start-working
refused "sessions attach without an id" "tarvic sessions attach [OPTIONS] <ID>" \
    $'the following required arguments were not provided:\n  <ID>' sessions attach
refused "title twice" "tarvic artifact create [OPTIONS] --title <TITLE> <TEMPLATE_TYPE> [FIELDS]..." \
    "the argument '--title <TITLE>' cannot be used multiple times" \
    artifact create task --title a --title b
refused "a word after a flag" "tarvic daemon run [OPTIONS]" \
    "unexpected argument 'now' found" daemon run --foreground now
refused "a value given to a flag" "tarvic artifact delete [OPTIONS] [ID]" \
    "unexpected value 'no' for '--yes' found; no more were expected" artifact delete --yes=no
refused "a second positional" "tarvic artifact get [OPTIONS] [ID]" \
    "unexpected argument 'Y' found" artifact get X Y
refused "text that is not UTF-8" "tarvic artifact get [OPTIONS] [ID]" \
    "invalid UTF-8 was detected in one or more arguments" artifact get $'\xff'

finish
