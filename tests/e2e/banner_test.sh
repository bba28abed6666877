#!/usr/bin/env bash
# Without a command the program prints its banner: the coloured logo (always in 24-bit colour),
# the name and version, the current directory and an overview of common commands.
source "$(dirname "$0")/lib.sh"
LOGO=$(cat "$(dirname "$0")/fixtures/logo.txt"; echo x); LOGO=${LOGO%x}

text rest <<'EOT'

    ARTIFACTS
      tarvic artifact get [id]                      Read an artifact
      tarvic artifact update [id] key=value         Update fields or body
      tarvic artifact search [query]                Find artifacts
      tarvic artifact create <type> --title "…"     Create a new artifact

    GIT
      tarvic artifact commit -m "…"             Commit with Artifact-Id trailer
      tarvic artifact sync -m "…"               Commit + rebase + push
      tarvic artifact pr create --title "…"     Open a pull request

    MORE tarvic comment, template, mcp serve, dev, daemon, sessions

    [id] is inferred from the current artifact branch or worktree.
    Run tarvic <command> --help for details, or tarvic --help for the full list.

EOT
# The directory lines below show "~" literally, as the banner does.
# shellcheck disable=SC2088
banner() {  # DIRECTORY_LINE: sets want to the banner shown in that directory
    printf -v want '\n%s\n    t a r v i c  v0.1.0\n    %s\n%s' "$LOGO" "$1" "$rest"
}

export NO_COLOR=1
mkdir -p "$HOME/project/sub" "${HOME}x"

cd "$HOME/project/sub" || exit 1
run
banner "~/project/sub"
expect "banner below HOME" 0 "$want"

# The same, compared line by line so that a failure names the line.
mapfile -t got_lines <<<"$OUT"
mapfile -t want_lines <<<"$want"
[[ ${#got_lines[@]} == "${#want_lines[@]}" ]] || { echo "FAIL line count"; E2E_FAILED=1; }
for i in "${!want_lines[@]}"; do
    [[ "${got_lines[$i]-}" == "${want_lines[$i]}" ]] || {
        echo "FAIL line $i: ${got_lines[$i]-}"; E2E_FAILED=1; }
done

cd "$HOME" || exit 1
run
banner "~"
expect "banner in HOME" 0 "$want"

cd "${HOME}x" || exit 1
run
banner "~x"
expect "banner in a directory whose name extends HOME's" 0 "$want"

cd "$E2E_ROOT" || exit 1
run
banner "$E2E_ROOT"
expect "banner outside HOME" 0 "$want"

(unset HOME; cd "$E2E_ROOT/home/project" && "$TARVIC" >"$E2E_ROOT/unset.out" 2>&1)
OUT=$(cat "$E2E_ROOT/unset.out"; echo x); OUT=${OUT%x}; STATUS=0; ERR=""
banner "$E2E_ROOT/home/project"
expect "banner without HOME" 0 "$want"

# Forced colours style the text lines; the logo is the same either way.
cd "$HOME" || exit 1
CLICOLOR_FORCE=1 run
[[ "$OUT" == $'\n'"$LOGO"$'\n    \e[1;36mt a r v i c\e[0m  \e[2mv0.1.0\e[0m\n    \e[2m~\e[0m\n\n    \e[1;36mARTIFACTS\e[0m\n'* ]] \
    && echo "ok   styled banner" || { echo "FAIL styled banner"; E2E_FAILED=1; }

finish
