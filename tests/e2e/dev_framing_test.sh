#!/usr/bin/env bash
# The dev server reads HTTP/1.1's framing one way only: request heads whose lines could be split
# or read otherwise (white space before a colon, folded lines, line ends other than CR LF, NUL or
# CR in a value), transfer codings it does not decode, chunked bodies that break their syntax and
# lengths beyond the body limits are each answered at once, the connection closed and nothing
# written; chunk extensions and trailer fields are read and dropped. A request line is the method,
# the target and the version with single spaces, or it is refused at once; its method is a token
# (one no route takes is answered 405 naming the path's methods on a route's path and 404 on any
# other, as PATCH is, and a body sent with it refused with the same status). The fields that frame a body (Content-Length,
# Transfer-Encoding) are judged as sent, in every form, on GET, POST and PUT: a body never runs as
# a request of its own. A route that takes no body refuses one before anything is done, and a
# client awaiting "100 Continue" for a body refused by its head alone gets the refusal instead.
source "$(dirname "$0")/dev_lib.sh"

git config --global user.name "Dev Tester"
P="$E2E_ROOT/proj"
make_dev_project "$P" '  docRoots:
    - docs
'
start_dev "$P" || finish
# length TEXT: the bytes TEXT stands for (with its \r and \n escapes), in decimal; hex_length in
# hexadecimal.
length() {
    local bytes
    printf -v bytes '%b' "$1"
    echo "${#bytes}"
}
hex_length() { printf '%x' "$(length "$1")"; }

send_json POST /api/comments '{"body":"keep me","author":"keeper","pageUrl":"/p"}'
answer_like "a comment to keep" 201 '^\{"id":"([^"]+)"'
KEEP=${BASH_REMATCH[1]}

