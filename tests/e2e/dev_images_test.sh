#!/usr/bin/env bash
# Image replacement on the dev server: Markdown and raw images, the reference rewritten with a
# fresh query, the upload checks, and every failure step leaving the files as they were with no
# temporary file behind; then a project without doc roots.
source "$(dirname "$0")/dev_lib.sh"

P="$E2E_ROOT/proj"
make_dev_project "$P" '  docRoots:
    - docs
  imageResolver:
    type: vite
    publicDir: docs/public
  imageLimits:
    maxBytes: 4096
    maxWidth: 100
'
mkdir -p "$P/docs/public/img/dir.png/inside" "$P/notes"
printf '# Page\n\n![chart](/img/chart.png "Chart")\n![d](/img/diagram)\n![x](/img/dir.png)\n' >"$P/docs/page.md"
cp "$P/docs/page.md" "$P/notes/page.md"
png 1 1 >"$P/docs/public/img/chart.png"
start_dev "$P" || finish

curl -s -N -D "$E2E_ROOT/s.head" "http://127.0.0.1:$PORT/api/file-events" >"$E2E_ROOT/s.events" &
check "stream open" wait_until 10 grep -qs '^HTTP/1.1 200' "$E2E_ROOT/s.head"

# replace DESCRIPTOR FILE: posts the form, descriptor first.
replace() { req POST /api/images/replace -F "descriptor=$1" -F "file=@$2"; }
md() { printf '{"kind":"markdown","file":"%s","start":%s,"end":%s,"srcAsAuthored":"%s"}' "$@"; }
png 10 10 >"$E2E_ROOT/small.png"
png 10 10 4067 >"$E2E_ROOT/limit.png"    # 29 header bytes: 4096, the limit
png 10 10 4068 >"$E2E_ROOT/over.png"
png 101 5 >"$E2E_ROOT/wide.png"
printf 'not a picture' >"$E2E_ROOT/text.txt"
printf '\n\t<svg xmlns="http://www.w3.org/2000/svg"/>' >"$E2E_ROOT/pic.svg"

no_temporaries() { [[ -z $(find "$P" -name '.*.tmp.*') ]]; }
snapshot() { (cd "$P" && find docs notes -type f | sort | xargs md5sum); }

replace "$(md docs/page.md 3 3 /img/chart.png)" "$E2E_ROOT/small.png"
answer_like "markdown: replaced" 200 \
    "^\{\"success\":true,\"url\":\"/img/chart.png\?v=([0-9]{13})\",\"filePath\":\"$P/docs/public/img/chart.png\",\"replacements\":1\}$"
V1=${BASH_REMATCH[1]}
check "markdown: the picture" cmp -s "$P/docs/public/img/chart.png" "$E2E_ROOT/small.png"
check "markdown: the reference, title kept" \
    test "$(sed -n 3p "$P/docs/page.md")" == "![chart](/img/chart.png?v=$V1 \"Chart\")"
# The second time the reference is found by its path and the query does not pile up.
req POST /api/images/replace -F "file=@$E2E_ROOT/limit.png" -F "descriptor=$(md docs/page.md 3 3 /img/chart.png)"
answer_like "markdown: again, file part first, exactly the byte limit" 200 '"url":"/img/chart.png\?v=([0-9]{13})".*"replacements":1'
check "markdown: one query only" \
    test "$(sed -n 3p "$P/docs/page.md")" == "![chart](/img/chart.png?v=${BASH_REMATCH[1]} \"Chart\")"
replace "$(md docs/page.md 4 4 /img/diagram)" "$E2E_ROOT/pic.svg"
answer_like "no extension: the format's" 200 '"url":"/img/diagram.svg\?v=[0-9]{13}","filePath":"[^"]*/docs/public/img/diagram.svg","replacements":1'
check "no extension: stored under it" cmp -s "$P/docs/public/img/diagram.svg" "$E2E_ROOT/pic.svg"
replace '{"kind":"raw","src":"/img/raw.png"}' "$E2E_ROOT/small.png"
answer_like "raw" 200 "^\{\"success\":true,\"url\":\"/img/raw.png\?v=[0-9]{13}\",\"filePath\":\"$P/docs/public/img/raw.png\",\"replacements\":0\}$"
check "successes leave no temporary file" no_temporaries

