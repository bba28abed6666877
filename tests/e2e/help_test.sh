#!/usr/bin/env bash
# Help pages: -h, --help and the help subcommand at every depth, on standard output with status 0.
source "$(dirname "$0")/lib.sh"

text root_help <<'EOT'
Tarvic — project management for your codebase

Usage: tarvic [OPTIONS] [COMMAND]

Commands:
  version      Print the CLI version
  artifact     Work with artifacts
  comment      Manage comments on artifacts
  template     Work with templates
  action       Manage actions
  pipeline     Manage pipelines
  mcp          MCP server for AI agent integration
  git          Git operations (authentication, push, pull, etc.)
  daemon       Manage the Tarvic background daemon
  sessions     Manage PTY sessions running in the daemon
  dev          Start the Tarvic dev server (HTTP API + overlay widget)
  notify-hook  Internal: Claude Code Notification-hook adapter
  help         Print this message or the help of the given subcommand(s)

Options:
      --output <OUTPUT>    Output format: human-readable, JSON, or raw [default: human]
      --project <PROJECT>  Path to the Tarvic project root (overrides auto-detection)
      --non-interactive    Disable interactive prompts
  -h, --help               Print help
  -V, --version            Print version
EOT
for args in -h --help help "--output json --help"; do
    # shellcheck disable=SC2086
    run $args
    expect "root: $args" 0 "$root_help"
done

text search_help <<'EOT'
Search for artifacts by text, type, or field filters

Usage: tarvic artifact search [OPTIONS] [QUERY]

Arguments:
  [QUERY]  Text to search for in titles, content, and IDs

Options:
  -t, --type <TYPE>        Filter by artifact type (e.g., "task", "feature")
  -f, --filter <FILTER>    Filter by field value (repeatable, format: field=value)
      --limit <LIMIT>      Maximum number of results (default: 50) [default: 50]
      --offset <OFFSET>    Number of results to skip (default: 0) [default: 0]
      --output <OUTPUT>    Output format: human-readable, JSON, or raw [default: human]
      --project <PROJECT>  Path to the Tarvic project root (overrides auto-detection)
      --non-interactive    Disable interactive prompts
  -h, --help               Print help
EOT
for args in "artifact search -h" "artifact search --help" "help artifact search" \
            "artifact help search" "artifact search q -f a=b --help"; do
    # shellcheck disable=SC2086
    run $args
    expect "$args" 0 "$search_help"
done

text create_help <<'EOT'
Create a new artifact from a template

Usage: tarvic artifact create [OPTIONS] --title <TITLE> <TEMPLATE_TYPE> [FIELDS]...

Arguments:
  <TEMPLATE_TYPE>  The template type (e.g., "task", "feature", "bug")
  [FIELDS]...      Field values in key=value format (e.g., status=Todo priority=High)

Options:
      --title <TITLE>      Title for the new artifact
      --body <BODY>        Initial markdown body content
      --output <OUTPUT>    Output format: human-readable, JSON, or raw [default: human]
      --project <PROJECT>  Path to the Tarvic project root (overrides auto-detection)
      --non-interactive    Disable interactive prompts
  -h, --help               Print help
EOT
run artifact create --help
expect "artifact create --help" 0 "$create_help"

text pr_create_help <<'EOT'
Open a pull request from `artifact/<id>` into the base branch. Uses the OS-stored GitHub credential

Usage: tarvic artifact pr create [OPTIONS] [ID]

Arguments:
  [ID]  The artifact ID (e.g., TRV-abc123). Inferred from branch / worktree path when omitted

Options:
      --title <TITLE>      Pull request title. When omitted, defaults to `<templateType>: <artifact title>` derived from the artifact
      --body <BODY>        Pull request body (markdown). The `Artifact-Id:` git trailer is always appended so the daemon can associate the PR with the artifact
      --base <BASE>        Base branch to merge into. Defaults to `main` [default: main]
      --output <OUTPUT>    Output format: human-readable, JSON, or raw [default: human]
      --project <PROJECT>  Path to the Tarvic project root (overrides auto-detection)
      --non-interactive    Disable interactive prompts
  -h, --help               Print help
