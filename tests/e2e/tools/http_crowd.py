"""Crowds of HTTP clients against the dev server on 127.0.0.1:PORT, for dev_crowd_test.sh.

    http_crowd.py trickle PORT COUNT   COUNT connections sending a request head one byte a second,
                                       and timed /api/status requests beside them
    http_crowd.py streams PORT COUNT   COUNT event streams opened, closed, and opened again
    http_crowd.py busy PORT COUNT      COUNT requests that hold a worker each (a body announced,
                                       never sent), and one more request beside them
    http_crowd.py slow PORT            a status request whose head comes in pieces
    http_crowd.py slow_body PORT       a whole head, then its body one byte a second
    http_crowd.py chunked_flood PORT COUNT
                                       COUNT document writes at once, each a chunked body of
                                       1 MiB chunks that goes on until the server answers
    http_crowd.py resolve_flood PORT COUNT FRAMING
                                       COUNT comment resolutions at once, each with a body of
                                       60 MiB (FRAMING: length or chunked) sent in 1 MiB pieces
                                       until the server answers
    http_crowd.py raw PORT REQUEST     one request's bytes (Python escapes: \\r, \\n, \\x00);
                                       the answer's Allow, when it has one, follows its status
    http_crowd.py raw_lines PORT       for each line read (one request, escaped as above), the
                                       same and the seconds until the server closed; a line
                                       "status_line REQUEST" prints only the status line of the
                                       answer, as soon as it arrived (for answers that go on,
                                       such as an event stream)

Each prints one line of name=value pairs. Every socket has a time-out, every loop a deadline, and
the program ends when the test that started it is gone: nothing outlives the test.
"""
import os
import select
import selectors
import socket
import sys
import threading
import time

PARENT = os.getppid()
HOST = "127.0.0.1"
STATUS_REQUEST = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n"


def check_parent():
    if os.getppid() != PARENT:
        sys.exit(3)


def connect(port, timeout=10.0):
    return socket.create_connection((HOST, port), timeout=timeout)


def read_until_closed(sock, deadline):
    """Everything the server sends until it closes (or the deadline): bytes and whether it closed."""
    data = b""
    while time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except socket.timeout:
            break
        except OSError:
            return data, True
        if not chunk:
            return data, True
        data += chunk
    return data, False


def read_until(sock, deadline, enough):
    """What the server sends until ENOUGH(bytes so far) holds, it closes, or the deadline."""
    data = b""
    while not enough(data) and time.monotonic() < deadline:
        sock.settimeout(max(0.01, deadline - time.monotonic()))
        try:
            chunk = sock.recv(65536)
        except OSError:
            break
        if not chunk:
            break
        data += chunk
    return data


def whole_answer(data):
    """Whether DATA holds an answer's head and as much body as its Content-Length says."""
    head, separator, body = data.partition(b"\r\n\r\n")
    if not separator:
        return False
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or 0)
    return len(body) >= length


def read_response(sock, deadline):
    """One whole answer with a Content-Length (or what came of it by the deadline)."""
    return read_until(sock, deadline, whole_answer)


def status_line(data):
    return data.split(b"\r\n", 1)[0].decode("latin-1").replace(" ", "_") or "none"


def allow_field(data):
    """" allow=METHODS" when the first answer names its path's methods (spaces as "_"), else ""."""
    head = data.split(b"\r\n\r\n", 1)[0]
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"allow":
            return " allow=" + value.strip().decode("latin-1").replace(" ", "_")
    return ""


def timed_status(port, limit=10.0):
    """The status line of one /api/status on a new connection (waited for at most LIMIT seconds)
    and the seconds it took."""
    start = time.monotonic()
    try:
        sock = connect(port, limit)
        sock.sendall(STATUS_REQUEST)
        data, _ = read_until_closed(sock, start + limit)
        sock.close()
    except OSError as error:
        return "none:" + type(error).__name__, time.monotonic() - start
    return status_line(data), time.monotonic() - start


