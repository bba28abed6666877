#!/usr/bin/env bash
# The dev server against a fixture project: status, overlay script, comments with their change
# notifications, documents, the origin and Host rules, doc-root confinement, body limits, the
# file-event stream, and the stop on SIGINT with a stream open.
source "$(dirname "$0")/dev_lib.sh"

git config --global user.name "Dev Tester"
P="$E2E_ROOT/proj"
make_dev_project "$P" '  docRoots:
    - docs
'
start_dev "$P" || finish

# Start-up: the banner on standard error.
check "banner: project and port" grep -qF "Project  Demo" "$DEV_ERR"
check "banner: script element" \
    grep -qF "<script src=\"http://localhost:$PORT/_tarvic/overlay.js\"></script>" "$DEV_ERR"

req GET /api/status
answer "status" 200 '{"project_name":"Demo","user":"Dev Tester","version":"0.1.0","doc_roots":["docs"]}'
# What the answer is read from, changed between requests: each change shows on the next one.
mkdir -p "$P/artifacts/task"
printf -- '---\nid: DEMO-1\ntype: task\ntitle: First\n---\n' >"$P/artifacts/task/DEMO-1.md"
status_after() {
    local name=$1 body=$2
    shift 2
    "$@" >/dev/null 2>&1 || echo "change failed: $*"
    req GET /api/status
    answer "status after $name" 200 "$body"
}
STATUS_START='{"project_name":"Demo","user":'
status_after "an artifact branch checked out" \
    "$STATUS_START\"Dev Tester\",\"version\":\"0.1.0\",\"doc_roots\":[\"docs\"],\"artifact_id\":\"DEMO-1\",\"artifact_title\":\"First\"}" \
    git -C "$P" checkout -q -b artifact/DEMO-1
status_after "the artifact's title changed" \
    "$STATUS_START\"Dev Tester\",\"version\":\"0.1.0\",\"doc_roots\":[\"docs\"],\"artifact_id\":\"DEMO-1\",\"artifact_title\":\"Second\"}" \
    sed -i 's/First/Second/' "$P/artifacts/task/DEMO-1.md"
status_after "a user name in the repository" \
    "$STATUS_START\"Local Name\",\"version\":\"0.1.0\",\"doc_roots\":[\"docs\"],\"artifact_id\":\"DEMO-1\",\"artifact_title\":\"Second\"}" \
    git -C "$P" config user.name "Local Name"
status_after "back on main" \
    "$STATUS_START\"Local Name\",\"version\":\"0.1.0\",\"doc_roots\":[\"docs\"]}" \
    git -C "$P" checkout -q main
git -C "$P" config --unset user.name
rm -r "$P/artifacts"
req GET /_tarvic/overlay.js -H 'Accept: text/html'
check "overlay: the committed bundle" cmp -s "$E2E_ROOT/body" "$WIDGET_BUNDLE"
check "overlay: script type" test "$(header_of Content-Type)" == "application/javascript"
req GET /nothing
answer "unknown path" 404 ""
req DELETE /api/status
answer "wrong method" 405 ""
req PATCH /api/files
answer "unknown method" 405 ""
# A method no route knows is answered as PATCH is, head and all (a loopback origin's headers too).
for path in /api/files /nothing; do
    req PATCH "$path" -H 'Origin: http://localhost:5173'
    patched="$CODE $HEADERS $BODY"
    for method in TRACE CONNECT PROPFIND FOO GETX M-SEARCH; do
        req "$method" "$path" -H 'Origin: http://localhost:5173'
        check "$method $path: answered as PATCH is" test "$CODE $HEADERS $BODY" == "$patched"
    done
done

