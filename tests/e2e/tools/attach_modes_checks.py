"""Attaching from a pseudo-terminal made by the test to sessions whose programs turned on what
full-screen programs and agents' terminal interfaces turn on (the alternate screen, mouse
reporting, bracketed paste, application cursor keys, a red pen, the keyboard protocols, a scroll
region, autowrap off, insert mode, synchronized output; on another session keyboard flags pushed
on both screens; on a third origin mode, left and right margins, reverse video and the cursor's
shape; on a fourth what changes the keys the terminal sends, cursor blinking and colour-scheme
reports; on others keyboard flags left on the alternate screen after leaving it): whichever way
the attach ends (the detach key, the session's exit, a signal, the daemon killed), the bytes it
wrote end by turning each of them off (keyboard flags on the screen holding them) and showing
the cursor, and "Detached." starts at the left margin of a line of its own. The sessions' own
terminal emulator, fed what the test's terminal received, agrees: every mode it knows on before
the attach gave the terminal back, every one off afterwards, the cursor where the session left
it (home after origin mode) and in column 0 where "Detached." starts. Under those modes Ctrl-\\
comes as the keyboard protocols' sequences: each form detaches (with its optional fields, Caps
Lock or Num Lock on, cut by the end of a read) and the keys sent with it go nowhere, while the
keys that come close (a release, Shift or Alt with it, other keys, broken sequences) reach the
session unchanged."""
import os
import signal
import subprocess
import sys
import time
from dataclasses import dataclass, field

sys.path.insert(0, os.path.dirname(__file__))
from pty_harness import Checks, Pty, assert_equal, create_session, wait_for_output  # noqa: E402

TARVIC = os.environ["TARVIC"]
PEER = os.environ["DAEMON_PEER"]
ROOT = os.environ["E2E_ROOT"]
checks = Checks()

OFF = {"alt_screen": "0", "app_cursor_keys": "0", "app_keypad": "0", "mouse": "0",
       "mouse_encoding": "0", "focus": "0", "bracketed_paste": "0", "pen": "plain",
       "cursor": "shown", "scroll_region": "1-24", "origin": "0", "autowrap": "1",
       "reverse_video": "0", "insert": "0", "newline": "0", "sync": "0"}


@dataclass
class Modes:
    """What a session's program writes, what gives it back, and the emulator's view of both."""
    written: str
    farewell: str
    on: dict
    # The emulator's view right after the farewell, besides OFF: where the cursor stands.
    after: dict = field(default_factory=dict)

    def at_margin(self):
        return self.after.get("col") == "0"


# An agent's terminal interface on the alternate screen, the cursor left at row 5, column 7 of
# the normal one. Leaving the alternate screen brings back that screen's pen and cursor.
AGENT = Modes(
    "\x1b[5;7H\x1b[?1049h\x1b[?1000;1006h\x1b[?2004h\x1b[3;10r\x1b[?7l\x1b[>1u\x1b[>4;2m\x1b[4h"
    "\x1b[?2026h\x1b[?1h\x1b[38;5;196m",
    "\x1b[<1u\x1b[?1049l\x1b[?1l\x1b[?1000l\x1b[?1006l\x1b[?2004l\x1b[>4m\x1b7\x1b[r\x1b8"
    "\x1b[?7h\x1b[4l\x1b[?2026l\x1b[0m\x1b[?25h",
    {"alt_screen": "1", "app_cursor_keys": "1", "mouse": "1", "mouse_encoding": "1",
     "bracketed_paste": "1", "pen": "set", "scroll_region": "3-10", "autowrap": "0",
     "insert": "1", "sync": "1"},
    {"row": "4", "col": "6", "shape": "0"})
# Keyboard flags set on the normal screen's entry and pushed on both screens, some popped: the
# alternate screen's popped before leaving it, then the normal screen's, then its entry cleared.
KEYBOARD = Modes(
    "\x1b[=1u\x1b[>1u\x1b[>5u\x1b[?1049h\x1b[>3u\x1b[>7u\x1b[>15u\x1b[<u",
    "\x1b[<2u\x1b[?1049l\x1b[<2u\x1b[=0;1u\x1b[?25h",
    {"alt_screen": "1"},
    {"row": "0", "col": "0"})
