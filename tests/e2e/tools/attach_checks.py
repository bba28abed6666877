"""Attaching to a real session of the daemon from a pseudo-terminal made by the test: output,
input, window size, detaching, the session's exit, a signal and a daemon that goes away; the
terminal's attributes are compared before and after every attach, the cursor is shown again after
the replay when the session's screen shows it and on every way out, and the attach's own texts
return the carriage while the terminal is raw (which does not turn a line feed into a new line)."""
import os
import re
import select
import signal
import subprocess
import sys
import termios
import time

sys.path.insert(0, os.path.dirname(__file__))
from pty_harness import (Checks, Pty, assert_equal, create_session, request,  # noqa: E402
                         wait_for_output)

TARVIC = os.environ["TARVIC"]
ROOT = os.environ["E2E_ROOT"]
checks = Checks()


def attach(typed_id, rows=24, cols=80):
    return Pty([TARVIC, "sessions", "attach", typed_id], rows=rows, cols=cols)


RESET_AND_HIDE = "\x1bc\x1b[?25l"
SHOW_CURSOR = "\x1b[?25h"


def ended_cleanly(term, status=0):
    assert_equal(term.wait(), status)
    assert_equal(term.attrs(), term.attrs_before)


SIZE_QUERIES = [0]


def expect_size(term, rows, cols):
    """Runs `stty size` in the session once: typed after a size change, it shows the new size.
    Its output is found after a marker of this query's own (the replay of an earlier attach
    holds earlier sizes); the quotes keep the typed line's echo from reading as the marker."""
    SIZE_QUERIES[0] += 1
    marker = b"size-%d\r\n" % SIZE_QUERIES[0]
    want = "%d %d" % (rows, cols)
    term.send("echo size''-%d; stty size\r" % SIZE_QUERIES[0])
    # A prompt printed after the typed line's echo may stand before the output.
    shown = re.compile(rb"[^\d ] *(\d+ \d+)\r?\n")
    deadline = time.monotonic() + 20
    found = None
    while found is None and time.monotonic() < deadline:
        at = term.screen.find(marker, term.seen)
        found = shown.search(term.screen, at + len(marker) - 1) if at >= 0 else None
        if found is None:
            term._read(0.05)
    if found is None:
        raise AssertionError("the session never showed its size; screen:\n%r" % term.screen[-2000:])
    assert_equal(found.group(1).decode(), want)
    term.seen = found.end()


def tarvic(*args):
    return subprocess.run([TARVIC, *args], capture_output=True, text=True, timeout=60,
                          stdin=subprocess.DEVNULL)


create_session("shell-one", "shell one", ["/bin/sh"], ROOT)


def output_input_size_and_detach():
    term = attach("shell-o", rows=30, cols=90)
    try:
        # The daemon numbers the labels it is given.
        term.expect("Attaching to session 'shell one #1' (shell-one)...")
        term.expect("Press Ctrl-\\ to detach.")
        term.expect("\x1b]2;shell one #1 \u00b7 trv:shell-on\x07")
        expect_size(term, 30, 90)
        term.send("echo hel''lo\r")
        # Typed before the shell's next prompt, the line's echo comes first and the prompt may
        # stand before the output: the quotes keep the echo from reading as the output itself.
        term.expect("hello\r\n")
        term.resize(33, 101)
        expect_size(term, 33, 101)
        term.send("\x1c")
        term.expect("Detached.")
        ended_cleanly(term)
    finally:
        term.close()
    listed = tarvic("--non-interactive", "sessions", "list")
    assert_equal(listed.returncode, 0)
    if "Running" not in listed.stdout:
        raise AssertionError("the session did not keep running: %r" % listed.stdout)


def detach_byte_inside_a_chunk_sends_nothing():
    term = attach("shell-one")
    try:
        term.expect("Press Ctrl-\\ to detach.")
        expect_size(term, 24, 80)  # the session is ready for input
        term.send("echo never-sent\x1c")
        term.expect("Detached.")
        ended_cleanly(term)
    finally:
        term.close()
    term = attach("shell-one")
    try:
        term.expect("Press Ctrl-\\ to detach.")
        term.send("\recho after\r")
        term.expect("echo after")
        term.expect("after\r\n")
        if b"never-sent" in term.screen:
            raise AssertionError("the chunk holding the detach byte reached the session")
        term.send("\x1c")
        ended_cleanly(term)
    finally:
        term.close()


