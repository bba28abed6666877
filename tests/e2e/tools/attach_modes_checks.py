"""Attaching from a pseudo-terminal made by the test to sessions whose programs turned on what a
full-screen program turns on (the alternate screen, mouse reporting, bracketed paste, application
cursor keys, a red pen): whichever way the attach ends (the detach key, the session's exit, a
signal, the daemon killed), the bytes it wrote end by turning each of them off and showing the
cursor, and "Detached." starts at the left margin of a line of its own. The sessions' own terminal
emulator, fed what the test's terminal received, agrees: every mode on before the attach gave the
terminal back, every mode off and the cursor in column 0 where "Detached." starts."""
import os
import signal
import subprocess
import sys

sys.path.insert(0, os.path.dirname(__file__))
from pty_harness import Checks, Pty, assert_equal, create_session, wait_for_output  # noqa: E402

TARVIC = os.environ["TARVIC"]
PEER = os.environ["DAEMON_PEER"]
ROOT = os.environ["E2E_ROOT"]
checks = Checks()

MODES_ON = "\x1b[?1049h\x1b[?1000h\x1b[?2004h\x1b[?1h\x1b[38;5;196m"
# Leaving the alternate screen first: its pen and cursor come back with it.
FAREWELL = "\x1b[?1049l\x1b[?1l\x1b[?1000l\x1b[?2004l\x1b[0m\x1b[?25h"
ON = {"alt_screen": "1", "app_cursor_keys": "1", "mouse": "1", "bracketed_paste": "1",
      "pen": "set"}
OFF = {"alt_screen": "0", "app_cursor_keys": "0", "app_keypad": "0", "mouse": "0",
       "mouse_encoding": "0", "focus": "0", "bracketed_paste": "0", "pen": "plain",
       "cursor": "shown"}


def sh_text(text):
    return text.replace("\x1b", "\\033")


def emulator_view(shown):
    """The emulator's modes and cursor column after the bytes `shown`, on the test's 80 by 24."""
    done = subprocess.run([PEER, "screen", "80", "24"], input=shown, capture_output=True,
                          timeout=60)
    assert_equal((done.returncode, done.stderr), (0, b""))
    return dict(item.split("=", 1) for item in done.stdout.decode().split())


def expect_view(shown, want):
    view = emulator_view(shown)
    got = {key: view[key] for key in want}
    if got != want:
        raise AssertionError("the emulator shows %r, want %r after:\n%r" % (view, want, shown))


def session(session_id, program, written=""):
    """Attaches to a new session running `program`, once the program has written `written`."""
    create_session(session_id, session_id, ["/bin/sh", "-c", "stty -echo; " + program], ROOT)
    wait_for_output(session_id, written)
    term = Pty([TARVIC, "sessions", "attach", session_id])
    term.expect("Press Ctrl-\\ to detach.")
    return term


def given_back(term, ending, status=0):
    """The attach ended with `status`; its last bytes gave the terminal back, then wrote `ending`
    (the ending's line and "Detached." on the restored terminal)."""
    assert_equal(term.wait(), status)
    assert_equal(term.attrs(), term.attrs_before)
    screen = term.screen
    tail = (FAREWELL + ending).encode()
    if not screen.endswith(tail):
        raise AssertionError("the attach did not end with %r:\n%r" % (tail, screen[-600:]))
    expect_view(screen[:-len(tail)], ON)
    detached = screen.rfind(b"Detached.")
    if detached < 0:
        expect_view(screen, OFF)
    else:
        expect_view(screen[:detached], dict(OFF, col="0"))


def detach_key():
    # The alternate screen comes in the replay, the rest live, with a sequence cut between two
    # chunks of output: each is followed as the terminal follows it.
    cut = MODES_ON.index("00h")
    program = "printf '\\033[?1049h'; read x; printf '%s'; read y; printf '%sdrawn'; exec sleep 1000"
    term = session("modes-detach", program % (sh_text(MODES_ON[8:cut]), sh_text(MODES_ON[cut:])),
                   written="\x1b[?1049h")
    try:
        term.expect("\x1b[?1049h")
        term.send("\r")
        term.expect(MODES_ON[8:cut])
        term.send("\r")
        term.expect(MODES_ON[cut:] + "drawn")
        term.send("\x1c")
        given_back(term, "Detached.\r\n")
    finally:
        term.close()


def ended_by(session_id, end, ending, status=0, program="exec sleep 1000"):
    """A session that turned the modes on, attached to, and the attach ended by `end`."""
    term = session(session_id, "printf '%sready'; %s" % (sh_text(MODES_ON), program))
    try:
        term.expect("ready")
        end(term)
        given_back(term, ending, status)
    finally:
        term.close()


checks.run("Ctrl-\\ gives the terminal back", detach_key)
checks.run("the session's exit gives the terminal back",
           lambda: ended_by("modes-exit", lambda term: term.send("\r"),
                            "\r\n\r\nSession exited (code: Some(0))\r\nDetached.\r\n",
                            program="read x; exit 0"))
checks.run("a signal gives the terminal back",
           lambda: ended_by("modes-signal", lambda term: os.kill(term.pid, signal.SIGTERM), "",
                            -signal.SIGTERM))
# Last: the daemon is gone afterwards.
checks.run("the daemon killed: the terminal given back",
           lambda: ended_by("modes-daemon",
                            lambda term: os.kill(int(os.environ["DAEMON_PID"]), signal.SIGKILL),
                            "\r\n\r\nConnection to daemon lost.\r\nDetached.\r\n"))
checks.finish()