# Origin mode inside a scroll region, left and right margins (which the emulator does not know:
# it takes DECSLRM for a save of the cursor), reverse video and a bar cursor: origin mode given
# back takes the cursor home, where "Detached." starts.
ORIGIN = Modes(
    "\x1b[5;20r\x1b[?6h\x1b[3;4H\x1b[?5h\x1b[6 q\x1b[?69h\x1b[10;40s",
    "\x1b7\x1b[s\x1b[?69l\x1b[r\x1b8\x1b[?6l\x1b[H\x1b[?5l\x1b[0 q\x1b[?25h",
    {"scroll_region": "5-20", "origin": "1", "reverse_video": "1", "shape": "4"},
    {"row": "0", "col": "0", "shape": "1"})

# What changes the keys the terminal sends (Enter as CR LF, Backspace as BS, the meta key, the
# wheel as cursor keys), cursor blinking and colour-scheme reports: the emulator knows only
# new-line mode of them.
KEYS_SENT = Modes(
    "\x1b[4;2H\x1b[20h\x1b[?67h\x1b[?1007h\x1b[?1034;1035;1036h\x1b[?12h\x1b[?2031h",
    "\x1b[?67l\x1b[?1034l\x1b[?1035l\x1b[?1036l\x1b[?1007l\x1b[?2031l\x1b[20l\x1b[?12l"
    "\x1b[?25h",
    {"newline": "1"},
    {"row": "3", "col": "6"})

# Keyboard flags pushed or set on the alternate screen, which the session then left: they are
# given back there (the farewell enters it again, pops or clears, leaves it), the normal
# screen's after them, the cursor where the session left it. The emulator knows neither stack.
KEYBOARD_LEFT = [
    ("alt-keyboard-left", Modes(
        "\x1b[4;3H\x1b[?1049h\x1b[>1u\x1b[?1049l",
        "\x1b[?1049h\x1b[<1u\x1b[?1049l\x1b[?25h",
        {}, {"row": "3", "col": "7"})),
    ("alt-keyboard-left-both", Modes(
        "\x1b[?1049h\x1b[>1u\x1b[>1u\x1b[<u\x1b[?1049l\x1b[>2u",
        "\x1b[?1049h\x1b[<1u\x1b[?1049l\x1b[<1u\x1b[?25h",
        {}, {"row": "0", "col": "5"})),
    ("alt-keyboard-flags-set", Modes(
        "\x1b[=5;1u\x1b[?1049h\x1b[=3;1u\x1b[?1049l",
        "\x1b[?1049h\x1b[=0;1u\x1b[?1049l\x1b[=0;1u\x1b[?25h",
        {}, {"row": "0", "col": "5"})),
]


def sh_text(text):
    return text.replace("\x1b", "\\033")


def emulator_view(shown):
    """The emulator's modes and cursor after the bytes `shown`, on the test's 80 by 24."""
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


def given_back(term, modes, ending, status=0):
    """The attach ended with `status`; its last bytes gave the terminal back, then wrote `ending`
    (the ending's line and "Detached." on the restored terminal)."""
    assert_equal(term.wait(), status)
    assert_equal(term.attrs(), term.attrs_before)
    screen = term.screen
    tail = (modes.farewell + ending).encode()
    if not screen.endswith(tail):
        raise AssertionError("the attach did not end with %r:\n%r" % (tail, screen[-600:]))
    expect_view(screen[:-len(tail)], modes.on)
    expect_view(screen[:len(screen) - len(ending.encode())], dict(OFF, **modes.after))
    detached = screen.rfind(b"Detached.")
    if detached >= 0:
        expect_view(screen[:detached], dict(OFF, col="0"))


def detached(modes):
    """What the detach key's ending writes: "Detached." on a line of its own."""
    return ("" if modes.at_margin() else "\r\n") + "Detached.\r\n"


