#!/usr/bin/env bash
# The dev server always answers and always stops: special files under a doc root, a restart on the
# port it just served, more event streams than it serves, ids holding "/", bodies without a length,
# forms without a boundary, a stop while requests of every kind are under way, and a missing
# project named as the MCP server names it.
source "$(dirname "$0")/dev_lib.sh"
export LC_ALL=C.UTF-8

git config --global user.name "Dev Tester"
# The server and the test hold over a thousand connections at once.
ulimit -n 4096 2>/dev/null || ulimit -n "$(ulimit -Hn)"
P="$E2E_ROOT/proj"
make_dev_project "$P" '  docRoots:
    - docs
'

# start_dev_on PORT: the server on that port; fails when it did not start.
start_dev_on() {
    PORT=$1
    (cd "$P" && exec "$TARVIC" --project "$P" dev --port "$PORT") </dev/null >"$DEV_OUT" 2>"$DEV_ERR" &
    DEV_PID=$!
    wait_until 20 dev_ready_or_gone
    kill -0 "$DEV_PID" 2>/dev/null
}

# Special files are never opened: a FIFO nobody writes, a socket, a device.
mkfifo "$P/docs/fifo.md"
python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' "$P/docs/socket.md"
specials=(fifo.md socket.md)
if [[ $(id -u) == 0 ]] && mknod "$P/docs/null.md" c 1 3 2>/dev/null; then
    specials+=(null.md)
else
    echo "skip the device: making one needs root"
fi
start_dev "$P" || finish
for name in "${specials[@]}"; do
    req GET "/api/files?path=docs/$name&start=1&end=1" --max-time 1
    answer "read $name: not found at once" 404 '{"error":"File not found: not a regular file"}'
    send_json PUT /api/files "{\"path\":\"docs/$name\",\"start\":1,\"end\":1,\"content\":\"x\"}" --max-time 1
    answer "write $name: not found at once" 404 '{"error":"File not found: not a regular file"}'
done
check "the FIFO was left as it was" test -p "$P/docs/fifo.md"
req GET '/api/files?path=docs&start=1&end=1'
answer "a directory is still read as one" 404 '{"error":"File not found: Is a directory"}'