# The form's boundary wherever it stands among the type's parameters, in any of the forms HTTP
# writes them.
# form BOUNDARY: a raw replacement of /img/form.png by small.png, as a multipart body.
form() {
    printf -- '--%s\r\nContent-Disposition: form-data; name="descriptor"\r\n\r\n' "$1"
    printf '{"kind":"raw","src":"/img/form.png"}\r\n--%s\r\n' "$1"
    printf 'Content-Disposition: form-data; name="file"; filename="a.png"\r\n\r\n'
    cat "$E2E_ROOT/small.png"
    printf '\r\n--%s--\r\n' "$1"
}
forms=('XX|multipart/form-data; charset=utf-8; boundary=XX'
    'XX|multipart/form-data; boundary=XX; charset=utf-8'
    'XX|Multipart/Form-Data;BOUNDARY=XX'
    'XX|multipart/form-data ;; a=1 ;\tboundary=XX\t;; b="2;3" ;'
    'XX|multipart/form-data; xboundary=YY; boundary=XX'
    'a b:c|multipart/form-data; boundary="a b:c"; charset=utf-8'
    'X"Y|multipart/form-data; boundary="X\"Y"')
for entry in "${forms[@]}"; do
    boundary=${entry%%|*}
    printf -v type '%b' "${entry#*|}"
    rm -f "$P/docs/public/img/form.png"
    form "$boundary" >"$E2E_ROOT/form.bin"
    req POST /api/images/replace -H "Content-Type: $type" --data-binary "@$E2E_ROOT/form.bin" --max-time 5
    if [[ $boundary == *'"'* ]]; then
        # A quote is no character of a boundary.
        answer "form as $type: refused" 400 'Invalid `boundary` for `multipart/form-data` request'
        continue
    fi
    answer_like "form as $type" 200 '^\{"success":true,"url":"/img/form.png\?v=[0-9]{13}"'
    check "  the picture" cmp -s "$P/docs/public/img/form.png" "$E2E_ROOT/small.png"
done
rm -f "$P/docs/public/img/form.png"

# Each refusal, in the order of the steps: nothing changes, nothing is left behind.
before=$(snapshot)
refuse() {
    local name=$1 status=$2 body=$3
    shift 3
    req POST /api/images/replace "$@"
    if [[ $body == ~* ]]; then answer_like "$name" "$status" "${body#\~}"; else answer "$name" "$status" "$body"; fi
    check "$name: nothing changed" test "$(snapshot)" == "$before"
    check "$name: no temporary file" no_temporaries
}
refuse "not a form" 400 '~multipart|boundary|^$' -H 'Content-Type: multipart/form-data' --data-binary x
refuse "no descriptor" 400 '{"error":"Missing `descriptor` multipart field"}' -F "file=@$E2E_ROOT/small.png"
refuse "no file" 400 '{"error":"Missing `file` multipart field"}' -F "descriptor=$(md docs/page.md 3 3 /img/chart.png)"
refuse "descriptor not JSON" 400 '~^\{"error":"Invalid descriptor JSON: ' -F 'descriptor={' -F "file=@$E2E_ROOT/small.png"
refuse "descriptor of no kind" 400 '~^\{"error":"Invalid descriptor JSON: unknown variant `svg`' \
    -F 'descriptor={"kind":"svg"}' -F "file=@$E2E_ROOT/small.png"
refuse "cross-origin" 400 '{"error":"Cross-origin or data URLs cannot be replaced: https://cdn.example/a.png"}' \
    -F 'descriptor={"kind":"raw","src":"https://cdn.example/a.png"}' -F "file=@$E2E_ROOT/small.png"
refuse "parent components" 400 '{"error":"Resolved path is invalid: docs/../x.png"}' \
    -F "descriptor=$(md docs/page.md 3 3 ../x.png)" -F "file=@$E2E_ROOT/small.png"
refuse "not a picture" 415 '{"error":"Upload is not a recognized image format"}' \
    -F "descriptor=$(md docs/page.md 3 3 /img/chart.png)" -F "file=@$E2E_ROOT/text.txt"
refuse "one byte over the limit" 413 '{"error":"Upload too large: 4097 bytes (limit 4096)"}' \
    -F "descriptor=$(md docs/page.md 3 3 /img/chart.png)" -F "file=@$E2E_ROOT/over.png"
