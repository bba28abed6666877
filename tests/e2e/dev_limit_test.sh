#!/usr/bin/env bash
# The dev server started under the ordinary soft limit of open files (1024, the hard limit
# higher) raises its own: beside 1,100 connections still sending their heads, /api/status is
# answered at once. A daemon it starts (for a comment posted while none runs) gets the soft limit
# the server started with, as one started by the command line does: its sessions run at 1024. With the argument "out-of-descriptors", a test of its own: started under a
# hard limit of 1024 too, the same crowd leaves it out of descriptors; each accept fails until a
# connection ends, which it tells at most once a second, and it answers again once the crowd goes.
source "$(dirname "$0")/dev_lib.sh"

# The sanitizers' own checks need free descriptors (the type check of a virtual call probes
# memory through a pipe), so a sanitized server stops at its first call once it has none left.
if [[ ${1-} == out-of-descriptors ]] && grep -qa AddressSanitizer "$TARVIC"; then
    echo "skipped: a sanitized build cannot run out of descriptors (the release build runs this)"
    exit 77
fi

hard=$(ulimit -Hn)
if [[ $hard != unlimited ]] && ((hard < 2048)); then
    missing "a hard limit of open files of 2048 or more (it is $hard)" \
        "the crowd and the server each hold over a thousand connections"
fi
soft_limit() { awk '/^Max open files/ { print $4 }' "/proc/$1/limits"; }

git config --global user.name "Dev Tester"
P="$E2E_ROOT/proj"
make_dev_project "$P" '  docRoots:
    - docs
'
# crowd COUNT: COUNT connections that each send the first byte of a head and no more, then a
# status request beside them, timed from its connection to the end of its answer's head.
crowd() {
    python3 - "$PORT" "$1" <<'PY'
import socket, sys, time
port, count = int(sys.argv[1]), int(sys.argv[2])
crowd = []
for _ in range(count):
    conn = socket.create_connection(("127.0.0.1", port), timeout=10)
    conn.sendall(b"G")
    crowd.append(conn)
started = time.monotonic()
answer = b""
try:
    conn = socket.create_connection(("127.0.0.1", port), timeout=30)
    conn.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    while b"\r\n\r\n" not in answer:
        chunk = conn.recv(65536)
        if not chunk:
            break
        answer += chunk
except OSError:
    pass
status = answer.split(b"\r\n", 1)[0].decode("latin-1").replace(" ", "_") or "none"
print("status=%s seconds=%.3f" % (status, time.monotonic() - started))
PY
}
if [[ ${1-} != out-of-descriptors ]]; then
    ulimit -S -n 1024
    start_dev "$P" || finish
    ulimit -S -n "$hard"
    check "the server runs with the hard limit of open files" \
        test "$(soft_limit "$DEV_PID")" == "$hard"
    line=$(crowd 1100)
    echo "  crowd: $line"
    check "beside 1,100 connections sending their heads, /api/status is answered" \
        test "$(field status "$line")" == "HTTP/1.1_200_OK"
    check "  within a second ($(field seconds "$line") s)" at_most 1 "$(field seconds "$line")"
    check "no daemon runs yet" daemon_gone
    send_json POST /api/comments '{"body":"Limits","pageUrl":"/guide"}'
    check "a comment is posted" test "$CODE" == 201
    check "  and the server starts the daemon to tell it" wait_until 60 daemon_answers
    DAEMON_PID=$(cat "$PIDFILE")
    check "that daemon runs with the hard limit of open files" \
        test "$(soft_limit "$DAEMON_PID")" == "$hard"
    report_session_limits dev-daemon
    check "  its sessions get the soft limit the server started with" \
        wait_until 30 has_line "$E2E_ROOT/dev-daemon.limits" "1024 $hard"
    run_peer send '{"type":"Shutdown"}'
    check "  it stops" wait_until 30 process_gone "$DAEMON_PID"
    stop_dev
    check "SIGINT stops the server" test "$DEV_STATUS" == 0
    finish
fi

start_dev "$P" prlimit --nofile=1024:1024 || finish
check "the server runs with 1024 descriptors at most" test "$(soft_limit "$DEV_PID")" == 1024
# hold COUNT SECONDS: COUNT connections that send nothing, held for SECONDS once they are all
# made, while the lines of the server's standard error that tell of a failed accept are timed
# as they come: how many came, the shortest time between two, and the seconds the crowd was
# there.
hold() {
    python3 - "$PORT" "$1" "$2" "$DEV_ERR" <<'PY'
import socket, sys, time
port, count, seconds, errors = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
started = time.monotonic()
crowd = [socket.create_connection(("127.0.0.1", port), timeout=10) for _ in range(count)]
until = time.monotonic() + seconds
seen, times = 0, []
while time.monotonic() < until:
    with open(errors, "rb") as text:
        lines = [line for line in text.read().split(b"\n") if b"Failed to accept" in line]
    times += [time.monotonic()] * (len(lines) - seen)
    seen = len(lines)
    time.sleep(0.02)
for conn in crowd:
    conn.close()
gaps = [b - a for a, b in zip(times, times[1:])]
print("lines=%d shortest_gap=%.3f crowd_seconds=%.1f"
      % (seen, min(gaps, default=-1), time.monotonic() - started))
PY
}
line=$(hold 1100 4)
echo "  out of descriptors: $line"
lines=$(field lines "$line")
check "its accepts fail, and that is told" test "$lines" -ge 2
check "  at most once a second (the shortest gap as seen here $(field shortest_gap "$line") s)" \
    awk -v gap="$(field shortest_gap "$line")" 'BEGIN { exit !(gap >= 0.5) }'
check "  no more lines than seconds the crowd was there" \
    awk -v n="$lines" -v s="$(field crowd_seconds "$line")" 'BEGIN { exit !(n <= s + 1) }'
check "  with the system's text" grep -qxF \
    "[tarvic dev] Failed to accept connection: Too many open files" "$DEV_ERR"
status_ok() { [[ $(curl -s -o /dev/null -w '%{http_code}' "http://127.0.0.1:$PORT/api/status") == 200 ]]; }
check "once the crowd goes, the server answers again" wait_until 30 status_ok
stop_dev
check "SIGINT stops it" test "$DEV_STATUS" == 0
finish
