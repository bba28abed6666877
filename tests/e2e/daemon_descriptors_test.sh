#!/usr/bin/env bash
# A daemon out of descriptors: each accept fails until a connection ends, and the failures are
# logged at most once a second; once connections end it serves again.
source "$(dirname "${BASH_SOURCE[0]}")/daemon_lib.sh"

start_daemon
# A sanitized daemon checks the type behind a virtual call it has not made before by probing
# memory through a pipe, which it cannot open once it is out of descriptors: the system's error
# text, which a failed accept makes, is made once before (the answer to a program that is not
# there).
run_peer send "{\"type\":\"CreateSession\",\"options\":{\"sessionId\":\"none\",\"label\":\"L\",\"projectPath\":\"$E2E_ROOT\",\"projectId\":\"p\",\"cols\":80,\"rows\":24,\"shell\":\"/bin/sh\",\"shellArgs\":[],\"argv\":[\"$E2E_ROOT/none\"]}}"
expect "a system error text before" 0 $'{"type":"Error","message":"Failed to spawn process: No such file or directory"}\n'
# Out of descriptors: the daemon may open a few more files than it holds now; connections
# beyond that wait to be accepted, and each accept fails until one of them ends.
held=$(ls "/proc/$DAEMON_PID/fd" | wc -l)
prlimit --pid "$DAEMON_PID" --nofile=$((held + 4)):
# 40 connections that send nothing, held until standard input ends.
hold='
import socket, sys
conns = []
for _ in range(40):
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.setblocking(False)
    try:
        conn.connect(sys.argv[1])
    except BlockingIOError:
        pass
    conns.append(conn)
print("connected", flush=True)
sys.stdin.read()
'
coproc CROWD { python3 -c "$hold" "$SOCK"; }
read -r -t 60 line <&"${CROWD[0]}"
check "40 connections to a daemon short of descriptors" test "${line-}" == connected
failures() { grep -c 'ERROR tarvic_daemon::server: Failed to accept connection: ' "$LOG"; }
at_least_failures() { (($(failures) >= $1)); }
check "  its accepts fail, and that is logged" wait_until 60 at_least_failures 4
# The times of the log lines, in seconds of the day.
times=$(grep 'Failed to accept connection: ' "$LOG" |
    sed -E 's/^[0-9-]+T([0-9]+):([0-9]+):([0-9.]+)Z .*/\1 \2 \3/' |
    awk '{ printf "%.6f\n", $1 * 3600 + $2 * 60 + $3 }')
# Each line at least a second after the one before (the log's clock is not the daemon's steady
# one: a few milliseconds are allowed).
gaps_ok() { awk 'NR > 1 { d = $1 - last; if (d < 0) d += 86400; if (d < 0.99) bad = 1 } { last = $1 } END { exit bad }' <<<"$times"; }
check "  at most once a second ($(failures) lines: $(tr '\n' ' ' <<<"$times"))" gaps_ok
crowd_pid=$CROWD_PID
exec {CROWD[1]}>&-
wait "$crowd_pid"
check "once they go, the daemon answers again" wait_until 30 daemon_answers
check "  with the failure text unchanged" \
    grep -qE '^[^ ]+ ERROR tarvic_daemon::server: Failed to accept connection: Too many open files' "$LOG"
run_peer send '{"type":"Shutdown"}'
check "the daemon stops" wait_until 30 process_gone "$DAEMON_PID"
finish
