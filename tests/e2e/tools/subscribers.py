"""Test support: subscribers of a daemon session that stop reading, and a program that times its
own writes.

  subscribers.py stall SESSION COUNT
      COUNT subscriptions of SESSION, each on a connection of its own, that read their SubscribeOk
      and then nothing; prints "stalled COUNT" once all are in. Then, for each line of standard
      input: "read N" makes the first of them read on until N events have come, each checked to be
      a whole frame of a session event, and prints "read N events". At the end of standard input
      every connection is closed and "closed" is printed.

  subscribers.py writer RESULT MEGABYTES
      Run as a session's program: waits for a line, then writes MEGABYTES of text to its terminal
      in blocks and writes the longest time one block's write took (microseconds) to RESULT.
"""
import os
import sys
import time

from pty_harness import read_message, subscribe

TIMEOUT = 60.0


def stall(session, count):
    conns = [subscribe(session, TIMEOUT) for _ in range(count)]
    print("stalled %d" % count, flush=True)
    for line in sys.stdin:
        words = line.split()
        if words[:1] == ["read"]:
            wanted = int(words[1])
            for _ in range(wanted):
                frame = read_message(conns[0])
                if frame.get("type") != "SessionEvent" or "type" not in frame["event"]:
                    raise AssertionError("not a session event: %r" % str(frame)[:200])
            print("read %d events" % wanted, flush=True)
    for conn in conns:
        conn.close()
    print("closed", flush=True)


def writer(result, megabytes):
    sys.stdin.readline()
    block = (b"abcdefghijklmnopqrstuvwxyz0123456789" * 3 + b"\r\n") * 256
    longest = 0.0
    written = 0
    while written < megabytes * 1000 * 1000:
        start = time.monotonic()
        view = memoryview(block)
        while view:
            view = view[os.write(1, view):]
        longest = max(longest, time.monotonic() - start)
        written += len(block)
    with open(result + ".part", "w") as out:
        out.write("%d\n" % (longest * 1e6))
    os.rename(result + ".part", result)
    time.sleep(600)


if __name__ == "__main__":
    if sys.argv[1:2] == ["stall"] and len(sys.argv) == 4:
        stall(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1:2] == ["writer"] and len(sys.argv) == 4:
        writer(sys.argv[2], int(sys.argv[3]))
    else:
        sys.exit(__doc__)
