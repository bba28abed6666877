#!/usr/bin/env bash
# The dev server under a crowd (tools/http_crowd.py): clients that trickle their request heads hold
# no worker and are cut off after 10 s, as is a body that trickles; a closed event stream frees its
# place at once, a server whose workers are all busy refuses at once, and request heads that frame
# a body ambiguously, or name no host, are refused.
source "$(dirname "$0")/dev_lib.sh"

git config --global user.name "Dev Tester"
# The crowd and the server hold over a thousand connections each.
ulimit -n 4096 2>/dev/null || ulimit -n "$(ulimit -Hn)"
P="$E2E_ROOT/proj"
make_dev_project "$P" '  docRoots:
    - docs
'
start_dev "$P" || finish

# 1,100 connections send their heads one byte a second, half of them after a first request
# answered on the same connection: /api/status is answered beside them, and each of them is cut off
# once its head has taken 10 s.
# Beside them, a request whose body comes a byte a second: its worker is freed after 10 s too.
"${CROWD[@]}" slow_body "$PORT" >"$E2E_ROOT/slow_body.out" &
slow_body=$!
line=$("${CROWD[@]}" trickle "$PORT" 1100)
echo "  trickle: $line"
check "trickling crowd: every status request answered" \
    test "$(field status "$line")" == "HTTP/1.1_200_OK,HTTP/1.1_200_OK,HTTP/1.1_200_OK"
check "  within a second" at_most 1 "$(field fastest "$line")"
check "  every trickling connection cut off" test "$(field still_open "$line")" == 0
check "  by the 10 s deadline (with room)" at_most 16 "$(field last_closed "$line")"
check "  each told 408" test "$(field told_408 "$line")" == 1100
check "  after the first requests of half of them were answered" \
    test "$(field told_200 "$line")" == 550
wait "$slow_body"
read_all line "$E2E_ROOT/slow_body.out"
echo "  slow body: $line"
check "a trickling body is cut off" at_most 16 "$(field ended "$line")"
line=$("${CROWD[@]}" slow "$PORT")
check "a head that takes two seconds is still served" test "$line" == "status=HTTP/1.1_200_OK"

# 256 event streams, closed together: as many open again at once.
line=$("${CROWD[@]}" streams "$PORT" 256)
echo "  streams: $line"
check "256 streams open" test "$(field first "$line")" == 256
check "  the next one refused" test "$(field beside "$line")" == 503
check "  after they close, 256 open again before any keep-alive" test "$(field again "$line")" == 256

# Requests that each hold a worker (a body announced, never sent), more than there are workers:
# the next request is refused at once, and answered again once they go.
line=$("${CROWD[@]}" busy "$PORT" 600)
echo "  busy: $line"
check "every worker busy: refused" test "$(field beside "$line")" == "HTTP/1.1_503_Service_Unavailable"
check "  at once" at_most 1 "$(field seconds "$line")"
check "  with the reason, the connection closed" \
    grep -qF ' closed=yes body={"error":"Server busy"} after=' <<<"$line"
check "  served again once they go" test "$(field after "$line")" == "HTTP/1.1_200_OK"

# Heads that name no host or frame their body two ways: refused, and the connection closed when a
# body was announced (it would otherwise be read as the next request).
H='Host: 127.0.0.1\r\n'
BAD=HTTP/1.1_400_Bad_Request
STATUS_BODY='{"project_name":"Demo","user":"Dev Tester","version":"0.1.0","doc_roots":["docs"]}'
# name|request|status line|closed by the server|body
raw_cases=(
    "no Host|GET /api/status HTTP/1.1\r\nConnection: close\r\n\r\n|$BAD|yes|{\"error\":\"Missing Host header\"}"
    "two Hosts|GET /api/status HTTP/1.1\r\n${H}Host: evil.example\r\nConnection: close\r\n\r\n|$BAD|yes|{\"error\":\"More than one Host header\"}"
    "two Content-Length values|POST /api/comments HTTP/1.1\r\n${H}Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}x|$BAD|yes|{\"error\":\"Conflicting Content-Length values\"}"
    "a list of two lengths|POST /api/comments HTTP/1.1\r\n${H}Content-Length: 2, 3\r\n\r\n{}x|$BAD|yes|{\"error\":\"Invalid Content-Length\"}"
    "a length that is no number|POST /api/comments HTTP/1.1\r\n${H}Content-Length: 2x\r\n\r\n{}|$BAD|yes|{\"error\":\"Invalid Content-Length\"}"
    "Content-Length and chunked|POST /api/comments HTTP/1.1\r\n${H}Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n|$BAD|yes|{\"error\":\"Content-Length and Transfer-Encoding together\"}"
    "the same length twice|GET /api/status HTTP/1.1\r\n${H}Content-Length: 0\r\nContent-Length: 0\r\nConnection: close\r\n\r\n|HTTP/1.1_200_OK|yes|$STATUS_BODY"
    "a request hidden in a refused body|POST /api/comments HTTP/1.1\r\n${H}Origin: http://evil.example\r\nContent-Length: 45\r\n\r\nGET /api/status HTTP/1.1\r\n${H}\r\n|HTTP/1.1_403_Forbidden|yes|{\"error\":\"Origin not allowed\"}"
)
for case in "${raw_cases[@]}"; do
    IFS='|' read -r name request status closed body <<<"$case"
    line=$("${CROWD[@]}" raw "$PORT" "$request")
    want="status=$status answers=1 closed=$closed body=$body"
    if [[ $line != "$want" ]]; then
        printf 'FAIL %s\n  got:  %s\n  want: %s\n' "$name" "$line" "$want"
        E2E_FAILED=1
    else
        printf 'ok   %s\n' "$name"
    fi
done
line=$("${CROWD[@]}" raw "$PORT" "GET /api/status HTTP/1.1\r\n${H}\r\nGET /api/status HTTP/1.1\r\n${H}Connection: close\r\n\r\n")
check "two requests sent together: both answered" test "$(field answers "$line")" == 2
# Methods no route knows keep the connection as PATCH does: the requests after them are read
# where they start.
line=$("${CROWD[@]}" raw "$PORT" "PROPFIND /api/status HTTP/1.1\r\n${H}\r\nFOO /nope HTTP/1.1\r\n${H}\r\nGET /api/status HTTP/1.1\r\n${H}Connection: close\r\n\r\n")
check "unknown methods, then a request, sent together: each answered" \
    test "$(field status "$line") $(field answers "$line") $(field closed "$line")" == "HTTP/1.1_405_Method_Not_Allowed 3 yes"

stop_dev
check "SIGINT stops the server" test "$DEV_STATUS" == 0
finish