def a_signal_restores_the_terminal():
    term = attach("shell-one")
    try:
        term.expect("Press Ctrl-\\ to detach.")
        expect_size(term, 24, 80)
        os.kill(term.pid, signal.SIGTERM)
        ended_cleanly(term, -signal.SIGTERM)
        term.expect(SHOW_CURSOR)
    finally:
        term.close()


def the_cursor_shows_after_the_replay_as_on_the_screen():
    # The replay hides the cursor while it draws; the daemon shows it again at its end when the
    # session's screen shows it, and leaves it hidden when the program hid it.
    for session, printed, shown in (("cursor-shown", "ready", True),
                                    ("cursor-hidden", "hidden\x1b[?25l", False)):
        create_session(session, session, ["/bin/sh", "-c", "printf '%s'; exec sleep 1000" %
                                          printed.replace("\x1b", "\\033")], ROOT)
        wait_for_output(session, printed)
        term = attach(session)
        try:
            term.expect("\x07" + RESET_AND_HIDE + printed + (SHOW_CURSOR if shown else ""))
            after_replay = term.seen
            term.send("\x1c")
            ended_cleanly(term)
            # Nothing came after the replay but what the attach writes as it ends: the cursor
            # shown and a new line (the cursor stood after the program's text) on the raw
            # terminal, then its last line on the restored one.
            assert_equal(term.screen[after_replay:],
                         (SHOW_CURSOR + "\r\nDetached.\r\n").encode())
        finally:
            term.close()


def texts_return_the_carriage_while_raw():
    term = attach("cursor-shown")
    try:
        term.expect(RESET_AND_HIDE + "ready" + SHOW_CURSOR)
        request({"type": "NotifySession", "session_id": "cursor-shown", "body": "Need approval",
                 "title": "Agent"})
        term.expect("\r\n[Agent] Need approval\r\n")
        term.send("\x1c")
        ended_cleanly(term)
    finally:
        term.close()


def the_sessions_exit_ends_the_attach():
    term = attach("shell-one")
    try:
        term.expect("Press Ctrl-\\ to detach.")
        # The daemon passes on success or failure only: any other status is 1.
        term.send("exit 3\r")
        # The ending's line comes after the terminal is given back, where it stays in view.
        term.expect(SHOW_CURSOR + "\r\n\r\nSession exited (code: Some(1))\r\nDetached.\r\n")
        ended_cleanly(term)
    finally:
        term.close()
    again = tarvic("sessions", "attach", "shell-one")
    assert_equal((again.returncode, again.stdout, again.stderr),
                 (1, "", "Error: Daemon error: Session 'shell-one' has already exited "
                         "(code: Some(1))\n"))


