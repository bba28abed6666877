"""`sessions list` with its picker on a pseudo-terminal made by the test, against a real daemon:
each action carried out, and escaping."""
import os
import sys

sys.path.insert(0, os.path.dirname(__file__))
from pty_harness import Checks, Pty, assert_equal  # noqa: E402

TARVIC = os.environ["TARVIC"]
FAKES = os.environ["FAKES"]
checks = Checks()


def picker(env_extra=None):
    env = dict(os.environ)
    env.update(env_extra or {})
    term = Pty([TARVIC, "sessions", "list"], env=env)
    term.expect("Select a session:")
    term.expect("[\u2191\u2193 to move, enter to select, type to filter]")
    return term


def choose(term, filter_text, action_keys):
    term.send(filter_text)
    term.expect("> \u25cf " + filter_text)
    term.send("\r")
    term.expect("Action for '")
    term.send(action_keys)


def escape_ends_quietly():
    for keys in ["\x1b", "\x03"]:
        term = picker()
        try:
            term.send(keys)
            assert_equal(term.wait(), 0)
            assert_equal(term.attrs(), term.attrs_before)
        finally:
            term.close()


def attach_from_the_picker():
    term = picker()
    try:
        choose(term, "Gamma", "\r")
        term.expect("Attaching to session 'Gamma #1' (gamma-1)...")
        term.send("echo via-picker\r")
        term.expect("\nvia-picker")
        term.send("\x1c")
        term.expect("Detached.")
        assert_equal(term.wait(), 0)
        assert_equal(term.attrs(), term.attrs_before)
    finally:
        term.close()


def attach_in_new_tab():
    term = picker({"TERM_PROGRAM": "WezTerm", "PATH": FAKES + ":" + os.environ["PATH"]})
    try:
        choose(term, "Gamma", "\x1b[B\r")
        term.expect("Opened in WezTerm.")
        assert_equal(term.wait(), 0)
    finally:
        term.close()
    with open(os.path.join(os.environ["E2E_ROOT"], "calls", "wezterm.0"), "rb") as f:
        words = f.read().split(b"\0")[:-1]
    assert_equal(words, [b"cli", b"spawn", b"--", TARVIC.encode(), b"sessions", b"attach",
                         b"gamma-1"])


def open_in_the_app_reports_a_failing_opener():
    term = picker({"PATH": FAKES + ":" + os.environ["PATH"]})
    try:
        choose(term, "Gamma", "\x1b[A\r")
        term.expect("Failed to open Tarvic: xdg-open exited with status 3")
        term.expect("Session ID: gamma-1")
        assert_equal(term.wait(), 0)
    finally:
        term.close()


def kill_from_the_picker():
    term = picker()
    try:
        choose(term, "Delta", "\x1b[B\x1b[B\r")
        term.expect("Session terminated.")
        assert_equal(term.wait(), 0)
    finally:
        term.close()


checks.run("escape and Ctrl-C end the picker quietly", escape_ends_quietly)
checks.run("Attach from the picker", attach_from_the_picker)
checks.run("Attach in new tab from the picker", attach_in_new_tab)
checks.run("Open in Tarvic with a failing opener", open_in_the_app_reports_a_failing_opener)
checks.run("Kill from the picker", kill_from_the_picker)
checks.finish()
