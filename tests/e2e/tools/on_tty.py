"""Test support: runs a command with standard input on a new pseudo-terminal, as a person at a
terminal runs it, while its standard output and error stay what the caller gave (files the test
reads). What the command writes to the terminal itself is read and dropped. Exits with the
command's status (128 and the signal's number for a command killed by one), or 124 when it has
not ended within the time-out.

    python3 on_tty.py [--timeout SECONDS] ARGV...
"""
import os
import pty
import select
import signal
import sys
import time


def start(argv, slave):
    os.setsid()
    # The terminal becomes the child's controlling terminal on this open, as at a login.
    os.close(os.open(os.ttyname(slave), os.O_RDWR))
    os.dup2(slave, 0)
    os.close(slave)
    signal.signal(signal.SIGPIPE, signal.SIG_DFL)
    try:
        os.execvp(argv[0], argv)
    finally:
        os._exit(127)


def run(argv, timeout):
    master, slave = pty.openpty()
    pid = os.fork()
    if pid == 0:
        os.close(master)
        start(argv, slave)
    os.close(slave)
    deadline = time.monotonic() + timeout
    # The terminal reads as ended (EIO) once the command and every child of it have closed it.
    while True:
        left = deadline - time.monotonic()
        if left <= 0:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
            return 124
        ready, _, _ = select.select([master], [], [], left)
        if not ready:
            continue
        try:
            if not os.read(master, 65536):
                break
        except OSError:
            break
    _, status = os.waitpid(pid, 0)
    os.close(master)
    if os.WIFSIGNALED(status):
        return 128 + os.WTERMSIG(status)
    return os.WEXITSTATUS(status)


def main():
    args = sys.argv[1:]
    timeout = 60.0
    if args[:1] == ["--timeout"]:
        timeout = float(args[1])
        args = args[2:]
    sys.exit(run(args, timeout))


if __name__ == "__main__":
    main()