def trickle(port, count):
    """Connections that never finish their head within the server's deadline: each sends one byte a
    second from the moment it opens, every other one after a whole status request of its own,
    answered before the next connection opens (kept alive). Beside them,
    three timed status requests (the fastest is printed). Then the test waits for the server to
    close every trickling connection, and says when the last one went, how many were told 408 and
    how many answers 200 the crowd had."""
    head = b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: " + b"s" * 64 + b"\r\n\r\n"
    opened = time.monotonic()
    crowd = selectors.DefaultSelector()
    sent, answers = {}, {}
    for number in range(count):
        sock = connect(port)
        if number % 2 == 1:
            # Answered before the next connection opens: a burst of first requests beside each
            # other could take every worker, which is another test's case.
            sock.sendall(b"GET /api/status HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            answers[sock] = read_response(sock, time.monotonic() + 10)
        # Its head starts at once (a kept-alive connection that stays quiet is closed).
        sent[sock] = sock.send(head[:1])
        sock.setblocking(False)
        crowd.register(sock, selectors.EVENT_READ)
    closed_after = 0.0
    # Once two bytes went on each (the crowd is trickling), three status requests, beside the
    # crowd's bytes that keep coming.
    timed = []

    def time_status():
        time.sleep(max(0.0, opened + 2 - time.monotonic()))
        for _ in range(3):
            timed.append(timed_status(port, 5))

    timer = threading.Thread(target=time_status, daemon=True)
    timer.start()
    next_round = time.monotonic()
    deadline = opened + 25
    while (sent or timer.is_alive()) and time.monotonic() < deadline:
        check_parent()
        if time.monotonic() >= next_round:
            for sock, offset in sent.items():
                try:
                    sent[sock] += sock.send(head[offset:offset + 1])
                except OSError:
                    pass  # closed by the server: the read below sees it
            next_round += 1
        for key, _ in crowd.select(timeout=max(0.0, next_round - time.monotonic())):
            sock = key.fileobj
            try:
                chunk = sock.recv(4096)
            except BlockingIOError:
                continue
            except OSError:
                chunk = b""
            if chunk:
                answers[sock] = answers.get(sock, b"") + chunk
                continue
            crowd.unregister(sock)
            sock.close()
            del sent[sock]
            closed_after = time.monotonic() - opened
    timer.join(max(0.0, deadline - time.monotonic()))
    told_408 = sum(data.count(b"HTTP/1.1 408 ") for data in answers.values())
    told_200 = sum(data.count(b"HTTP/1.1 200 ") for data in answers.values())
    for key in list(crowd.get_map().values()):
        key.fileobj.close()
    codes = ",".join(code for code, _ in timed) or "none"
    fastest = min((seconds for _, seconds in timed), default=-1)
    print("status=%s fastest=%.3f still_open=%d last_closed=%.1f told_408=%d told_200=%d"
          % (codes, fastest, len(sent), closed_after, told_408, told_200))


def slow(port):
    """One status request whose head comes in four pieces over about two seconds."""
    sock = connect(port)
    for piece in (b"GET /api/sta", b"tus HTTP/1.1\r\nHo", b"st: 127.0.0.1\r\nConnection: cl",
                  b"ose\r\n\r\n"):
        check_parent()
        sock.sendall(piece)
        time.sleep(0.6)
    data, _ = read_until_closed(sock, time.monotonic() + 10)
    sock.close()
    print("status=%s" % status_line(data))


def slow_body(port):
    """A document write whose head comes whole and whose body of 100 bytes comes one byte a
    second: says after how many seconds the server answered or closed, and how it answered."""
    sock = connect(port)
    sock.sendall(b"PUT /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                 b"Content-Type: application/json\r\nContent-Length: 100\r\n\r\n")
    start = time.monotonic()
    data = b""
    while time.monotonic() < start + 25:
        check_parent()
        readable, _, _ = select.select([sock], [], [], 1.0)
        if readable:
            try:
                chunk = sock.recv(4096)
            except OSError:
                chunk = b""
            if not chunk:
                break
            data += chunk
            continue
        try:
            sock.send(b" ")
        except OSError:
            break
    seconds = time.monotonic() - start
    sock.close()
    print("ended=%.1f status=%s" % (seconds, status_line(data)))


def open_streams(port, count, deadline, again=True):
    """Opens event streams until COUNT are open or the deadline; a refused one is asked again
    unless AGAIN is false. Returns the open sockets and how many refusals were seen."""
    opened, refused = [], 0
    waiting = selectors.DefaultSelector()

    def ask():
        sock = connect(port)
        sock.sendall(b"GET /api/file-events HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
        sock.setblocking(False)
        waiting.register(sock, selectors.EVENT_READ)

    for _ in range(count):
        ask()
    while waiting.get_map() and time.monotonic() < deadline:
        check_parent()
        for key, _ in waiting.select(timeout=0.1):
            sock = key.fileobj
            waiting.unregister(sock)
            try:
                first = sock.recv(256)
            except OSError:
                first = b""
            if first.startswith(b"HTTP/1.1 200 "):
                opened.append(sock)
                continue
            sock.close()
            refused += 1
            if again and time.monotonic() < deadline:
                ask()
    for key in list(waiting.get_map().values()):
        key.fileobj.close()
    waiting.close()
    return opened, refused


def streams(port, count):
    """COUNT streams, one more beside them (refused), all closed, and COUNT opened again: how many
    were open within 10 s of the close. A slot must come free when its stream closes, not at the
    stream's next keep-alive (15 s); the room beyond that is for a loaded machine."""
    first, _ = open_streams(port, count, time.monotonic() + 30)
    extra, refused = open_streams(port, 1, time.monotonic() + 5, again=False)
    beside = "200" if extra else ("503" if refused else "none")
    for sock in first + extra:
        sock.close()
    closed = time.monotonic()
    again, refused = open_streams(port, count, closed + 10)
    seconds = time.monotonic() - closed
    for sock in again:
        sock.close()
    print("first=%d beside=%s again=%d refused_meanwhile=%d seconds=%.2f"
          % (len(first), beside, len(again), refused, seconds))


def busy(port, count):
    """COUNT requests whose heads announce a body that never comes, each holding a worker. Then one
    status request: answered at once (its status line and seconds), and after the crowd closes,
    the status is answered again."""
    head = (b"PUT /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            b"Content-Length: 100\r\n\r\n{")
    crowd = []
    for _ in range(count):
        sock = connect(port)
        sock.sendall(head)
        crowd.append(sock)
    # The crowd's heads reach the workers shortly (the workers are made as they are needed): ask
    # until the answer is the refusal (bounded), then time one more, asked of a server known to be
    # busy.
    deadline = time.monotonic() + 4
    code, seconds = timed_status(port)
    while not code.startswith("HTTP/1.1_503") and time.monotonic() < deadline:
        check_parent()
        code, seconds = timed_status(port)
    if code.startswith("HTTP/1.1_503"):
        code, seconds = timed_status(port)
    # One more, read whole: the refusal's body, and whether the server closed the connection.
    sock = connect(port)
    sock.sendall(STATUS_REQUEST)
    data, closed = read_until_closed(sock, time.monotonic() + 5)
    sock.close()
    refused_body = data.split(b"\r\n\r\n", 1)[-1]
    for sock in crowd:
        sock.close()
    after, _ = timed_status(port)
    deadline = time.monotonic() + 10
    while not after.startswith("HTTP/1.1_200") and time.monotonic() < deadline:
        check_parent()
        time.sleep(0.05)
        after, _ = timed_status(port)
    print("beside=%s seconds=%.3f closed=%s body=%s after=%s"
          % (code, seconds, "yes" if closed else "no", refused_body.decode("latin-1"), after))


DOCUMENT_WRITE = (b"PUT /api/files HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                  b"Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n\r\n")
MIB_CHUNK = b"100000\r\n" + b"x" * (1 << 20) + b"\r\n"


def upload(port, start, results, head=DOCUMENT_WRITE, piece=MIB_CHUNK, pieces=68):
    """A request of HEAD whose body, PIECES times PIECE (a 1 MiB chunk of a chunked body by
    default), goes on until the server answers: appends its status line, body, whether the
    server closed the connection, and the seconds from the first byte sent to the whole answer,
    once START is set."""
    sock = connect(port, 30)
    start.wait(30)
    began = time.monotonic()
    sock.sendall(head)
    for _ in range(pieces):
        readable, _, _ = select.select([sock], [], [], 0)
        if readable:
            break
        try:
            sock.sendall(piece)
        except OSError:
            break
    data = read_response(sock, time.monotonic() + 30)
    answered = time.monotonic() - began
    rest, closed = read_until_closed(sock, time.monotonic() + 10)
    data += rest
    sock.close()
    body = data.split(b"\r\n\r\n", 1)[-1] if b"\r\n\r\n" in data else b""
    results.append((status_line(data), body.decode("latin-1"), closed, answered))


def flood(port, count, **request):
    """COUNT uploads at once (upload, with REQUEST's arguments): the statuses and bodies they got
    (each distinct one once), how many saw the connection closed, and the slowest answer."""
    start, results = threading.Event(), []
    threads = [threading.Thread(target=upload, args=(port, start, results), kwargs=request,
                                daemon=True)
               for _ in range(count)]
    for thread in threads:
        thread.start()
    start.set()
    for thread in threads:
        thread.join(60)
        check_parent()
    statuses = ",".join(sorted({status for status, _, _, _ in results})) or "none"
    bodies = "|".join(sorted({body for _, body, _, _ in results}))
    closed = sum(1 for _, _, was_closed, _ in results if was_closed)
    slowest = max((seconds for _, _, _, seconds in results), default=-1)
    print("status=%s answers=%d closed=%d slowest=%.3f body=%s"
          % (statuses, len(results), closed, slowest, bodies))


def chunked_flood(port, count):
    """COUNT document writes at once, each a chunked body that goes on."""
    flood(port, count)


def resolve_flood(port, count, framing):
    """COUNT resolutions of a comment at once, each with a body of 60 MiB, announced by its
    length or chunked."""
    head = b"POST /api/comments/nope/resolve HTTP/1.1\r\nHost: 127.0.0.1\r\n"
    if framing == "length":
        flood(port, count, head=head + b"Content-Length: 62914560\r\n\r\n",
              piece=b"x" * (1 << 20), pieces=60)
    else:
        flood(port, count, head=head + b"Transfer-Encoding: chunked\r\n\r\n", pieces=60)


def unescape(request):
    return request.encode("latin-1").decode("unicode_escape").encode("latin-1")


def first_status_line(port, request):
    sock = connect(port)
    sock.sendall(unescape(request))
    data = read_until(sock, time.monotonic() + 10, lambda data: b"\r\n" in data)
    sock.close()
    print("status=%s" % status_line(data))


def raw(port, request, timed=False):
    sock = connect(port)
    start = time.monotonic()
    sock.sendall(unescape(request))
    data, closed = read_until_closed(sock, time.monotonic() + (12 if timed else 5))
    seconds = time.monotonic() - start
    sock.close()
    answers = data.count(b"HTTP/1.1 ")
    body = data.split(b"\r\n\r\n", 1)[-1] if answers == 1 else b""
    print("status=%s%s answers=%d closed=%s body=%s"
          % (status_line(data), allow_field(data), answers, "yes" if closed else "no",
             body.decode("latin-1")),
          end=" seconds=%.3f\n" % seconds if timed else "\n")


def main():
    command, port = sys.argv[1], int(sys.argv[2])
    if command == "raw":
        raw(port, sys.argv[3])
    elif command == "raw_lines":
        for line in sys.stdin:
            check_parent()
            request = line.rstrip("\n")
            if request.startswith("status_line "):
                first_status_line(port, request[len("status_line "):])
            else:
                raw(port, request, timed=True)
            sys.stdout.flush()
    elif command == "resolve_flood":
        resolve_flood(port, int(sys.argv[3]), sys.argv[4])
    elif command == "slow":
        slow(port)
    elif command == "slow_body":
        slow_body(port)
    else:
        {"trickle": trickle, "streams": streams, "busy": busy,
         "chunked_flood": chunked_flood}[command](port, int(sys.argv[3]))


if __name__ == "__main__":
    main()
