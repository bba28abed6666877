#!/usr/bin/env bash
# A chunked body is held to its route's limit while it is read: a document write whose body comes
# in 1 MiB chunks, on and on, is answered 413 as soon as its data goes beyond 2 MiB, the connection
# closed and nothing written, and eight at once cost the server no more memory than their limits
# and a little for each connection. A route that takes no body holds none: twelve resolutions at
# once, each with 60 MiB announced or chunked, are answered 413 at once and cost the server a
# little for each connection.
source "$(dirname "$0")/dev_lib.sh"
# Freed memory is not held back by the address sanitizer (when the build has it): the figures are
# the server's own.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}quarantine_size_mb=1:allocator_release_to_os_interval_ms=0"

git config --global user.name "Dev Tester"
P="$E2E_ROOT/proj"
make_dev_project "$P" '  docRoots:
    - docs
'
start_dev "$P" || finish
memory_kib() { awk -v name="$2:" '$1 == name { print $2 }' "/proc/$1/status"; }
BUFFER='Failed to buffer the request body: length limit exceeded'
LIMIT_KIB=2048

line=$("${CROWD[@]}" chunked_flood "$PORT" 1)
echo "  one: $line"
check "a chunked body beyond the limit: 413" \
    grep -qF "status=HTTP/1.1_413_Payload_Too_Large answers=1 closed=1 " <<<"$line"
check "  with the limit's text" test "${line#* body=}" == "$BUFFER"
check "  within a second" at_most 1 "$(field slowest "$line")"

before=$(memory_kib "$DEV_PID" VmRSS)
line=$("${CROWD[@]}" chunked_flood "$PORT" 8)
peak=$(memory_kib "$DEV_PID" VmHWM)
echo "  eight: $line; resident $before KiB before, peak $peak KiB after"
check "eight at once: each answered 413, its connection closed" \
    grep -qF "status=HTTP/1.1_413_Payload_Too_Large answers=8 closed=8 " <<<"$line"
# Each connection holds at most its limit of the body; the constant is for the copy the library
# makes of what it holds as its buffer grows, and for the thread's stack and buffers.
check "  the server's peak grew by less than 8 x (2 MiB + 4 MiB) ($((peak - before)) KiB)" \
    test $((peak - before)) -lt $((8 * (LIMIT_KIB + 4096)))

# Each connection holds a worker's stack and buffers, and none of the body. The peak is measured
# from now on (writing 5 to clear_refs sets it back to the resident size).
for framing in length chunked; do
    echo 5 >"/proc/$DEV_PID/clear_refs"
    before=$(memory_kib "$DEV_PID" VmRSS)
    line=$("${CROWD[@]}" resolve_flood "$PORT" 12 "$framing")
    peak=$(memory_kib "$DEV_PID" VmHWM)
    echo "  twelve 60 MiB resolutions ($framing): $line; resident $before KiB before, peak $peak KiB after"
    check "twelve bodies on a route that takes none ($framing): each answered 413, closed" \
        grep -qF "status=HTTP/1.1_413_Payload_Too_Large answers=12 closed=12 " <<<"$line"
    check "  with the limit's text" test "${line#* body=}" == "$BUFFER"
    check "  the server's peak grew by less than 12 x 2 MiB ($((peak - before)) KiB)" \
        test $((peak - before)) -lt $((12 * 2048))
done
check "  nothing written" test "$(cat "$P/docs/guide.md")" == $'a\nb\nc'
req GET /api/status
check "the server still answers" test "$CODE" == 200

stop_dev
check "SIGINT stops the server" test "$DEV_STATUS" == 0
finish