def end_of_input_keeps_the_output_flowing():
    create_session("printer", "printer", ["/bin/sh", "-c", "read x; echo got-$x; read y; exit 0"],
                   ROOT)
    request({"type": "WriteSession", "session_id": "printer", "data": list(b"one\n")})
    # Standard input at its end: nothing is sent, the output still arrives until the exit.
    piped = subprocess.Popen([TARVIC, "sessions", "attach", "printer"], stdin=subprocess.DEVNULL,
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    out = b""
    deadline = time.monotonic() + 30
    while b"got-one" not in out and time.monotonic() < deadline:
        ready, _, _ = select.select([piped.stdout], [], [], 0.5)
        if ready:
            chunk = os.read(piped.stdout.fileno(), 65536)
            if not chunk:
                break
            out += chunk
    # The replayed output came through the subscription: the exit is seen too.
    request({"type": "WriteSession", "session_id": "printer", "data": list(b"bye\n")})
    rest, err = piped.communicate(timeout=60)
    out += rest
    assert_equal(piped.returncode, 0)
    if b"got-one" not in out or b"Session exited (code: Some(0))" not in err:
        raise AssertionError("stdout %r stderr %r" % (out, err))
    if "\x1b]2;printer #1 \u00b7 trv:printer\x07".encode() not in out:
        raise AssertionError("no title sequence in %r" % out)


def a_closed_standard_output_is_no_ending():
    create_session("piped", "piped", ["/bin/sh"], ROOT)
    marker = os.path.join(ROOT, "typed-while-piped")
    # Standard output is a pipe whose reader is gone: the title and the output are lost, the
    # keystrokes still go through, and the detach key ends the attach as on a terminal.
    term = Pty(["bash", "-c", 'set -o pipefail; "$0" sessions attach piped | true', TARVIC])
    try:
        term.expect("Press Ctrl-\\ to detach.")
        deadline = time.monotonic() + 20
        while term.attrs()[3] & termios.ECHO and time.monotonic() < deadline:
            term._read(0.01)
        term.send("echo sent > '%s'\r" % marker)
        while not os.path.exists(marker) and time.monotonic() < deadline:
            term._read(0.05)
        if not os.path.exists(marker):
            raise AssertionError("the keystrokes never reached the session")
        term.send("\x1c")
        term.expect("Detached.")
        ended_cleanly(term)
    finally:
        term.close()


def keys_typed_into_a_flood_of_output():
    # Each line typed prints many lines; the keys go out one line at a time while the output of
    # the one before still streams back, and all of it arrives whole and in order.
    lines = 20000
    create_session("flood", "flood", ["/bin/sh", "-c", "stty -echo; while read -r line; do "
                                      "seq 1 %d; echo \"end-$line\"; done" % lines], ROOT)
    term = attach("flood")
    try:
        term.expect("\x1b]2;flood #1 \u00b7 trv:flood\x07")
        start = term.seen
        deadline = time.monotonic() + 20
        while term.attrs()[3] & termios.ECHO and time.monotonic() < deadline:
            term._read(0.01)
        for typed in "abc":
            term.send(typed + "\r")
            term.expect("\r\n100\r\n")
        term.expect("end-c\r\n", timeout=60)
        numbers = [str(n) for n in range(1, lines + 1)]
        want = numbers + ["end-a"] + numbers + ["end-b"] + numbers + ["end-c"]
        got = term.screen[start:term.seen].decode().split("\r\n")[:-1]
        if got != want:
            first = next(i for i in range(max(len(got), len(want))) if got[i:i + 1] != want[i:i + 1])
            raise AssertionError("line %d of %d: %r instead of %r" %
                                 (first, len(got), got[first:first + 3], want[first:first + 3]))
        term.send("\x1c")
        term.expect("Detached.")
        ended_cleanly(term)
    finally:
        term.close()


def a_daemon_that_goes_away_ends_the_attach():
    create_session("last", "last one", ["/bin/sh"], ROOT)
    term = attach("last")
    try:
        term.expect("Press Ctrl-\\ to detach.")
        expect_size(term, 24, 80)
        request({"type": "Shutdown"})
        term.expect(SHOW_CURSOR + "\r\n\r\nConnection to daemon lost.\r\nDetached.\r\n")
        ended_cleanly(term)
    finally:
        term.close()


checks.run("output, input, window size and Ctrl-\\", output_input_size_and_detach)
checks.run("a chunk with the detach byte is dropped whole", detach_byte_inside_a_chunk_sends_nothing)
checks.run("SIGTERM restores the terminal", a_signal_restores_the_terminal)
checks.run("the session's exit ends the attach", the_sessions_exit_ends_the_attach)
checks.run("the cursor shows after the replay as on the session's screen",
           the_cursor_shows_after_the_replay_as_on_the_screen)
checks.run("the attach's texts return the carriage while raw", texts_return_the_carriage_while_raw)
checks.run("end of input keeps the output flowing", end_of_input_keeps_the_output_flowing)
checks.run("a closed standard output is no ending", a_closed_standard_output_is_no_ending)
checks.run("keys typed into a flood of output", keys_typed_into_a_flood_of_output)
checks.run("a daemon that shuts down ends the attach", a_daemon_that_goes_away_ends_the_attach)
checks.finish()
