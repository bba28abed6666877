"""Event-stream load for bench/dev_server.sh: opens N streams on a running dev server, writes a
document M times through PUT /api/files, and reports how many events each stream received.

    python3 dev_streams.py PORT STREAMS WRITES PATH
"""
import asyncio
import http.client
import sys
import time


async def open_stream(port, ready):
    reader, writer = await asyncio.open_connection("127.0.0.1", port)
    writer.write(b"GET /api/file-events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
    await writer.drain()
    while (await reader.readline()) not in (b"\r\n", b""):
        pass
    ready.release()
    return reader, writer


async def count_events(reader, want, deadline):
    seen = 0
    tail = b""
    while seen < want:
        chunk = await asyncio.wait_for(reader.read(65536), max(0.1, deadline - time.monotonic()))
        if not chunk:
            break
        # A marker split between two reads is counted once, in the joined text.
        text = tail + chunk
        seen += text.count(b"data: ")
        tail = text[-5:] if not text.endswith(b"data: ") else b""
    return seen


def write_burst(port, writes, path):
    conn = http.client.HTTPConnection("127.0.0.1", port)
    for i in range(writes):
        body = '{"path":"%s","start":1,"end":1,"content":"line %d"}' % (path, i)
        conn.request("PUT", "/api/files", body, {"Content-Type": "application/json"})
        response = conn.getresponse()
        response.read()
        if response.status != 200:
            raise SystemExit("write failed: %d" % response.status)
    conn.close()


async def main():
    port, streams, writes, path = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    ready = asyncio.Semaphore(0)
    opened = await asyncio.gather(*(open_stream(port, ready) for _ in range(streams)))
    start = time.monotonic()
    deadline = start + 120
    counters = [asyncio.create_task(count_events(r, writes, deadline)) for r, _ in opened]
    await asyncio.get_running_loop().run_in_executor(None, write_burst, port, writes, path)
    written = time.monotonic() - start
    try:
        counts = await asyncio.gather(*counters)
    except asyncio.TimeoutError:
        counts = [c.result() if c.done() and not c.exception() else -1 for c in counters]
    delivered = time.monotonic() - start
    for _, writer in opened:
        writer.close()
    complete = sum(1 for c in counts if c == writes)
    print("streams %d, writes %d: writes took %.2f s, all delivered after %.2f s; "
          "%d of %d streams got every event (fewest %d)"
          % (streams, writes, written, delivered, complete, streams, min(counts)))
    return 0 if complete == streams else 1


sys.exit(asyncio.run(main()))