# Comments, with their notifications seen by a subscriber of the daemon.
start_daemon
"$PEER" subscribe p1 >"$E2E_ROOT/changes.out" &
wait_until 30 log_has 1 "SubscribeChanges START" || echo "no subscriber"
ID='comment-[0-9]{13}-'
send_json POST /api/comments '{"body":"Looks off","pageUrl":"/guide","anchor":{"pageUrl":"/guide","selector":"#a"}}'
answer_like "create: default type, git user, page url as artifact" 201 \
    "^\{\"id\":\"(${ID}Dev Tester)\",\"artifactId\":\"/guide\",\"author\":\"Dev Tester\",\"timestamp\":\"[^\"]+\",\"state\":\"open\",\"commentType\":\"rendered-page\",\"text\":\"Looks off\",\"domAnchor\":\{\"pageUrl\":\"/guide\",\"selector\":\"#a\",\"contentSnapshot\":\"\",\"tagName\":\"\"\},\"pageUrl\":\"/guide\",\"origin\":\"user\",\"replies\":\{\}\}$"
C1=${BASH_REMATCH[1]}
C1_URL=${C1// /%20}
send_json POST /api/comments '{"body":"","author":"","commentType":"code-line"}'
answer_like "create: empty author, no page, no artifact" 201 "^\{\"id\":\"(${ID})\",\"artifactId\":\"\",\"author\":\"\","
C2=${BASH_REMATCH[1]}
send_json POST /api/comments '["/p", "TRV-1", "array form", "ann", "rendered-element", null]'
answer_like "create: the array form" 201 '"artifactId":"TRV-1","author":"ann",.*"commentType":"rendered-element","text":"array form"'
send_json POST /api/comments '{"body":"x","commentType":"sticky"}'
answer "create: unknown type" 400 '{"error":"Unknown comment type: sticky"}'
send_json POST /api/comments '{"body":"x","commentType":"rendered-element"}'
answer "create: rendered without page" 400 \
    '{"error":"page_url is required for rendered-page and rendered-element comment types"}'
send_json POST /api/comments '{"pageUrl":"/p"}'
answer_like "create: missing body" 422 '^Failed to deserialize the JSON body into the target type: missing field `body`'
send_json POST /api/comments '{"body":"x","anchor":{"pageUrl":"/p"}}'
answer_like "create: anchor without selector" 422 'missing field `selector`'
send_json POST /api/comments '{"body":'
answer_like "create: not JSON" 400 '^Failed to parse the request body as JSON'
req POST /api/comments -H 'Content-Type: text/plain' --data-binary '{"body":"x"}'
answer "create: not a JSON content type" 415 'Expected request with `Content-Type: application/json`'

# Two comments by one author in the same moment are both kept.
racers=()
for i in 1 2 3 4; do
    curl -s -o /dev/null -H 'Content-Type: application/json' \
        --data-binary '{"body":"race","author":"racer","pageUrl":"/race"}' \
        "http://127.0.0.1:$PORT/api/comments" &
    racers+=($!)
done
wait "${racers[@]}"
req GET '/api/comments?page_url=/race'
check "same-moment comments all stored" test "$(grep -o '"author":"racer"' <<<"$BODY" | wc -l)" == 4

req GET '/api/comments?page_url=/guide&artifact_id=TRV-1'
answer_like "list by page (artifact ignored)" 200 "^\[\{\"id\":\"$C1\".*\}\]$"
req GET '/api/comments?artifact_id=TRV-1'
answer_like "list by artifact" 200 '^\[\{.*"text":"array form".*\}\]$'
req GET '/api/comments'
answer "list: neither key" 400 '{"error":"Either `page_url` or `artifact_id` query parameter is required"}'
req GET '/api/comments?page_url=a&page_url=b'
answer_like "list: repeated key" 400 '^Failed to deserialize query string'

send_json POST "/api/comments/$C1_URL/reply" '{"body":"Fixed","author":"bob"}'
answer_like "reply" 201 '^\{"id":"reply-[0-9]{13}-bob","author":"bob","timestamp":"[^"]+","text":"Fixed","origin":"user"\}$'
send_json POST "/api/comments/comment-0-nobody/reply" '{"body":"?"}'
answer "reply: no such comment" 404 '{"error":"Comment not found: comment-0-nobody"}'
req POST "/api/comments/$C1_URL/resolve" --data ""
answer "resolve" 200 '{"ok":true}'
req POST "/api/comments/$C1_URL/resolve" --data ""
answer "resolve again" 200 '{"ok":true}'
req DELETE "/api/comments/$C1_URL"
answer "delete" 200 '{"ok":true}'
req DELETE "/api/comments/$C1_URL"
answer "delete again" 404 "{\"error\":\"Comment not found: $C1\"}"
# Created (7 of them), reply, resolve twice, delete: eleven notifications. Each is sent on a task
# of its own, so the thread's five may arrive in any order.
change_count() { [[ $(grep -c '"type":"ChangeEvent"' "$E2E_ROOT/changes.out") == "$1" ]]; }
check "notifications: every change published" wait_until 30 change_count 11
check "notifications: the thread's" test "$(grep -o "\"entityType\":\"[a-z]*\",\"action\":\"[a-z]*\",\"entityId\":\"$C1\"" "$E2E_ROOT/changes.out" | cut -d'"' -f4,8 | LC_ALL=C sort | tr '\n' ' ')" == \
    'comment"created comment"deleted comment"resolved comment"resolved reply"created '

