"""Keystroke-to-echo round trips of attach programs, each on a pseudo-terminal made here, measured
side by side: one key at a time, timed from the write until the key shows on the screen, the
programs taking turns key by key (in the order A B, then B A, and so on) so that each sees the
same load. A few keys per program go first unmeasured. Prints one line per program: its label,
the median and the 99th percentile in microseconds, when `perf` can count them the context
switches and the processor microseconds per key of its client process and of its server process,
and their wake-ups per key (voluntary switches, which load does not add to).

    echo_latency.py COUNT :: LABEL READY_TEXT SERVER_PID ARGV... [:: LABEL READY_TEXT SERVER_PID ARGV...]
"""
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import termios
import time

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "..", "tests", "e2e", "tools"))
from pty_harness import Pty  # noqa: E402

LETTERS = b"abcdefghijklmnopqrstuvwxyz"
WARM_UP = 20
ROWS, COLS = 24, 120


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


class SwitchCounter:
    """The context switches and the processor time of some processes while it runs, counted by
    `perf stat`."""

    def __init__(self, pids):
        self.proc = None
        if shutil.which("perf") is None:
            return
        self.out = tempfile.NamedTemporaryFile(mode="r", suffix=".perf")
        self.proc = subprocess.Popen(
            ["perf", "stat", "-x,", "-e", "context-switches,task-clock", "-o", self.out.name,
             "-p", ",".join(str(p) for p in pids)],
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(0.3)  # perf attaches to the processes

    def stop(self):
        """Context switches and processor microseconds; none without perf."""
        if self.proc is None:
            return None
        self.proc.send_signal(signal.SIGINT)
        self.proc.wait(timeout=10)
        counts = {}
        for line in self.out.read().splitlines():
            fields = line.split(",")
            if len(fields) > 2:
                # A process that never ran meanwhile (the tmux client) is not counted.
                counts[fields[2]] = float(fields[0]) if fields[0][:1].isdigit() else 0.0
        return counts.get("context-switches", 0.0), counts.get("task-clock", 0.0) * 1000


def wake_ups(pid):
    """The voluntary context switches of every thread of a process so far (each one a wait that
    ended in a wake-up), which the machine's load does not add to; none once it has gone."""
    total = 0
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return None
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/status" % (pid, task)) as status:
                for line in status:
                    if line.startswith("voluntary_ctxt_switches:"):
                        total += int(line.split()[1])
        except OSError:
            pass
    return total


class Program:
    def __init__(self, label, ready, server_pid, argv):
        self.label, self.ready, self.server_pid = label, ready, int(server_pid)
        self.term = Pty(argv, rows=ROWS, cols=COLS)
        self.times = []
        self.counter = None

    def start(self):
        self.term.expect(self.ready)
        wait_for_raw_mode(self.term)

    def key(self, i):
        key = LETTERS[i % len(LETTERS):][:1]
        start = time.perf_counter_ns()
        self.term.send(key)
        self.term.expect(key, timeout=10)
        return (time.perf_counter_ns() - start) / 1000

    def wake_ups(self):
        return wake_ups(self.term.pid), wake_ups(self.server_pid)

    def report(self, count, counted, woken):
        times = sorted(self.times)
        p99 = times[min(len(times) - 1, int(len(times) * 0.99))]
        switches = cpu = "-"
        if None not in counted:
            (client_switches, client_cpu), (server_switches, server_cpu) = counted
            switches = "%.1f/%.1f" % (client_switches / count, server_switches / count)
            cpu = "%.0f/%.0f" % (client_cpu / count, server_cpu / count)
        wakes = "-"
        if None not in woken:
            wakes = "%.2f/%.2f" % (woken[0] / count, woken[1] / count)
        print("%s %.0f %.0f %s %s %s" % (self.label, statistics.median(times), p99, switches,
                                         cpu, wakes))


def parse(args):
    groups, current = [], None
    for arg in args:
        if arg == "::":
            current = []
            groups.append(current)
        else:
            current.append(arg)
    return [Program(g[0], g[1], g[2], g[3:]) for g in groups]


def main():
    count = int(sys.argv[1])
    programs = parse(sys.argv[2:])
    try:
        for program in programs:
            program.start()
        for i in range(WARM_UP):
            for program in programs:
                program.key(i)
        counters = [(SwitchCounter([p.term.pid]), SwitchCounter([p.server_pid])) for p in programs]
        woken_before = [p.wake_ups() for p in programs]
        for i in range(count):
            for program in programs if i % 2 == 0 else reversed(programs):
                program.times.append(program.key(i))
        woken = [tuple(None if None in (a, b) else a - b for a, b in zip(p.wake_ups(), before))
                 for p, before in zip(programs, woken_before)]
        switches = [(client.stop(), server.stop()) for client, server in counters]
        for program, counted, wakes in zip(programs, switches, woken):
            program.report(count, counted, wakes)
    finally:
        for program in programs:
            program.term.close()


main()
