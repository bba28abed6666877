#!/usr/bin/env bash
# The dev server started under the ordinary soft limit of open files (1024, the hard limit
# higher) raises its own: beside 1,100 connections still sending their heads, /api/status is
# answered at once.
source "$(dirname "$0")/dev_lib.sh"

hard=$(ulimit -Hn)
if [[ $hard != unlimited ]] && ((hard < 2048)); then
    missing "a hard limit of open files of 2048 or more (it is $hard)" \
        "the crowd and the server each hold over a thousand connections"
fi
soft_limit() { awk '/^Max open files/ { print $4 }' "/proc/$1/limits"; }
# field NAME LINE: the value of NAME=... in a line of the crowd's name=value pairs.
field() { sed -n "s/.* \?$1=\([^ ]*\).*/\1/p" <<<"$2"; }
# at_most SECONDS VALUE: VALUE (seconds) is a number no larger than SECONDS.
at_most() { [[ -n $2 ]] && awk -v v="$2" -v max="$1" 'BEGIN { exit !(v >= 0 && v <= max) }'; }

git config --global user.name "Dev Tester"
P="$E2E_ROOT/proj"
make_dev_project "$P" '  docRoots:
    - docs
'
ulimit -S -n 1024
start_dev "$P" || finish
ulimit -S -n "$hard"
check "the server runs with the hard limit of open files" test "$(soft_limit "$DEV_PID")" == "$hard"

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
line=$(crowd 1100)
echo "  crowd: $line"
check "beside 1,100 connections sending their heads, /api/status is answered" \
    test "$(field status "$line")" == "HTTP/1.1_200_OK"
check "  within a second ($(field seconds "$line") s)" at_most 1 "$(field seconds "$line")"

stop_dev
check "SIGINT stops the server" test "$DEV_STATUS" == 0
finish
