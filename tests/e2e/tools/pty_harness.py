"""Test support: a program run on a pseudo-terminal made here, and requests to the daemon.

Pty runs a command as the session leader of a new pseudo-terminal of a chosen size; the test
reads what it shows, types into it, resizes it and reads the terminal's attributes. Every wait is
bounded. Daemon requests are single frames on the per-user socket, for what no command of the
program does (creating a session).
"""
import base64
import fcntl
import json
import os
import select
import signal
import socket
import struct
import sys
import termios
import time

TIMEOUT = 20.0


class Pty:
    def __init__(self, argv, rows=24, cols=80, env=None):
        ready_read, ready_write = os.pipe()
        pid, fd = os.forkpty()
        if pid == 0:
            os.close(ready_write)
            fcntl.ioctl(0, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))
            os.read(ready_read, 1)  # the parent has read the attributes it starts with
            # As from a login shell: Python ignores SIGPIPE and exec would hand that on.
            signal.signal(signal.SIGPIPE, signal.SIG_DFL)
            try:
                os.execvpe(argv[0], argv, env if env is not None else os.environ)
            finally:
                os._exit(127)
        os.close(ready_read)
        self.pid, self.fd = pid, fd
        self.status = None
        self.screen = b""
        self.seen = 0
        self.attrs_before = self.attrs()
        os.write(ready_write, b"g")
        os.close(ready_write)

    def attrs(self):
        return termios.tcgetattr(self.fd)

    def _read(self, timeout):
        ready, _, _ = select.select([self.fd], [], [], timeout)
        if not ready:
            return False
        try:
            chunk = os.read(self.fd, 65536)
        except OSError:  # the terminal's last process has gone
            return None
        if not chunk:
            return None
        self.screen += chunk
        return True

    def expect(self, text, timeout=TIMEOUT):
        """Reads until `text` (str or bytes) shows after what earlier expects matched."""
        needle = text.encode() if isinstance(text, str) else text
        deadline = time.monotonic() + timeout
        while self.screen.find(needle, self.seen) < 0:
            left = deadline - time.monotonic()
            if left <= 0 or self._read(min(left, 0.5)) is None:
                break
        at = self.screen.find(needle, self.seen)
        if at < 0:
            raise AssertionError("never saw %r; screen so far:\n%r" % (needle, self.screen[-3000:]))
        self.seen = at + len(needle)
        return at

    def send(self, data):
        os.write(self.fd, data.encode() if isinstance(data, str) else data)

    def resize(self, rows, cols):
        fcntl.ioctl(self.fd, termios.TIOCSWINSZ, struct.pack("HHHH", rows, cols, 0, 0))

    def wait(self, timeout=TIMEOUT):
        """The exit status (a negative number for a signal); keeps draining the screen meanwhile."""
        deadline = time.monotonic() + timeout
        while self.status is None:
            done, status = os.waitpid(self.pid, os.WNOHANG)
            if done == self.pid:
                self.status = os.waitstatus_to_exitcode(status)
                break
            if time.monotonic() > deadline:
                raise AssertionError("the program did not end; screen:\n%r" % self.screen[-3000:])
            self._read(0.05)
        while self._read(0) is True:
            pass
        return self.status

    def close(self):
        if self.status is None:
            try:
                os.kill(self.pid, signal.SIGKILL)
                self.wait(5)
            except (ProcessLookupError, AssertionError):
                pass
        try:
            os.close(self.fd)
        except OSError:
            pass


def socket_path():
    return os.path.join(os.environ["XDG_DATA_HOME"], "com.tarvic.app", "daemon.sock")


def connect(timeout=TIMEOUT):
    """A new connection to the daemon, each wait on it bounded by TIMEOUT."""
    conn = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    conn.settimeout(timeout)
    try:
        conn.connect(socket_path())
    except BaseException:
        conn.close()
        raise
    return conn


def send_message(conn, message):
    payload = json.dumps(message).encode()
    conn.sendall(struct.pack(">I", len(payload)) + payload)


def read_message(conn):
    head = _read_exactly(conn, 4)
    return json.loads(_read_exactly(conn, struct.unpack(">I", head)[0]))


def request(message):
    """Sends one request and gives back the daemon's answer as a dict."""
    with connect() as conn:
        send_message(conn, message)
        return read_message(conn)


def subscribe(session_id, timeout=TIMEOUT):
    """A connection subscribed to the session, its SubscribeOk read: the session's events follow."""
    conn = connect(timeout)
    try:
        send_message(conn, {"type": "SubscribeSession", "session_id": session_id,
                            "subscriber_tag": ""})
        answer = read_message(conn)
        if answer.get("type") != "SubscribeOk":
            raise AssertionError("SubscribeSession answered %r" % answer)
    except BaseException:
        conn.close()
        raise
    return conn


def wait_for_output(session_id, text):
    """Returns once the session has written `text`: its replay or live output holds it."""
    with subscribe(session_id) as conn:
        output = b""
        while text.encode() not in output:
            event = read_message(conn).get("event", {})
            if event.get("type") == "data":
                output += base64.b64decode(event["data"])


def _read_exactly(conn, count):
    data = b""
    while len(data) < count:
        chunk = conn.recv(count - len(data))
        if not chunk:
            raise AssertionError("the daemon closed the connection")
        data += chunk
    return data


def create_session(session_id, label, argv, cwd, artifact_id=None, env=None, cols=80, rows=24):
    options = {
        "sessionId": session_id, "label": label, "projectPath": cwd, "projectId": "",
        "cols": cols, "rows": rows, "artifactId": artifact_id, "actionId": None,
        "cwdOverride": cwd, "shell": argv[0], "shellArgs": argv[1:], "command": None,
        "commandLabel": None, "argv": argv, "env": env or {}, "ptyTraceDir": None,
    }
    answer = request({"type": "CreateSession", "options": options})
    if answer.get("type") != "SessionCreated":
        raise AssertionError("CreateSession answered %r" % answer)
    return answer


def assert_equal(got, want):
    if got != want:
        raise AssertionError("got %r, want %r" % (got, want))


class Checks:
    """ok/FAIL lines as the shell tests print them, and the exit status they add up to."""

    def __init__(self):
        self.failed = False

    def run(self, name, body):
        try:
            body()
            print("ok   " + name, flush=True)
        except Exception as error:  # every failure is reported, the next check still runs
            self.failed = True
            print("FAIL %s\n  %s" % (name, error), flush=True)

    def finish(self):
        sys.exit(1 if self.failed else 0)


if __name__ == "__main__":
    # pty_harness.py create ID LABEL DIR [-- ARGV...]: a session running ARGV (default /bin/sh)
    # in DIR.
    args = sys.argv[1:]
    if len(args) < 4 or args[0] != "create" or (len(args) > 4 and args[4] != "--"):
        sys.exit("usage: pty_harness.py create ID LABEL DIR [-- ARGV...]")
    create_session(args[1], args[2], args[5:] or ["/bin/sh"], args[3])