# Documents.
req GET '/api/files?path=docs/guide.md&start=2&end=3'
answer "read" 200 "{\"content\":\"b\\nc\",\"filePath\":\"$P/docs/guide.md\"}"
# Lines that end with CR LF are read without their CR, alone or among others; a CR elsewhere stays.
printf 'a\r\nb\nc\r\nd\re\r\n' >"$P/docs/crlf.md"
for range in "1 1:a" "2 2:b" "1 2:a\\nb" "2 4:b\\nc\\nd\\re"; do
    lines=${range%:*}
    req GET "/api/files?path=docs/crlf.md&start=${lines% *}&end=${lines#* }"
    answer "read: CR LF lines $lines" 200 "{\"content\":\"${range#*:}\",\"filePath\":\"$P/docs/crlf.md\"}"
done
rm "$P/docs/crlf.md"
req GET '/api/files?path=docs/../docs/guide.md&start=%2B1&end=1'
answer "read: dotted path kept, plus sign" 200 "{\"content\":\"a\",\"filePath\":\"$P/docs/../docs/guide.md\"}"
req GET '/api/files?path=docs/guide.md&start=1&end=4'
answer "read: past the end" 400 '{"error":"Invalid line range 1-4 (file has 3 lines)"}'
req GET '/api/files?path=docs/guide.md&start=0&end=1'
answer "read: line 0" 400 '{"error":"Invalid line range 0-1 (file has 3 lines)"}'
req GET '/api/files?path=docs/guide.md&start=1'
answer_like "read: missing key" 400 '^Failed to deserialize query string: missing field `end`'
req GET '/api/files?path=docs/guide.md&start=x&end=1'
answer_like "read: not a number" 400 '^Failed to deserialize query string'
req GET '/api/files?path=docs/none.md&start=1&end=1'
answer_like "read: missing file" 404 '^\{"error":"File not found: No such file or directory"\}$'
req GET '/api/files?path=docs&start=1&end=1'
answer_like "read: a directory" 404 '^\{"error":"File not found: '
req GET '/api/files?path=project.yaml&start=1&end=1'
answer "read: outside the roots" 403 '{"error":"Path is outside the allowed doc roots"}'
req GET '/api/files?path=docs/a%00b&start=1&end=1'
answer "read: NUL in the path" 403 '{"error":"Invalid path"}'

send_json PUT /api/files '{"path":"./docs/guide.md","start":2,"end":2,"content":"x\ny"}'
answer "write" 200 '{"success":true,"linesWritten":2}'
check "write: the file" test "$(cat "$P/docs/guide.md")" == $'a\nx\ny\nc'
check "write: final line feed kept" test "$(tail -c1 "$P/docs/guide.md" | od -An -c | tr -d ' ')" == '\n'
send_json PUT /api/files '["docs/guide.md", 2, 3, ""]'
answer "write: array form, empty content" 200 '{"success":true,"linesWritten":0}'
check "write: lines removed" test "$(cat "$P/docs/guide.md")" == $'a\nc'
send_json PUT /api/files '{"path":"docs/guide.md","start":1,"end":9,"content":"z"}'
answer "write: bad range" 400 '{"error":"Invalid line range 1-9 (file has 2 lines)"}'
send_json PUT /api/files '{"path":"docs/guide.md","start":-1,"end":1,"content":"z"}'
answer_like "write: negative line" 422 '^Failed to deserialize the JSON body into the target type'
check "write: refused writes change nothing" test "$(cat "$P/docs/guide.md")" == $'a\nc'
check "write: no temporary file left" test -z "$(find "$P/docs" -name '.*tmp*')"
# A writer of the command line holding the file's lock beyond the wait: the write is refused and
# the file left as it is.
(exec 9<"$P/docs/guide.md" && flock -x 9 && touch "$E2E_ROOT/guide.held" && exec sleep 60) \
    </dev/null >/dev/null 2>&1 &