# Ids are one decoded segment: an author "a/b" gives an id holding "/".
send_json POST /api/comments '{"body":"slash","author":"a/b","pageUrl":"/s"}'
answer_like "create by a/b" 201 '^\{"id":"(comment-[0-9]{13}-a/b)"'
SLASHED=${BASH_REMATCH[1]}
ENCODED=${SLASHED//\//%2F}
send_json POST "/api/comments/$ENCODED/reply" '{"body":"re","author":"c"}'
answer_like "reply through %2F" 201 '^\{"id":"reply-[0-9]{13}-c",'
# A POST with neither Content-Length nor Transfer-Encoding has an empty body.
req POST "/api/comments/$ENCODED/resolve" --max-time 10
answer "resolve through %2F, with no body at all" 200 '{"ok":true}'
req DELETE "/api/comments/$ENCODED"
answer "delete through %2F" 200 '{"ok":true}'
req DELETE "/api/comments/$ENCODED"
answer "gone" 404 "{\"error\":\"Comment not found: $SLASHED\"}"
req DELETE "/api/comments/a/b"
answer "a raw slash is two segments" 404 ''

# A form without a boundary is refused by the form reader, as plain text, whatever parameters
# the type has (a worker never stays on one).
no_boundary=('application/json' 'multipart/form-data' 'multipart/form-data; charset=utf-8'
    'text/plain; boundary=x' 'multipart/form-data; a=1; b=2' 'multipart/form-data;;'
    'multipart/form-data; charset=utf-8; a=1; b=2;; c=3' 'multipart/form-data; boundary=XX; boundary=YY'
    'multipart/form-data; boundary="XX' 'multipart/form-data; boundary=' 'multipart/form-data; boundary=a@b')
for type in "${no_boundary[@]}"; do
    req POST /api/images/replace -H "Content-Type: $type" --data-binary '{}' --max-time 5
    answer "image replace as $type" 400 'Invalid `boundary` for `multipart/form-data` request'
    check "  in plain text" test "$(header_of Content-Type)" == "text/plain; charset=utf-8"
done
req POST /api/images/replace
answer "image replace without a type" 400 'Invalid `boundary` for `multipart/form-data` request'

# More event streams than the server serves: the rest are refused and the API still answers.
read -r ok refused status < <(python3 - "$PORT" <<'PY'
import selectors, socket, sys, time
port = int(sys.argv[1])
def connect():
    return socket.create_connection(("127.0.0.1", port), timeout=60)
streams = []
for _ in range(1100):
    s = connect()
    s.sendall(b"GET /api/file-events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    streams.append(s)
# The first line of every stream's answer, waited for together for at most 60 s.
waiting = selectors.DefaultSelector()
for s in streams:
    s.setblocking(False)
    waiting.register(s, selectors.EVENT_READ)
codes = []
deadline = time.monotonic() + 60
while waiting.get_map() and time.monotonic() < deadline:
    for key, _ in waiting.select(timeout=1):
        try:
            codes.append(key.fileobj.recv(64).split(b"\r\n")[0].decode())
        except OSError:
            codes.append("none")
        waiting.unregister(key.fileobj)
# Beside the streams held open (the burst of refusals is over: a burst that takes every worker
# is answered "Server busy", which dev_crowd_test shows).
status = connect()
status.settimeout(30)
status.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
try:
    line = status.recv(64).split(b"\r\n")[0].decode()
except OSError as e:
    line = "none:" + type(e).__name__
print(codes.count("HTTP/1.1 200 OK"), codes.count("HTTP/1.1 503 Service Unavailable"),
      line.replace(" ", "_"))
PY
)
check "with 1,100 streams held, /api/status is answered" test "$status" == "HTTP/1.1_200_OK"
check "256 streams are served" test "$ok" == 256
check "the others are refused" test "$refused" == 844
req GET /api/status
check "the refused ones free their workers" test "$CODE" == 200

# SIGINT still stops the server.
stop_dev
check "SIGINT stops the server" test "$DEV_STATUS" == 0

# A restart on the port just served, whose connections the server closed (TIME_WAIT).
start_dev "$P" || finish
python3 - "$PORT" <<'PY'
import socket, sys
for _ in range(20):
    s = socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=30)
    s.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
    while s.recv(65536):
        pass
    s.close()
PY
stop_dev
check "restart on the same port at once" start_dev_on "$PORT"
check "  without a bind failure" bash -c "! grep -q 'Failed to bind' '$DEV_ERR'"
stop_dev

# SIGINT stops the server within a few seconds while requests of every kind are under way: a
# head arriving, a body arriving, an answer the client does not read, an event stream, and a
# form's type with parameters around its boundary.
start_dev "$P" || finish
python3 - "$PORT" "$E2E_ROOT/held" <<'PY' &
import socket, sys, time
port, ready = int(sys.argv[1]), sys.argv[2]
def connect():
    return socket.create_connection(("127.0.0.1", port), timeout=30)
held = []
for data in (b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n",
             b"PUT /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
             b"Content-Length: 100\r\n\r\n{",
             b"GET /api/file-events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n",
             b"POST /api/images/replace HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: "
             b"multipart/form-data; charset=utf-8; boundary=XX; a=1\r\nContent-Length: 1\r\n\r\nx"):
    s = connect()
    s.sendall(data)
    held.append(s)
# A client that asks for the overlay again and again and reads nothing of it.
s = connect()
s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
s.sendall(b"GET /_tarvic/overlay.js HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" * 50)
held.append(s)
open(ready, "w").close()
time.sleep(60)
PY
HOLDER=$!
# An answer waits in the server's send queue: its worker is writing.
answer_queued() {
    awk -v port="$(printf ':%04X' "$PORT")" '$4 == "01" && substr($2, length($2) - 4) == port &&
        substr($5, 1, 8) != "00000000" { found = 1 } END { exit !found }' /proc/net/tcp
}
check "requests under way" wait_until 20 test -e "$E2E_ROOT/held"
check "  an answer waits to be read" wait_until 20 answer_queued
kill -INT "$DEV_PID"
check "SIGINT stops the server with requests under way" wait_until 8 process_gone "$DEV_PID"
kill "$HOLDER" 2>/dev/null
wait "$HOLDER" 2>/dev/null
wait "$DEV_PID"
check "  as it stops when idle" test $? == 0

# A missing project: the discovery's text, as the MCP server gives it.
run --project "$E2E_ROOT/nowhere" dev --port "$PORT"
discovery="No Tarvic project found. Could not locate a project in the database or on disk."
expect "dev: a missing project" 1 "" "Error: Parse error: Failed to find project: $discovery"$'\n'
mcp_text=$(printf '%s\n' \
    '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"t","version":"1"}}}' \
    '{"jsonrpc":"2.0","method":"notifications/initialized"}' \
    '{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"artifact_get","arguments":{"id":"X-1"}}}' |
    "$TARVIC" --project "$E2E_ROOT/nowhere" mcp serve 2>/dev/null)
check "mcp: the same text for the same project" grep -qF "$discovery" <<<"$mcp_text"

finish