EOT
for args in "help artifact pr create" "artifact help pr create" "artifact pr help create" \
            "artifact pr create -h"; do
    # shellcheck disable=SC2086
    run $args
    expect "$args" 0 "$pr_create_help"
done

# Long help (--help and the help subcommand) for the commands that have one; -h stays short. The
# global options and -h close every long page.
text long_globals <<'EOT'
      --output <OUTPUT>
          Output format: human-readable, JSON, or raw

          [default: human]

      --project <PROJECT>
          Path to the Tarvic project root (overrides auto-detection)

      --non-interactive
          Disable interactive prompts

  -h, --help
          Print help (see a summary with '-h')
EOT
text notify_long <<'EOT'
Internal: Claude Code Notification-hook adapter.

Reads a single JSON object from stdin (the `Notification` hook event CC sends to hook commands — `{ "notification_type": "...", "message": "..." }`) and writes a JSON object `{ "terminalSequence": "<OSC9 bytes>" }` to stdout. The OSC 9 sequence emitted into the PTY is picked up by Tarvic's daemon and surfaced as an in-app notification.

Tarvic auto-injects this command into the `--settings` JSON of every Claude Code session. End users normally don't invoke it directly, but it's a stable, undocumented surface — same shape as the rest of the CLI — so it's safe to script against.

Usage: tarvic notify-hook [OPTIONS]

Options:
EOT
notify_long+=$long_globals
run notify-hook --help
expect "notify-hook --help" 0 "$notify_long"
run help notify-hook
expect "help notify-hook" 0 "$notify_long"

text notify_short <<'EOT'
Internal: Claude Code Notification-hook adapter

Usage: tarvic notify-hook [OPTIONS]

Options:
      --output <OUTPUT>    Output format: human-readable, JSON, or raw [default: human]
      --project <PROJECT>  Path to the Tarvic project root (overrides auto-detection)
      --non-interactive    Disable interactive prompts
  -h, --help               Print help (see more with '--help')
EOT
run notify-hook -h
expect "notify-hook -h" 0 "$notify_short"

text commit_long <<'EOT'
Stage everything in the artifact's worktree and create a commit with an `Artifact-Id:` trailer. Must be run on the matching `artifact/<id>` branch — refuses otherwise.

`id` is optional when run from inside the artifact's branch or its `.worktrees/<id>/` directory.

Usage: tarvic artifact commit [OPTIONS] --message <MESSAGE> [ID]

Arguments:
  [ID]
          The artifact ID (e.g., TRV-abc123). Inferred from branch / worktree path when omitted

Options:
  -m, --message <MESSAGE>
          Commit message. Required

EOT
commit_long+=$long_globals
run artifact commit --help
expect "artifact commit --help" 0 "$commit_long"

run sessions open-in-terminal -h
[[ "$STATUS" == 0 && "$OUT" == "Open a session in a native terminal app (Terminal.app, iTerm, Ghostty, GNOME Terminal, Konsole, Alacritty, Windows Terminal, …)"$'\n\nUsage: tarvic sessions open-in-terminal [OPTIONS] <ID>\n'* ]] \
    && echo "ok   open-in-terminal -h" || { echo "FAIL open-in-terminal -h"; E2E_FAILED=1; }
run sessions open-in-terminal --help
[[ "$OUT" == *$'…).\n\nWithout `--app`, picks the parent terminal via `$TERM_PROGRAM` when running inside one, otherwise falls back to a per-OS default.\n\nUsage:'* ]] \
    && echo "ok   open-in-terminal --help" || { echo "FAIL open-in-terminal --help"; E2E_FAILED=1; }

text help_help <<'EOT'
Print this message or the help of the given subcommand(s)

Usage: tarvic help [COMMAND]...

Arguments:
  [COMMAND]...  Print help for the subcommand(s)
EOT
run help help
expect "help help" 0 "$help_help"

usage_error want "unrecognized subcommand 'nope'" "tarvic artifact [OPTIONS] <COMMAND>"
run help artifact nope
expect "help for an unknown subcommand" 2 "" "$want"

usage_error want "unrecognized subcommand 'x'" "tarvic version [OPTIONS]"
run help version x
expect "help below a command without subcommands" 2 "" "$want"

finish