holder=$!
check "lock held: taken" wait_until 10 test -e "$E2E_ROOT/guide.held"
send_json PUT /api/files '{"path":"docs/guide.md","start":1,"end":1,"content":"late"}' --max-time 20
answer "lock held: write refused" 500 "{\"error\":\"Failed to write file: Another tarvic command is writing $P/docs/guide.md; try again.\"}"
kill "$holder"
check "lock held: the file is untouched" test "$(cat "$P/docs/guide.md")" == $'a\nc'

# A link in a doc root that leads to the home directory reads and writes nothing there.
printf 'secret\n' >"$HOME/secret.txt"
ln -s "$HOME" "$P/docs/home"
req GET '/api/files?path=docs/home/secret.txt&start=1&end=1'
answer "link out: read refused" 403 '{"error":"Path is outside the allowed doc roots"}'
send_json PUT /api/files '{"path":"docs/home/secret.txt","start":1,"end":1,"content":"owned"}'
answer "link out: write refused" 403 '{"error":"Path is outside the allowed doc roots"}'
check "link out: the file is untouched" test "$(cat "$HOME/secret.txt")" == secret

# One byte over each body limit.
big_json() { printf '{"commentType":"code-file","body":"'; head -c "$(($1 - 37))" /dev/zero | tr '\0' x; printf '"}'; }
big_json 2097152 >"$E2E_ROOT/limit.json"
big_json 2097153 >"$E2E_ROOT/over.json"
req POST /api/comments -H 'Content-Type: application/json' --data-binary @"$E2E_ROOT/limit.json"
answer_like "limit: 2 MiB comment accepted" 201 '^\{"id"'
for route in "POST /api/comments" "POST /api/comments/$C2/reply" "PUT /api/files"; do
    req ${route% *} "${route#* }" -H 'Content-Type: application/json' --data-binary @"$E2E_ROOT/over.json"
    answer_like "limit: one byte over 2 MiB on ${route% *} ${route#* }" 413 '^Failed to buffer the request body'
done
head -c 67108865 /dev/zero >"$E2E_ROOT/over.bin"
req POST /api/images/replace -F "file=@$E2E_ROOT/over.bin"
answer "limit: one byte over 64 MiB on the image route" 400 \
    '{"error":"Failed to read multipart field: Error parsing `multipart/form-data` request"}'

# Origins and hosts: a state-changing request from another origin is refused, a loopback origin
# gets the cross-origin headers, requests without one are served.
for origin in "http://localhost:5173" "http://127.0.0.1:3000" "http://[::1]:8080"; do
    send_json POST /api/comments '{"body":"o","pageUrl":"/o"}' -H "Origin: $origin"
    check "origin $origin: served with its headers" test "$CODE:$(header_of Access-Control-Allow-Origin)" == "201:$origin"
done
for origin in "http://localhost.evil.example" "null" "https://localhost:5173" "http://evil.example"; do
    send_json POST /api/comments '{"body":"o","pageUrl":"/o"}' -H "Origin: $origin"
    answer "origin $origin: refused" 403 '{"error":"Origin not allowed"}'
    req GET /api/status -H "Origin: $origin"
    check "origin $origin: a read is served without the headers" test "$CODE:$(header_of Access-Control-Allow-Origin)" == "200:"