H='Host: 127.0.0.1\r\n'
J='Content-Type: application/json\r\n'
PUT="PUT /api/files HTTP/1.1\r\n$H$J"
W='{"path":"docs/guide.md","start":1,"end":1,"content":"X"}'
W1=${W:0:20} W2=${W:20}
WL=$(length "$W") WX=$(hex_length "$W")
HIDDEN="DELETE /api/comments/$KEEP HTTP/1.1\r\n$H\r\n"
CHUNKED='Transfer-Encoding: chunked\r\n'
BAD=HTTP/1.1_400_Bad_Request
OK=HTTP/1.1_200_OK
LARGE=HTTP/1.1_413_Payload_Too_Large
LF_FAULT='{"error":"Line ending without CR in the request head"}'
SPACED='{"error":"Whitespace before a header'"'"'s colon"}'
CODING='{"error":"Transfer-Encoding must end in chunked"}'
BUFFER='Failed to buffer the request body: length limit exceeded'
UPLOAD='{"error":"Failed to read multipart field: Error parsing `multipart/form-data` request"}'
WRITTEN='{"success":true,"linesWritten":1}'
STATUS_BODY='{"project_name":"Demo","user":"Dev Tester","version":"0.1.0","doc_roots":["docs"]}'
FORM='Content-Type: multipart/form-data; boundary=x\r\n'
POSTED='{"body":"framed","pageUrl":"/framing"}'
PL=$(length "$POSTED") PX=$(hex_length "$POSTED")
LINE='{"error":"Invalid request line"}'
NOT_ALLOWED=HTTP/1.1_405_Method_Not_Allowed
# A 405 names the methods of its path.
STATUS_405="$NOT_ALLOWED allow=GET,_HEAD,_OPTIONS"
COMMENTS_405="$NOT_ALLOWED allow=GET,_HEAD,_POST,_OPTIONS"
FILES_405="$NOT_ALLOWED allow=GET,_HEAD,_PUT,_OPTIONS"
NOT_FOUND=HTTP/1.1_404_Not_Found
CLOSE='Connection: close\r\n'
framed_comments() {
    curl -s 'http://127.0.0.1:'"$PORT"'/api/comments?page_url=/framing' | grep -o '"text":"framed"' | wc -l
}
# name|request|status line|body|docs/guide.md after it ("same": untouched, "X": line 1 written)
cases=(
    "Content-Length after a space, a request in its body|POST /api/comments HTTP/1.1\r\n$H${J}Content-Length : $(length "$HIDDEN")\r\n\r\n$HIDDEN|$BAD|$SPACED|same"
    "Host after a space|GET /api/status HTTP/1.1\r\n${H}Host : evil.example\r\n\r\n|$BAD|$SPACED|same"
    "Transfer-Encoding after a space|${PUT}Transfer-Encoding : chunked\r\n\r\n$WX\r\n$W\r\n0\r\n\r\n|$BAD|$SPACED|same"
    "a tab before the colon|${PUT}Content-Length\t: $WL\r\n\r\n$W|$BAD|$SPACED|same"
    "a folded line|${PUT}Content-Length: $WL\r\nX-Note: a\r\n folded\r\n\r\n$W|$BAD|{\"error\":\"Folded header line\"}|same"
    "a line without a colon|${PUT}Content-Length: $WL\r\nno colon here\r\n\r\n$W|$BAD|{\"error\":\"Header line without a colon\"}|same"
    "bare LF line ends|GET /api/status HTTP/1.1\nHost: 127.0.0.1\n\n|$BAD|$LF_FAULT|same"
    "a bare LF after the request line|GET /api/status HTTP/1.1\n${H}\r\n|$BAD|$LF_FAULT|same"
    "a bare LF after a field|GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\n\r\n|$BAD|$LF_FAULT|same"
    "a bare LF after Connection: close|GET /api/status HTTP/1.1\r\n${H}Connection: close\n\r\n|$BAD|$LF_FAULT|same"
    "a bare LF as the empty line|GET /api/status HTTP/1.1\r\n$H\n|$BAD|$LF_FAULT|same"
    "a bare LF after Content-Length|${PUT}Content-Length: $WL\n\r\n$W|$BAD|$LF_FAULT|same"
    "NUL in a value|${PUT}Content-Length: $WL\r\nX-A: a\x00b\r\n\r\n$W|$BAD|{\"error\":\"NUL in the request head\"}|same"
    "a bare CR in a value|${PUT}Content-Length: $WL\r\nX-A: a\rb\r\n\r\n$W|$BAD|{\"error\":\"CR without LF in the request head\"}|same"
    "chunk data followed by garbage|$PUT$CHUNKED\r\n$WX\r\n${W}ZZZZ\r\n0\r\n\r\n|$BAD||same"
    "a chunk size that is no number|$PUT$CHUNKED\r\nzz\r\n$W\r\n0\r\n\r\n|$BAD||same"
    "a chunk size after white space|$PUT$CHUNKED\r\n $WX\r\n$W\r\n0\r\n\r\n|$BAD||same"
    "a chunk size with 0x|$PUT$CHUNKED\r\n0x$WX\r\n$W\r\n0\r\n\r\n|$BAD||same"
    "a chunk size shorter than its data|$PUT$CHUNKED\r\n$(hex_length "$W1")\r\n$W\r\n0\r\n\r\n|$BAD||same"
    "a trailer line that is no field|$PUT$CHUNKED\r\n$WX\r\n$W\r\n0\r\nno colon\r\n\r\n|$BAD||same"
    "chunked|$PUT$CHUNKED\r\n$WX\r\n$W\r\n0\r\n\r\n|$OK|$WRITTEN|X"
    "chunk extensions|$PUT$CHUNKED\r\n$(hex_length "$W1");x=y\r\n$W1\r\n$(hex_length "$W2") ; name=\"q v\"\r\n$W2\r\n0;end\r\n\r\n|$OK|$WRITTEN|X"
    "a trailer|$PUT$CHUNKED\r\n$WX\r\n$W\r\n0\r\nX-Checksum: 1\r\nX-More: two words\r\n\r\n|$OK|$WRITTEN|X"
    "Transfer-Encoding: identity|${PUT}Transfer-Encoding: identity\r\n\r\n$W|$BAD|$CODING|same"
    "Transfer-Encoding: chunked, gzip|${PUT}Transfer-Encoding: chunked, gzip\r\n\r\n$WX\r\n$W\r\n0\r\n\r\n|$BAD|$CODING|same"
    "Transfer-Encoding: gzip, chunked|${PUT}Transfer-Encoding: gzip, chunked\r\n\r\n$WX\r\n$W\r\n0\r\n\r\n|HTTP/1.1_501_Not_Implemented|{\"error\":\"Unsupported transfer coding\"}|same"
    "a Content-Length too long to read|${PUT}Content-Length: 99999999999999999999999\r\n\r\n$W|$LARGE|$BUFFER|same"
    "a Content-Length above the JSON limit|${PUT}Content-Length: 2097153\r\n\r\n$W|$LARGE|$BUFFER|same"
    "the same on a comment|POST /api/comments HTTP/1.1\r\n$H${J}Content-Length: 2097153\r\n\r\n{}|$LARGE|$BUFFER|same"
    "the same awaiting 100 Continue, no body sent|${PUT}Expect: 100-continue\r\nContent-Length: 2097153\r\n\r\n|$LARGE|$BUFFER|same"
    "a Content-Length above every limit on a GET|GET /api/status HTTP/1.1\r\n${H}Content-Length: 67108865\r\n\r\n|$LARGE|$BUFFER|same"
    "an image above its limit|POST /api/images/replace HTTP/1.1\r\n$H${FORM}Content-Length: 67108865\r\n\r\n--x\r\n|$BAD|$UPLOAD|same"
    "a chunk beyond the image limit|POST /api/images/replace HTTP/1.1\r\n$H$FORM$CHUNKED\r\n4000001\r\n--x\r\n|$BAD|$UPLOAD|same"
    "an image of a length too long to read|POST /api/images/replace HTTP/1.1\r\n$H${FORM}Content-Length: 99999999999999999999999\r\n\r\n--x\r\n|$BAD|$UPLOAD|same"
    "a length within the limit|${PUT}Content-Length: $WL\r\nConnection: close\r\n\r\n$W|$OK|$WRITTEN|X"
    "a tab after the version|POST /api/comments HTTP/1.0\t\r\n$H$J$CHUNKED\r\n$PX\r\n$POSTED\r\n0\r\n\r\n|$BAD|$LINE|same"
    "a space after the version|POST /api/comments HTTP/1.1 \r\n$H${J}Content-Length: $PL\r\n\r\n$POSTED|$BAD|$LINE|same"
    "two spaces after the version|POST /api/comments HTTP/1.1  \r\n$H${J}Content-Length: $PL\r\n\r\n$POSTED|$BAD|$LINE|same"
    "two spaces before the target|PUT  /api/files HTTP/1.1\r\n$H${J}Content-Length: $WL\r\n\r\n$W|$BAD|$LINE|same"
    "two spaces before the version|PUT /api/files  HTTP/1.1\r\n$H${J}Content-Length: $WL\r\n\r\n$W|$BAD|$LINE|same"
    "a tab before the target|GET\t/api/status HTTP/1.1\r\n$H\r\n|$BAD|$LINE|same"
    "a tab in the target|GET /api/status\t HTTP/1.1\r\n$H\r\n|$BAD|$LINE|same"
    "a space before the method| GET /api/status HTTP/1.1\r\n$H\r\n|$BAD|$LINE|same"
    "no version|GET /api/status\r\n$H\r\n|$BAD|$LINE|same"
    "HTTP/1.2|GET /api/status HTTP/1.2\r\n$H\r\n|$BAD|$LINE|same"
    "an empty line before the request line|\r\nGET /api/status HTTP/1.1\r\n$H\r\n|$BAD|$LINE|same"
    "PATCH on a known path|PATCH /api/status HTTP/1.1\r\n$H$CLOSE\r\n|$STATUS_405||same"
    "PATCH on an unknown path|PATCH /nope HTTP/1.1\r\n$H$CLOSE\r\n|$NOT_FOUND||same"
    "PROPFIND on a known path|PROPFIND /api/status HTTP/1.1\r\n$H$CLOSE\r\n|$STATUS_405||same"
    "PROPFIND on an unknown path|PROPFIND /nope HTTP/1.1\r\n$H$CLOSE\r\n|$NOT_FOUND||same"
    "FOO on a known path|FOO /api/comments HTTP/1.1\r\n$H$CLOSE\r\n|$COMMENTS_405||same"
    "FOO on an unknown path|FOO /nope HTTP/1.1\r\n$H$CLOSE\r\n|$NOT_FOUND||same"
    "GETX on a known path|GETX /api/status HTTP/1.1\r\n$H$CLOSE\r\n|$STATUS_405||same"
    "GETX on an unknown path|GETX /nope HTTP/1.1\r\n$H$CLOSE\r\n|$NOT_FOUND||same"
    "M-SEARCH on a known path|M-SEARCH /api/files HTTP/1.1\r\n$H$CLOSE\r\n|$FILES_405||same"
    "GET on a comment|GET /api/comments/$KEEP HTTP/1.1\r\n$H$CLOSE\r\n|$NOT_ALLOWED allow=DELETE,_OPTIONS||same"
    "PUT on a comment's reply|PUT /api/comments/$KEEP/reply HTTP/1.1\r\n$H$CLOSE\r\n|$NOT_ALLOWED allow=POST,_OPTIONS||same"
    "GET on the image replacement|GET /api/images/replace HTTP/1.1\r\n$H$CLOSE\r\n|$NOT_ALLOWED allow=POST,_OPTIONS||same"
    "M-SEARCH on an unknown path|M-SEARCH * HTTP/1.1\r\n$H$CLOSE\r\n|$NOT_FOUND||same"
    "get in lower case|get /api/status HTTP/1.1\r\n$H$CLOSE\r\n|$STATUS_405||same"
    "a method of token characters|!#\$%&'*+-.^_\`~09azAZ /api/status HTTP/1.0\r\n$H\r\n|$STATUS_405||same"
    "an unknown method with a body to write|FOO /api/files HTTP/1.1\r\n$H${J}Content-Length: $WL\r\n\r\n$W|$FILES_405||same"
    "an unknown method with a request in its body|PROPFIND /api/comments HTTP/1.1\r\n${H}Content-Length: $(length "$HIDDEN")\r\n\r\n$HIDDEN|$COMMENTS_405||same"
    "an unknown method with a chunked body|FOO /api/files HTTP/1.1\r\n$H$J$CHUNKED\r\n$WX\r\n$W\r\n0\r\n\r\n|$FILES_405||same"
    "an unknown method with a body on an unknown path|FOO /nope HTTP/1.1\r\n${H}Content-Length: $(length "$HIDDEN")\r\n\r\n$HIDDEN|$NOT_FOUND||same"
    "an unknown method awaiting 100 Continue|FOO /api/files HTTP/1.1\r\n$H${J}Expect: 100-continue\r\nContent-Length: $WL\r\n\r\n|$FILES_405||same"
    "an unknown method from another origin|FOO /api/files HTTP/1.1\r\n${H}Origin: http://evil.example\r\n$CLOSE\r\n|HTTP/1.1_403_Forbidden|{\"error\":\"Origin not allowed\"}|same"
    "an unknown method without Host|FOO /api/status HTTP/1.1\r\n$CLOSE\r\n|$BAD|{\"error\":\"Missing Host header\"}|same"
    "an unknown method in an HTTP/1.0 request|FOO /nope HTTP/1.0\r\n$H\r\n|$NOT_FOUND||same"
    "a method with a colon|M:SEARCH /api/status HTTP/1.1\r\n$H\r\n|$BAD|$LINE|same"
    "a method with a parenthesis|PROP(FIND /api/status HTTP/1.1\r\n$H\r\n|$BAD|$LINE|same"
    "a method with a byte above ASCII|G\xc3\x89T /api/status HTTP/1.1\r\n$H\r\n|$BAD|$LINE|same"
    "a method with a DEL|GET\x7f /api/status HTTP/1.1\r\n$H\r\n|$BAD|$LINE|same"
)
# One client for every case (a program started per case would take most of the test's time).
coproc RAW { "${CROWD[@]}" raw_lines "$PORT"; }
# exchange NAME REQUEST STATUS BODY AFTER: REQUEST sent on a connection of its own is answered
# once, at once, with STATUS and BODY (a regular expression when it starts with "~"), and the
# connection closed; docs/guide.md, reset first, is then "same" or "X" (its line 1 written).
exchange() {
    local name=$1 request=$2 status=$3 body=$4 after=$5 line="" expected
    printf 'a\nb\nc\n' >"$P/docs/guide.md"
    printf '%s\n' "$request" >&"${RAW[1]}"
    read -r -t 60 line <&"${RAW[0]}"
    local got=${line% seconds=*} want="status=$status answers=1 closed=yes body=${body#\~}"
    if [[ $body == "~"* && $got =~ ^status=$status\ answers=1\ closed=yes\ body=${body#\~}$ ]]; then
        got=$want
    fi
    if [[ $got != "$want" ]]; then
        printf 'FAIL %s\n  got:  %s\n  want: %s\n' "$name" "$line" "$want"
        E2E_FAILED=1
    else
        printf 'ok   %s\n' "$name"
    fi
    # At once: well before the 5 s read time-out and the 10 s head deadline.
    check "  answered and closed at once" at_most 2 "$(field seconds "$line")"
    [[ $after == same ]] && expected=$'a\nb\nc\n' || expected=$'X\nb\nc\n'
    check "  docs/guide.md: $after" test "$(cat "$P/docs/guide.md"; echo .)" == "$expected."
}
for case in "${cases[@]}"; do
    IFS='|' read -r name request status body after <<<"$case"
    exchange "$name" "$request" "$status" "$body" "$after"
done
check "no comment made by a refused request line" test "$(framed_comments)" == 0

# The fields that frame a body, in each form, on GET, POST and PUT. The body sent is the route's
# own ("payload", as it is or chunked), which a server that read the length otherwise than as
# sent would take, or a request of its own ("hidden", after a refused length), which one that
# took the length for 0 would run next. A form served on a route is answered as that route
# answers; a refused one once and at once, with nothing written and no comment made. GET takes
# no body at all, so a form it would serve is refused there as holding one.
INVALID='400 {"error":"Invalid Content-Length"}'
CONFLICT='400 {"error":"Conflicting Content-Length values"}'
TOGETHER='400 {"error":"Content-Length and Transfer-Encoding together"}'
CODED="400 $CODING"
UNFRAMED_1_0='400 {"error":"Transfer-Encoding in an HTTP/1.0 request"}'
HUGE="413 $BUFFER"
# GET takes no body: one that holds data is refused as one too large.
NO_BODY=$HUGE
# name|HTTP version|fields ({N}: the body's length, {P}: the same percent-encoded)|body|GET|POST|
# PUT, each answer "served" or "STATUS BODY"
forms=(
    "an empty Content-Length|1.1|Content-Length: \r\n|hidden|$INVALID|$INVALID|$INVALID"
    "a Content-Length of spaces|1.1|Content-Length:    \r\n|hidden|$INVALID|$INVALID|$INVALID"
    "a Content-Length of a tab|1.1|Content-Length:\t\r\n|hidden|$INVALID|$INVALID|$INVALID"
    "a length with a sign|1.1|Content-Length: +{N}\r\n|payload|$INVALID|$INVALID|$INVALID"
    "a negative length|1.1|Content-Length: -1\r\n|hidden|$INVALID|$INVALID|$INVALID"
    "a percent-encoded length|1.1|Content-Length: {P}\r\n|payload|$INVALID|$INVALID|$INVALID"
    "a length in leading zeros|1.1|Content-Length: 000{N}\r\n|payload|$NO_BODY|served|served"
    "a length in spaces and tabs|1.1|Content-Length: \t{N} \t\r\n|payload|$NO_BODY|served|served"
    "a list of one length twice|1.1|Content-Length: {N}, {N}\r\n|payload|$INVALID|$INVALID|$INVALID"
    "a list of two lengths|1.1|Content-Length: {N},0\r\n|payload|$INVALID|$INVALID|$INVALID"
    "a huge length|1.1|Content-Length: 99999999999999999999999\r\n|payload|$HUGE|$HUGE|$HUGE"
    "a length after 23 zeros|1.1|Content-Length: 00000000000000000000000{N}\r\n|payload|$NO_BODY|served|served"
    "the same length twice|1.1|Content-Length: {N}\r\nContent-Length: {N}\r\n|payload|$NO_BODY|served|served"
    "two lengths|1.1|Content-Length: {N}\r\nContent-Length: 0\r\n|payload|$CONFLICT|$CONFLICT|$CONFLICT"
    "a length, then an empty one|1.1|Content-Length: {N}\r\nContent-Length: \r\n|payload|$INVALID|$INVALID|$INVALID"
    "chunked|1.1|Transfer-Encoding: chunked\r\n|chunked|$NO_BODY|served|served"
    "chunked twice|1.1|Transfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n|chunked|$CODED|$CODED|$CODED"
    "an empty Transfer-Encoding|1.1|Transfer-Encoding: \r\n|hidden|$CODED|$CODED|$CODED"
    "a length and chunked|1.1|Content-Length: {N}\r\nTransfer-Encoding: chunked\r\n|chunked|$TOGETHER|$TOGETHER|$TOGETHER"
    "chunked and an empty length|1.1|Transfer-Encoding: chunked\r\nContent-Length: \r\n|chunked|$INVALID|$INVALID|$INVALID"
    "chunked in HTTP/1.0|1.0|Transfer-Encoding: chunked\r\n|chunked|$UNFRAMED_1_0|$UNFRAMED_1_0|$UNFRAMED_1_0"
    "a chunk beyond the JSON limit|1.1|Transfer-Encoding: chunked\r\n|large chunk|$NO_BODY|$HUGE|$HUGE"
)
# The requests of each method: the start of the head, the payload, the answer when served and
# what it changes.
declare -A START=([GET]="GET /api/status" [POST]="POST /api/comments" [PUT]="PUT /api/files")
declare -A HEAD=([GET]="$H" [POST]="$H$J" [PUT]="$H$J")
declare -A PAYLOAD=([GET]="$W" [POST]="$POSTED" [PUT]="$W")
declare -A SERVED=([POST]="HTTP/1.1_201_Created ~\\{\"id\":\"comment-[0-9]+-Dev Tester\".*"
    [PUT]="$OK $WRITTEN")
posted=0
for form in "${forms[@]}"; do
    IFS='|' read -r name version fields kind get post put <<<"$form"
    declare -A WANT=([GET]=$get [POST]=$post [PUT]=$put)
    for method in GET POST PUT; do
        payload=${PAYLOAD[$method]}
        case $kind in
            hidden) body=$HIDDEN ;;
            payload) body=$payload ;;
            chunked) body="$(hex_length "$payload")\r\n$payload\r\n0\r\n\r\n" ;;
            "large chunk") body="200001\r\n$payload" ;;
        esac
        want=${WANT[$method]} after=same extra=""
        if [[ $want == served ]]; then
            # Closed by the client's wish, so that the connection closes at once here too.
            extra='Connection: close\r\n'
            [[ $method == PUT ]] && after=X
            [[ $method == POST ]] && ((posted += 1))
            want=${SERVED[$method]}
        else
            code=${want%% *}
            case $code in
                400) want="$BAD ${want#* }" ;;
                413) want="$LARGE ${want#* }" ;;
            esac
        fi
        n=$(length "$body")
        framing=${fields//\{N\}/$n}
        framing=${framing//\{P\}/$(sed 's/./%3&/g' <<<"$n")}
        request="${START[$method]} HTTP/$version\r\n${HEAD[$method]}$extra$framing\r\n$body"
        exchange "$name: $method" "$request" "${want%% *}" "${want#* }" "$after"
        if [[ $method == POST ]]; then
            check "  comments made: $posted" test "$(framed_comments)" == "$posted"
        fi
    done
done

# Routes that take no body (every GET, a comment's resolution and its deletion): a body sent to
# one is refused at once, before anything is done, however it is framed: 413 for data, 400 for a
# first chunk-size line that is no size; an empty body is served. "{id}": a comment made for the
# case, then still open (refused), resolved or gone (served).
# name|fields|body|answer ("served" or "STATUS BODY")
bodies=(
    "a Content-Length body|Content-Length: $(length "$HIDDEN")\r\n|$HIDDEN|413 $BUFFER"
    "a Content-Length body awaiting 100 Continue|Expect: 100-continue\r\nContent-Length: $(length "$HIDDEN")\r\n|$HIDDEN|413 $BUFFER"
    "chunked data|$CHUNKED|$(hex_length "$HIDDEN")\r\n$HIDDEN\r\n0\r\n\r\n|413 $BUFFER"
    "a chunk size of 20 digits|$CHUNKED|ffffffffffffffffffff\r\nab\r\n0\r\n\r\n|413 $BUFFER"
    "a chunk size with a sign|$CHUNKED|+5\r\nhello\r\n0\r\n\r\n|400 "
    "a last chunk on bare line feeds|$CHUNKED|0\n\n|400 "
    "Content-Length: 0|Content-Length: 0\r\n||served"
    "an empty chunked body with a trailer|$CHUNKED|0\r\nX-Checksum: 1\r\n\r\n|served"
)
# request target|the served answer ("status" when only its status line is read: the answer goes
# on)|what a served request does to {id}
bodyless=(
    "GET /api/status|$OK $STATUS_BODY|"
    "GET /api/comments?page_url=/p|$OK ~\\[\\{.*|"
    "GET /api/diff|$OK ~\\{.*|"
    "GET /api/files?path=docs/guide.md&start=1&end=1|$OK ~\\{.*|"
    "GET /_tarvic/overlay.js|$OK status|"
    "GET /api/file-events|$OK status|"
    "POST /api/comments/{id}/resolve|$OK {\"ok\":true}|resolved"
    "DELETE /api/comments/{id}|$OK {\"ok\":true}|gone"
)
# comment_state ID: open, resolved or gone.
comment_state() {
    req GET '/api/comments?page_url=/bodyless'
    local thread
    thread=$(grep -o "\"id\":\"$1\"[^}]*\"state\":\"[a-z]*\"" <<<"$BODY")
    [[ -z $thread ]] && echo gone || echo "${thread##*:}" | tr -d '"'
}
for target in "${bodyless[@]}"; do
    IFS='|' read -r start served effect <<<"$target"
    for case in "${bodies[@]}"; do
        IFS='|' read -r name fields body want <<<"$case"
        id=""
        if [[ $start == *"{id}"* ]]; then
            send_json POST /api/comments '{"body":"bodyless","author":"nobody","pageUrl":"/bodyless"}'
            [[ $BODY =~ ^\{\"id\":\"([^\"]+)\" ]] && id=${BASH_REMATCH[1]}
        fi
        request="${start/\{id\}/$id} HTTP/1.1\r\n$H$fields"
        if [[ $want == served ]]; then
            request+="Connection: close\r\n\r\n$body"
            want=$served expected=${effect:-open}
        else
            request+="\r\n$body"
            [[ ${want%% *} == 413 ]] && want="$LARGE ${want#* }" || want="$BAD ${want#* }"
            expected=open
        fi
        if [[ ${want#* } == status ]]; then
            printf 'status_line %s\n' "$request" >&"${RAW[1]}"
            read -r -t 60 line <&"${RAW[0]}"
            check "$start, $name: ${want%% *}" test "$line" == "status=${want%% *}"
        else
            exchange "$start, $name" "$request" "${want%% *}" "${want#* }" same
        fi
        if [[ -n $id ]]; then
            check "  the comment: $expected" test "$(comment_state "$id")" == "$expected"
        fi
    done
done
exec {RAW[1]}>&-
wait "$RAW_PID"
# The requests that rode in the bodies never ran.
req DELETE "/api/comments/$KEEP"
answer "the hidden request did not run: the comment was still there" 200 '{"ok":true}'

stop_dev
check "SIGINT stops the server" test "$DEV_STATUS" == 0
finish