def detach_key(session_id, modes):
    # The alternate screen comes in the replay, the rest live, with a sequence cut between two
    # chunks of output: each is followed as the terminal follows it.
    replayed = modes.written.index("\x1b[?1049h") + len("\x1b[?1049h")
    cut = modes.written.index(";2m")
    program = "printf '%s'; read x; printf '%s'; read y; printf '%sdrawn'; exec sleep 1000"
    term = session(session_id, program % (sh_text(modes.written[:replayed]),
                                          sh_text(modes.written[replayed:cut]),
                                          sh_text(modes.written[cut:])),
                   written="\x1b[?1049h")
    try:
        term.expect("\x1b[?1049h")
        term.send("\r")
        term.expect(modes.written[replayed:cut])
        term.send("\r")
        term.expect(modes.written[cut:] + "drawn")
        term.send("\x1c")
        given_back(term, modes, detached(modes))
    finally:
        term.close()


def attached(session_id, modes, program="exec sleep 1000"):
    """An attach to a session whose program wrote `modes` and then runs `program`."""
    term = session(session_id, "printf '%sready'; %s" % (sh_text(modes.written), program))
    term.expect("ready")
    return term


def ended_by(session_id, modes, end, ending, status=0, program="exec sleep 1000"):
    """A session that turned `modes` on, attached to, and the attach ended by `end`."""
    term = attached(session_id, modes, program)
    try:
        end(term)
        given_back(term, modes, ending, status)
    finally:
        term.close()


def daemon_killed():
    """Attaches to a session of each kind, then kills the daemon: each gives its terminal back."""
    terms = []
    try:
        for name, modes in [("agent", AGENT), ("keyboard", KEYBOARD), ("origin", ORIGIN),
                            ("keys-sent", KEYS_SENT)] + KEYBOARD_LEFT:
            terms.append((attached("modes-daemon-" + name, modes), modes))
        os.kill(int(os.environ["DAEMON_PID"]), signal.SIGKILL)
        for term, modes in terms:
            given_back(term, modes, "\r\n\r\nConnection to daemon lost.\r\nDetached.\r\n")
    finally:
        for term, _ in terms:
            term.close()


# Ctrl-\ as a terminal sends it once a session turned on the keyboard protocols, each with typed
# keys before it in the same write: the attach detaches and the keys go nowhere.
DETACH_FORMS = [
    ("the byte", b"\x1c"),
    ("the keyboard protocol", b"\x1b[92;5u"),
    ("with the shifted key", b"\x1b[92:124;5u"),
    ("with the base layout key alone", b"\x1b[92::92;5u"),
    ("a press", b"\x1b[92;5:1u"),
    ("a repeat", b"\x1b[92;5:2u"),
    ("with its text", b"\x1b[92;5;28u"),
    ("with every field", b"\x1b[92:124:92;5:1;28u"),
    ("Caps Lock on", b"\x1b[92;69u"),
    ("Num Lock on", b"\x1b[92;133u"),
    ("Caps Lock and Num Lock on", b"\x1b[92;197:2u"),
    ("modifyOtherKeys", b"\x1b[27;5;92~"),
    ("modifyOtherKeys, Caps Lock on", b"\x1b[27;69;92~"),
]
# Keys that come close: each reaches the session as it was sent.
NEAR_MISSES = [
    ("a release", b"\x1b[92;5:3u"),
    ("with Shift", b"\x1b[92;6u"),
    ("with Alt", b"\x1b[92;7u"),
    ("with Super", b"\x1b[92;13u"),
    ("without Ctrl", b"\x1b[92;1u"),
    ("Caps Lock alone", b"\x1b[92;65u"),
    ("another key", b"\x1b[93;5u"),
    ("modifyOtherKeys with Shift", b"\x1b[27;6;92~"),
    ("modifyOtherKeys, another key", b"\x1b[27;5;93~"),
    ("another final byte", b"\x1b[92;5~"),
    ("a private marker", b"\x1b[?92;5u"),
    ("two event types", b"\x1b[92;5:1:1u"),
    ("a field too many", b"\x1b[92;5;28;1u"),
    ("a sequence never finished", b"\x1b[92;5"),
    ("Esc", b"\x1b"),
    ("Alt-[", b"\x1b["),
    ("an arrow key", b"\x1b[A"),
]
KEYS = "modes-keys"
RECEIVED = os.path.join(ROOT, "keys-received")