done
send_json POST /api/comments '{"body":"o","pageUrl":"/o"}'
check "no origin: served" test "$CODE" == 201
req OPTIONS /api/comments -H 'Origin: http://localhost:5173' -H 'Access-Control-Request-Method: POST'
check "preflight: methods" test "$CODE:$(header_of Access-Control-Allow-Methods)" == "204:GET,POST,PUT,DELETE,OPTIONS"
check "preflight: headers" test "$(header_of Access-Control-Allow-Headers)" == "content-type"
req GET /api/status -H 'Host: evil.example'
answer "host evil.example: refused" 403 '{"error":"Host not allowed"}'
req GET /api/status -H "Host: evil.example:$PORT" -H 'Origin: http://localhost:5173'
answer "host evil.example with a good origin: refused" 403 '{"error":"Host not allowed"}'
req GET /api/status -H "Host: localhost:$PORT"
check "host localhost: served" test "$CODE" == 200

# The event stream: a write's event reaches every open stream; SIGINT with streams open stops.
stream() { curl -s -N -D "$E2E_ROOT/$1.head" "http://127.0.0.1:$PORT/api/file-events" >"$E2E_ROOT/$1.events"; }
stream s1 &
S1_PID=$!
stream s2 &
S2_PID=$!
streams_open() { grep -qs '^HTTP/1.1 200' "$E2E_ROOT/s1.head" && grep -qs '^HTTP/1.1 200' "$E2E_ROOT/s2.head"; }
check "stream: both open" wait_until 10 streams_open
check "stream: event-stream type" grep -qi '^Content-Type: text/event-stream' "$E2E_ROOT/s1.head"
send_json PUT /api/files '{"path":"docs/guide.md","start":1,"end":1,"content":"A"}'
send_json PUT /api/files '{"path":"./docs/guide.md","start":2,"end":2,"content":"C"}'
events_in() { [[ $(grep -c '^data: ' "$E2E_ROOT/$1.events") == "$2" ]]; }
check "stream: both events arrive" wait_until 10 events_in s2 2
want=$'data: {"kind":"write","path":"docs/guide.md"}\n\ndata: {"kind":"write","path":"./docs/guide.md"}\n\n'
check "stream: in order, as the request named the path" test "$(cat "$E2E_ROOT/s1.events"; echo x)" == "${want}x"
check "stream: the second stream the same" cmp -s "$E2E_ROOT/s1.events" "$E2E_ROOT/s2.events"

# The streams end when the server stops, not when their 15 s keep-alive would let them go: the
# bound stays well below that, and the process's own exit (slow in the sanitizer builds on a busy
# machine) is waited for apart.
kill -INT "$DEV_PID"
streams_ended() { process_gone "$S1_PID" && process_gone "$S2_PID"; }
check "SIGINT: the open streams end at once" wait_until 10 streams_ended
check "SIGINT: stops with streams open" wait_until 60 process_gone "$DEV_PID"
wait "$DEV_PID"
check "SIGINT: status 0" test $? == 0
check "SIGINT: the stop line" test "$(tail -c 31 "$DEV_ERR"; echo x)" == $'\n\n  Tarvic dev server stopped.\nx'

# A port in use: the banner, then the bind failure.
start_dev "$P" || finish
run --project "$P" dev --port "$PORT"
check "busy port: status 1" test "$STATUS" == 1
check "busy port: banner first" grep -qF "Port     $PORT" <<<"$ERR"
check "busy port: the error" test "$(tail -n1 <<<"${ERR%$'\n'}")" == \
    "Error: Parse error: Failed to bind to port $PORT: Address already in use"
stop_dev

# The program without its HTTP module beside it (a hard link elsewhere, or a copy): the reason
# the module could not be loaded, before any banner, and nothing served.
mkdir -p "$E2E_ROOT/lone"
ln "$TARVIC" "$E2E_ROOT/lone/tarvic" 2>/dev/null || cp "$TARVIC" "$E2E_ROOT/lone/tarvic"
TARVIC="$E2E_ROOT/lone/tarvic" run --project "$P" dev --port "$PORT"
check "no module: status 1" test "$STATUS" == 1
check "no module: the error alone" test "$ERR" == \
    "Error: Parse error: Failed to start the HTTP server: cannot load $E2E_ROOT/lone/tarvic-http.so: $E2E_ROOT/lone/tarvic-http.so: cannot open shared object file: No such file or directory
"
finish
