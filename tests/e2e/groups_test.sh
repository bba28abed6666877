#!/usr/bin/env bash
# A command group given nothing shows its help on standard error with status 2; given options but
# no subcommand it is a missing-subcommand usage error.
source "$(dirname "$0")/lib.sh"

# The options every group lists: the global ones and -h.
text options <<'EOT'

Options:
      --output <OUTPUT>    Output format: human-readable, JSON, or raw [default: human]
      --project <PROJECT>  Path to the Tarvic project root (overrides auto-detection)
      --non-interactive    Disable interactive prompts
  -h, --help               Print help
EOT

text daemon_help <<'EOT'
Manage the Tarvic background daemon

Usage: tarvic daemon [OPTIONS] <COMMAND>

Commands:
  run      Start the daemon server (normally launched automatically)
  status   Show daemon status (uptime, connected clients, version)
  restart  Restart the daemon
  logs     Tail the daemon log file
  help     Print this message or the help of the given subcommand(s)
EOT
daemon_help+=$options
run daemon
expect "daemon" 2 "" "$daemon_help"
run --output json daemon
expect "daemon after a global option" 2 "" "$daemon_help"

text git_auth_help <<'EOT'
Authenticate with git providers (GitHub, etc.)

Usage: tarvic git auth [OPTIONS] <COMMAND>

Commands:
  login   Sign in to a git provider (starts OAuth device flow via the daemon)
  status  Check authentication status
  logout  Sign out of a git provider
  help    Print this message or the help of the given subcommand(s)
EOT
run git auth
expect "git auth" 2 "" "$git_auth_help$options"

text sessions_help <<'EOT'
Manage PTY sessions running in the daemon

Usage: tarvic sessions [OPTIONS] <COMMAND>

Commands:
  list              List all PTY sessions (active and recent)
  attach            Attach to a running PTY session (stream output, forward input)
  kill              Kill a running PTY session
  open-in-terminal  Open a session in a native terminal app (Terminal.app, iTerm, Ghostty, GNOME Terminal, Konsole, Alacritty, Windows Terminal, …)
  help              Print this message or the help of the given subcommand(s)
EOT
run sessions
expect "sessions" 2 "" "$sessions_help$options"

# Every other group shows the page that -h shows, on standard error.
for group in artifact "artifact pr" comment template action pipeline mcp git; do
    # shellcheck disable=SC2086
    run $group -h
    page=$OUT
    [[ "$page" == *"Usage: tarvic $group [OPTIONS] <COMMAND>"* ]] || {
        echo "FAIL usage line of $group"; E2E_FAILED=1; }
    # shellcheck disable=SC2086
    run $group
    expect "$group" 2 "" "$page"
done

usage_error want "'tarvic daemon' requires a subcommand but one was not provided
  [subcommands: run, status, restart, logs, help]" "tarvic daemon [OPTIONS] <COMMAND>"
run daemon --non-interactive
expect "daemon with an option but no subcommand" 2 "" "$want"

usage_error want "'tarvic artifact pr' requires a subcommand but one was not provided
  [subcommands: create, help]" "tarvic artifact pr [OPTIONS] <COMMAND>"
run artifact pr --output json
expect "artifact pr with an option but no subcommand" 2 "" "$want"

usage_error want "unrecognized subcommand 'lst'" "tarvic action [OPTIONS] <COMMAND>" \
    "a similar subcommand exists: 'list'"
run action lst
expect "a mistyped subcommand" 2 "" "$want"

usage_error want "unrecognized subcommand 'frobnicate'" "tarvic [OPTIONS] [COMMAND]"
run frobnicate
expect "an unknown command" 2 "" "$want"

finish
