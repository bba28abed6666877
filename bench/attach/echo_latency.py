"""Keystroke-to-echo round trips of a program attached on a pseudo-terminal made here: one key
at a time, timed from the write until the key shows on the screen. Prints the median and the
99th percentile in microseconds.

    echo_latency.py COUNT READY_TEXT -- ATTACH_ARGV...
"""
import os
import statistics
import sys
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e", "tools"))
from pty_harness import Pty  # noqa: E402

LETTERS = b"abcdefghijklmnopqrstuvwxyz"


def wait_for_raw_mode(term, timeout=10.0):
    """Waits until the attach client has turned echo off: a key typed before that is echoed by
    this terminal at once and would later be matched against a stale echo, every following key
    then timing nothing but the harness."""
    deadline = time.monotonic() + timeout
    while term.attrs()[3] & termios.ECHO:
        if time.monotonic() > deadline:
            raise AssertionError("the attach client never put the terminal in raw mode")
        term._read(0.001)
    while term._read(0.05) is True:  # what the attach drew first
        pass
    term.seen = len(term.screen)


def main():
    count, ready = int(sys.argv[1]), sys.argv[2]
    argv = sys.argv[sys.argv.index("--") + 1:]
    term = Pty(argv, rows=24, cols=120)
    try:
        term.expect(ready)
        wait_for_raw_mode(term)
        times = []
        for i in range(count):
            key = LETTERS[i % len(LETTERS):][:1]
            start = time.perf_counter_ns()
            term.send(key)
            term.expect(key, timeout=10)
            times.append((time.perf_counter_ns() - start) / 1000)
        times.sort()
        p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
        print("%.0f %.0f" % (statistics.median(times), p99))
    finally:
        term.close()


main()