refuse "too wide" 413 '{"error":"Image dimensions 101x5 exceed limit 100x8192"}' \
    -F "descriptor=$(md docs/page.md 3 3 /img/chart.png)" -F "file=@$E2E_ROOT/wide.png"
refuse "markdown outside the roots" 403 '{"error":"Path is outside the allowed doc roots"}' \
    -F "descriptor=$(md notes/page.md 3 3 chart.png)" -F "file=@$E2E_ROOT/small.png"
refuse "markdown missing" 404 '{"error":"Failed to read markdown source: No such file or directory"}' \
    -F "descriptor=$(md docs/none.md 1 1 /img/chart.png)" -F "file=@$E2E_ROOT/small.png"
refuse "line 0" 400 '{"error":"Invalid line range 0-1 (file has 5 lines)"}' \
    -F "descriptor=$(md docs/page.md 0 1 /img/chart.png)" -F "file=@$E2E_ROOT/small.png"
refuse "two lines past the end" 400 '{"error":"Invalid line range 1-7 (file has 5 lines)"}' \
    -F "descriptor=$(md docs/page.md 1 7 /img/chart.png)" -F "file=@$E2E_ROOT/small.png"
refuse "reference not in the range" 409 \
    '{"error":"Image bytes ready but no `/img/chart.png` reference found in docs/page.md lines 4-6. Page may have changed since you opened the overlay."}' \
    -F "descriptor=$(md docs/page.md 4 6 /img/chart.png)" -F "file=@$E2E_ROOT/small.png"
refuse "target is a directory" 500 '~^\{"error":"Failed to commit image: ' \
    -F "descriptor=$(md docs/page.md 5 5 /img/dir.png)" -F "file=@$E2E_ROOT/small.png"
printf 'x' >"$P/docs/public/blocker"
before=$(snapshot)
refuse "directory cannot be made" 500 '~^\{"error":"Failed to create directory: ' \
    -F 'descriptor={"kind":"raw","src":"/blocker/a.png"}' -F "file=@$E2E_ROOT/small.png"

want=$'data: {"kind":"upload","path":"docs/public/img/chart.png"}\n\ndata: {"kind":"write","path":"docs/page.md"}\n\n'
want+=$'data: {"kind":"upload","path":"docs/public/img/chart.png"}\n\ndata: {"kind":"write","path":"docs/page.md"}\n\n'
want+=$'data: {"kind":"upload","path":"docs/public/img/diagram.svg"}\n\ndata: {"kind":"write","path":"docs/page.md"}\n\n'
want+=$'data: {"kind":"upload","path":"docs/public/img/raw.png"}\n\n'
for _ in 1 2 3 4 5 6; do want+=$'data: {"kind":"upload","path":"docs/public/img/form.png"}\n\n'; done
every_event() { [[ $(grep -c '^data: ' "$E2E_ROOT/s.events") == 13 ]]; }
check "events: all arrive" wait_until 10 every_event
# Only the events count: on a slow run the stream's keep-alive comments come in between.
check "events: successes only, image before page" \
    test "$(grep '^data: ' "$E2E_ROOT/s.events")" == "$(printf '%s' "$want" | grep '^data: ')"
stop_dev

# Without doc roots the file and image routes refuse, and the diff is empty.
Q="$E2E_ROOT/bare"
make_dev_project "$Q" ''
start_dev "$Q" || finish
NO_ROOTS='{"error":"No doc roots configured. Set overlay.docRoots in project.yaml"}'
req POST /api/images/replace -F 'descriptor={"kind":"raw","src":"/a.png"}' -F "file=@$E2E_ROOT/small.png"
answer "no roots: image" 400 "$NO_ROOTS"
req GET '/api/files?path=docs/guide.md&start=1&end=1'
answer "no roots: read" 400 "$NO_ROOTS"
send_json PUT /api/files '{"path":"docs/guide.md","start":1,"end":1,"content":"z"}'
answer "no roots: write" 400 "$NO_ROOTS"
req GET /api/diff
answer "no roots: diff" 200 '{"files":[],"headSha":null}'
req GET /api/status
answer "no roots: status" 200 '{"project_name":"Demo","user":"","version":"0.1.0","doc_roots":[]}'
stop_dev
finish