def keys_session():
    """A session whose program turned the agent's modes on and keeps each byte it receives."""
    program = "stty raw; printf '%sready'; exec cat > '%s'" % (sh_text(AGENT.written), RECEIVED)
    create_session(KEYS, KEYS, ["/bin/sh", "-c", "stty -echo; " + program], ROOT)
    wait_for_output(KEYS, "ready")


def attach_keys():
    term = Pty([TARVIC, "sessions", "attach", KEYS])
    term.expect("Press Ctrl-\\ to detach.")
    term.expect("ready")
    return term


def received():
    try:
        with open(RECEIVED, "rb") as file:
            return file.read()
    except FileNotFoundError:
        return b""


def session_received(want):
    deadline = time.monotonic() + 20
    while received() != want and time.monotonic() < deadline:
        time.sleep(0.02)
    assert_equal(received(), want)


def near_misses_reach_the_session():
    term = attach_keys()
    try:
        sent = b""
        for name, keys in NEAR_MISSES:
            term.send(keys)
            sent += keys
            try:
                session_received(sent)
            except AssertionError as error:
                raise AssertionError("%s: %s" % (name, error))
        term.send("\x1c")
        given_back(term, AGENT, detached(AGENT))
    finally:
        term.close()


def detaches_on(keys):
    term = attach_keys()
    try:
        term.send(keys)
        given_back(term, AGENT, detached(AGENT))
    finally:
        term.close()


def nothing_more_received():
    assert_equal(received(), b"".join(keys for _, keys in NEAR_MISSES))


EXITED = "\r\n\r\nSession exited (code: Some(0))\r\nDetached.\r\n"

checks.run("Ctrl-\\ gives the terminal back", lambda: detach_key("modes-detach", AGENT))
for name, modes in [("keyboard", KEYBOARD), ("origin", ORIGIN), ("keys-sent", KEYS_SENT)] + \
        KEYBOARD_LEFT:
    checks.run("Ctrl-\\ gives the terminal back: " + name,
               lambda modes=modes, name=name: ended_by(
                   "modes-detach-" + name, modes, lambda term: term.send("\x1c"),
                   detached(modes)))
for name, modes in (("agent", AGENT), ("keyboard", KEYBOARD), ("origin", ORIGIN),
                    ("keys-sent", KEYS_SENT), KEYBOARD_LEFT[2]):
    checks.run("the session's exit gives the terminal back: " + name,
               lambda modes=modes, name=name: ended_by(
                   "modes-exit-" + name, modes, lambda term: term.send("\r"), EXITED,
                   program="read x; exit 0"))
for name, modes in (("agent", AGENT), ("keys-sent", KEYS_SENT), KEYBOARD_LEFT[1]):
    checks.run("a signal gives the terminal back: " + name,
               lambda modes=modes, name=name: ended_by(
                   "modes-signal-" + name, modes,
                   lambda term: os.kill(term.pid, signal.SIGTERM), "", -signal.SIGTERM))
keys_session()
checks.run("keys close to Ctrl-\\ reach the session unchanged", near_misses_reach_the_session)
for name, keys in DETACH_FORMS:
    checks.run("Ctrl-\\ as sent under the modes: " + name,
               lambda keys=keys: detaches_on(b"dropped " + keys))
checks.run("the keys sent with Ctrl-\\ never reached the session", nothing_more_received)
# The chunk the attach reads ends inside the sequence; the rest follows at once.
for name, cut in (("ESC", 1023), ("ESC [", 1022), ("ESC [ 9", 1021), ("ESC [ 27 ; 5", 1018)):
    form = b"\x1b[27;5;92~" if name.endswith("5") else b"\x1b[92;5u"
    checks.run("Ctrl-\\ cut by the end of a chunk after " + name,
               lambda cut=cut, form=form: detaches_on(b"x" * cut + form))
# Last: the daemon is gone afterwards.
checks.run("the daemon killed: the terminal given back", daemon_killed)
checks.finish()
