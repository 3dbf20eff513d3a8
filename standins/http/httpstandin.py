#!/usr/bin/env python3
"""Loopback stand-in for the outside HTTP and HTTPS servers.

One process serves plain HTTP on one free port and HTTPS on one free port per
certificate it is given, on 127.0.0.1 (and ::1 with the same port when the host
has it) only. It talks to the test through files in its control folder:

  ready                 written once every port listens:
                          pid <process id>
                          http <port>
                          https <label> <port>       (one line per certificate)
  answers/*.answer      scripted answers, written by the test before it sends;
                        the highest-numbered file whose path matches wins
  requests/NNNNNN.raw   every request exactly as it came off the wire
  requests/NNNNNN.meta  written after the .raw file: "listener <label>",
                        "complete 0|1" (0: the client went away mid-body)
  requests/NNNNNN.gone  written when the client went away during an answer that
                        never ends (a head, chunk extensions, a trickled body,
                        a TLS handshake) or before a flood's end: "head-bytes
                        <bytes of the answer sent>", "ms <since it began>"
  handshake             while present, every TLS handshake is held:
                          trickle <ms>   the server's handshake bytes one at a
                                         time, one every <ms>
                          stall          the client's hello is read, nothing
                                         is ever answered
                        until the client goes away; each such connection is
                        recorded with an empty request and "handshake 1"
  stopped               written when the process ends (SIGTERM, its life span,
                        or the end of its lifeline)

With --lifeline PORT the stand-in first connects to 127.0.0.1:PORT, where the
test program that starts it listens, and ends as soon as that connection ends:
the test program closed it, or ended in any way (killed included), since the
connection goes with its process. The stand-in is not a child of the test
program (Wine starts host programs detached), so it cannot learn of that
program's end from its parent.

Answer file: text lines up to the first empty line, then the body bytes.
  path /exact/target     (or "*" for every target without its own answer)
  action respond | drop | stall | cut | hangup | console | trickle | flood
         | trickle-head | endless-head | reset-head | chunk-extensions
                         drop: read the request, close without a byte of answer
                         hangup: reset the connection right after the request
                         head, before its body (the client's writes fail)
                         stall: send nothing for stall-ms, then close
                         cut: send the head and cut-after body bytes, then close
                         console: the management-console mode (tarvoconsole.py)
                         trickle: a body that never ends, the body once
                         every stall-ms until the client goes away: chunked,
                         or with framing close without length
                         flood: the body repeat times, streamed
                         trickle-head: the status line, then one byte of a
                         header line once every stall-ms, never ending
                         endless-head: the status line, then a header line
                         of 1,000 bytes once every stall-ms, never ending
                         reset-head: the status line and half a header
                         line, then a reset (no end of the head)
                         chunk-extensions: a chunked head, then a chunk-size
                         line whose extensions never end: 100 bytes of them
                         once every stall-ms
                         cut-chunk: a chunked body whose one chunk announces
                         100 bytes more than the body, then close
                         no-last-chunk: the body as one whole chunk, then
                         close without the last chunk
                         oversize-chunk: a chunk size of ffffffffffffffff,
                         the body, then close
                         framed: a well-formed answer framed as framing says
                         reset-body: the head (its Content-Length as length
                         says), cut-after body bytes, then a reset
                         held: the head with the body's Content-Length and
                         cut-after body bytes; the rest once the file
                         "release" appears in the control folder (it is
                         removed), then close; closed unsent after stall-ms
  version HTTP/1.1       the version of the status line
  status 200 OK
  header Name: value     (repeatable)
  length auto | none     auto: Content-Length of the body; none: no
                         Content-Length, the connection closes after the body
  stall-ms 30000
  cut-after 100
  repeat 1000
  framing keep-alive     (framed) keep-alive: Content-Length and "Connection:
                         keep-alive", the connection stays open; length:
                         Content-Length, "Connection: close", then the close;
                         close: no length, "Connection: close", the close ends
                         it; chunked: chunks and the last chunk, kept open
  chunk-bytes 0          (framed, chunked) body bytes per chunk; 0: one chunk
  segment-bytes 0        (framed) not 0: the whole answer goes out this many
                         bytes per send, each its own TCP segment

Without a matching answer the stand-in answers 404 with an empty body.
"""

import argparse
import os
import select
import signal
import socket
import ssl
import struct
import sys
import threading
import time

CONTROL = None
SEQUENCE = 0
SEQUENCE_LOCK = threading.Lock()
STOPPING = threading.Event()


def write_atomic(path, data):
    tmp = path + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, path)


def finish(*_):
    if not STOPPING.is_set():
        STOPPING.set()
        try:
            write_atomic(os.path.join(CONTROL, "stopped"), b"%d\n" % os.getpid())
        except OSError:
            pass
    os._exit(0)


class Answer:
    def __init__(self):
        self.action = "respond"
        self.status = "404 Not Found"
        self.headers = []
        self.length = "auto"
        self.stall_ms = 30000
        self.cut_after = 0
        self.repeat = 0
        self.body = b""
        self.version = "HTTP/1.1"
        self.framing = "keep-alive"
        self.chunk_bytes = 0
        self.segment_bytes = 0


# Answer-file keys that set a field of the answer, with the field's type.
FIELDS = {
    "action": ("action", str), "status": ("status", str), "length": ("length", str),
    "stall-ms": ("stall_ms", int), "cut-after": ("cut_after", int), "repeat": ("repeat", int),
    "version": ("version", str), "framing": ("framing", str),
    "chunk-bytes": ("chunk_bytes", int), "segment-bytes": ("segment_bytes", int),
}


def parse_answer(data):
    head, sep, body = data.partition(b"\n\n")
    answer = Answer()
    answer.body = body if sep else b""
    path = None
    for line in head.decode("utf-8", "replace").split("\n"):
        key, _, value = line.partition(" ")
        if key == "path":
            path = value
        elif key == "header":
            answer.headers.append(value)
        elif key in FIELDS:
            name, kind = FIELDS[key]
            setattr(answer, name, kind(value))
    return path, answer


def find_answer(target):
    folder = os.path.join(CONTROL, "answers")
    try:
        names = sorted(n for n in os.listdir(folder) if n.endswith(".answer"))
    except OSError:
        names = []
    exact = fallback = None
    for name in names:
        try:
            with open(os.path.join(folder, name), "rb") as f:
                path, answer = parse_answer(f.read())
        except (OSError, ValueError):
            continue
        if path == target:
            exact = answer
        elif path == "*":
            fallback = answer
    return exact or fallback or Answer()


def record(listener, raw, complete, handshake=False):
    global SEQUENCE
    with SEQUENCE_LOCK:
        SEQUENCE += 1
        number = SEQUENCE
    base = os.path.join(CONTROL, "requests", "%06d" % number)
    write_atomic(base + ".raw", raw)
    write_atomic(base + ".meta", b"listener %s\ncomplete %d\nhandshake %d\n" %
                 (listener.encode(), complete, handshake))
    return base


def note_gone(base, sent, start):
    write_atomic(base + ".gone", b"head-bytes %d\nms %d\n" %
                 (sent, int((time.monotonic() - start) * 1000)))


def hold_lifeline(port):
    """Connects to the test program's lifeline and ends this process once the
    connection ends; the process ends at once when it cannot connect."""
    try:
        line = socket.create_connection(("127.0.0.1", port), timeout=20)
        line.settimeout(None)
    except OSError:
        finish()

    def watch():
        try:
            while line.recv(4096):
                pass
        except OSError:
            pass
        finish()

    threading.Thread(target=watch, daemon=True).start()


def client_gone(conn, seconds):
    """Waits up to seconds; True once the client closed or reset its side."""
    readable, _, _ = select.select([conn], [], [], seconds)
    if not readable:
        return False
    try:
        return not conn.recv(65536)
    except OSError:
        return True


def pour(conn, answer, base, head, next_piece):
    """Sends head, then next_piece(sent) once every stall-ms until the client
    goes away; notes how much was sent and for how long."""
    start = time.monotonic()
    sent = 0
    try:
        conn.sendall(head)
        sent += len(head)
        while not STOPPING.is_set():
            piece = next_piece(sent)
            conn.sendall(piece)
            sent += len(piece)
            STOPPING.wait(answer.stall_ms / 1000.0)
    except OSError:
        pass
    note_gone(base, sent, start)


def endless_head(conn, answer, base):
    """A head that never ends: one byte of a header line at a time
    (trickle-head) or 1,000-byte header lines (endless-head)."""
    line = ("%s %s\r\n" % (answer.version, answer.status)).encode("utf-8")
    numbered = [0]

    def next_piece(sent):
        if answer.action == "trickle-head":
            return b"X-Slow: " if sent == len(line) else b"s"
        numbered[0] += 1
        name = b"X-Line-%d: " % numbered[0]
        return name + b"h" * (998 - len(name)) + b"\r\n"

    pour(conn, answer, base, line, next_piece)


def endless_chunk_extensions(conn, answer, base):
    """A chunked answer whose first chunk-size line never ends: 100 bytes of
    extensions once every stall-ms."""
    head = ("%s %s\r\n%sTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n1" %
            (answer.version, answer.status,
             "".join(h + "\r\n" for h in answer.headers))).encode("utf-8")
    pour(conn, answer, base, head, lambda sent: b";x=" + b"e" * 97)


def held_handshake(conn, listener, context, mode):
    """A TLS handshake that never finishes: the server's bytes one at a time
    (trickle) or none at all (stall), until the client goes away."""
    base = record(listener, b"", 0, True)
    start = time.monotonic()
    sent = 0
    incoming, outgoing = ssl.MemoryBIO(), ssl.MemoryBIO()
    tls = context.wrap_bio(incoming, outgoing, server_side=True)
    pending = b""
    try:
        interval = int(mode[1]) / 1000.0 if mode[0] == "trickle" else None
        while not STOPPING.is_set():
            if not pending:
                try:
                    tls.do_handshake()
                except ssl.SSLWantReadError:
                    pass
                pending = outgoing.read()
            if pending and interval is not None:
                conn.sendall(pending[:1])
                pending = pending[1:]
                sent += 1
                if client_gone(conn, interval):
                    break
                continue
            # Nothing to send (or never sending): take what the client says.
            readable, _, _ = select.select([conn], [], [], 0.5)
            if readable:
                data = conn.recv(65536)
                if not data:
                    break
                incoming.write(data)
    except (OSError, ssl.SSLError, ValueError):
        pass
    note_gone(base, sent, start)
    conn.close()


def handshake_mode():
    try:
        with open(os.path.join(CONTROL, "handshake"), "rb") as f:
            return f.read().decode("utf-8", "replace").split()
    except OSError:
        return None


def read_head(conn, pending):
    """Returns (head, rest) or None when the client closed first."""
    data = pending
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(65536)
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head + b"\r\n\r\n", rest


def read_body(conn, head, data):
    """Returns (body, rest, complete)."""
    length = 0
    chunked = False
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        name = name.strip().lower()
        if name == b"content-length":
            length = int(value.strip() or b"0")
        elif name == b"transfer-encoding" and b"chunked" in value.lower():
            chunked = True
    if chunked:
        # Keep the chunked bytes as they came; only find where they end.
        while not data.endswith(b"0\r\n\r\n"):
            chunk = conn.recv(65536)
            if not chunk:
                return data, b"", False
            data += chunk
        return data, b"", True
    while len(data) < length:
        chunk = conn.recv(65536)
        if not chunk:
            return data, b"", False
        data += chunk
    return data[:length], data[length:], True


def reset_head(conn, answer):
    """The status line and half a header line, then a reset."""
    conn.sendall(("%s %s\r\nContent-Ty" % (answer.version, answer.status)).encode("utf-8"))
    time.sleep(0.2)
    hang_up(conn)


def hang_up(conn):
    """Resets the connection at once, so the client's next write fails."""
    conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    conn.close()


def framed(conn, answer):
    """A well-formed answer framed as a real server frames it; True when the
    connection stays open for the next request."""
    lines = [answer.version + " " + answer.status] + answer.headers
    body = answer.body
    keep = answer.framing in ("keep-alive", "chunked")
    if answer.framing in ("keep-alive", "length"):
        lines.append("Content-Length: %d" % len(body))
    if answer.framing == "chunked":
        lines.append("Transfer-Encoding: chunked")
        size = answer.chunk_bytes or max(1, len(body))
        pieces = [body[i:i + size] for i in range(0, len(body), size)]
        body = b"".join(b"%x\r\n%s\r\n" % (len(p), p) for p in pieces) + b"0\r\n\r\n"
    lines.append("Connection: keep-alive" if keep else "Connection: close")
    data = ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") + body
    if not answer.segment_bytes:
        conn.sendall(data)
        return keep
    # Each piece its own segment: no coalescing, and a pause the peer's
    # reads cannot span.
    conn.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    step = answer.segment_bytes
    for i in range(0, len(data), step):
        conn.sendall(data[i:i + step])
        time.sleep(0.002)
    return keep


def send_answer(conn, answer, base):
    if answer.action == "framed":
        return framed(conn, answer)
    if answer.action == "reset-body":
        lines = [answer.version + " " + answer.status] + answer.headers
        if answer.length == "auto":
            lines.append("Content-Length: %d" % len(answer.body))
        lines.append("Connection: close")
        conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") +
                     answer.body[: answer.cut_after])
        time.sleep(0.2)
        hang_up(conn)
        return False
    if answer.action == "held":
        lines = [answer.version + " " + answer.status] + answer.headers
        lines += ["Content-Length: %d" % len(answer.body), "Connection: close"]
        conn.sendall(("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") +
                     answer.body[: answer.cut_after])
        release = os.path.join(CONTROL, "release")
        deadline = time.monotonic() + answer.stall_ms / 1000.0
        while not os.path.exists(release):
            if STOPPING.is_set() or time.monotonic() > deadline:
                return False
            time.sleep(0.01)
        try:
            os.remove(release)
        except OSError:
            pass
        conn.sendall(answer.body[answer.cut_after:])
        return False
    if answer.action == "drop":
        return False
    if answer.action == "stall":
        STOPPING.wait(answer.stall_ms / 1000.0)
        return False
    chunked_head = "%s %s\r\n%sTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n" % (
        answer.version, answer.status, "".join(h + "\r\n" for h in answer.headers))
    if answer.action in ("cut-chunk", "no-last-chunk", "oversize-chunk"):
        if answer.action == "cut-chunk":
            body = b"%x\r\n%s" % (len(answer.body) + 100, answer.body)
        elif answer.action == "no-last-chunk":
            body = b"%x\r\n%s\r\n" % (len(answer.body), answer.body)
        else:
            body = b"ffffffffffffffff\r\n" + answer.body
        conn.sendall(chunked_head.encode("utf-8") + body)
        return False
    if answer.action == "trickle":
        chunked = answer.framing != "close"
        head = chunked_head if chunked else "%s %s\r\n%sConnection: close\r\n\r\n" % (
            answer.version, answer.status, "".join(h + "\r\n" for h in answer.headers))
        piece = answer.body or b"x"
        framed_piece = b"%x\r\n%s\r\n" % (len(piece), piece) if chunked else piece
        pour(conn, answer, base, head.encode("utf-8"), lambda sent: framed_piece)
        return False
    if answer.action == "flood":
        lines = [answer.version + " " + answer.status] + answer.headers
        if answer.length == "auto":
            lines.append("Content-Length: %d" % (len(answer.body) * answer.repeat))
        lines.append("Connection: close")
        piece = answer.body or b"x"
        block = piece * max(1, 65536 // len(piece))
        per_block = len(block) // len(piece)
        left = answer.repeat
        start = time.monotonic()
        sent = 0
        try:
            head = ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8")
            conn.sendall(head)
            sent += len(head)
            while left > 0 and not STOPPING.is_set():
                n = min(left, per_block)
                data = block if n == per_block else piece * n
                conn.sendall(data)
                sent += len(data)
                left -= n
        except OSError:
            # The client left before the end: how much it was sent by then.
            note_gone(base, sent, start)
        return False
    lines = [answer.version + " " + answer.status]
    lines += answer.headers
    keep = answer.length == "auto" and answer.action == "respond"
    if answer.length == "auto":
        lines.append("Content-Length: %d" % len(answer.body))
    if not keep:
        lines.append("Connection: close")
    head = ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8")
    body = answer.body
    if answer.action == "cut":
        body = body[: answer.cut_after]
    conn.sendall(head + body)
    return keep


def serve_connection(conn, listener):
    pending = b""
    try:
        while True:
            got = read_head(conn, pending)
            if got is None:
                return
            head, pending = got
            parts = head.split(b"\r\n", 1)[0].split(b" ")
            target = parts[1].decode("utf-8", "replace") if len(parts) > 1 else ""
            answer = find_answer(target)
            if answer.action == "hangup":
                record(listener, head + pending, 0)
                hang_up(conn)
                return
            body, pending, complete = read_body(conn, head, pending)
            base = record(listener, head + body, complete)
            if complete and answer.action in ("trickle-head", "endless-head"):
                endless_head(conn, answer, base)
                return
            if complete and answer.action == "chunk-extensions":
                endless_chunk_extensions(conn, answer, base)
                return
            if complete and answer.action == "reset-head":
                reset_head(conn, answer)
                return
            if complete and answer.action == "console":
                import tarvoconsole
                answer = tarvoconsole.answer(CONTROL, head, body, Answer)
            if not complete or not send_answer(conn, answer, base):
                return
    except (OSError, ssl.SSLError, ValueError):
        return
    finally:
        try:
            conn.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        conn.close()


def accept_loop(server, listener, context):
    while True:
        try:
            conn, _ = server.accept()
        except OSError:
            return
        threading.Thread(target=handshake_and_serve, args=(conn, listener, context),
                         daemon=True).start()


def handshake_and_serve(conn, listener, context):
    mode = handshake_mode() if context is not None else None
    if mode:
        held_handshake(conn, listener, context, mode)
        return
    if context is not None:
        try:
            conn.settimeout(30)
            conn = context.wrap_socket(conn, server_side=True)
            conn.settimeout(None)
        except (OSError, ssl.SSLError):
            conn.close()
            return
    serve_connection(conn, listener)


def listen(port=0):
    """Binds 127.0.0.1 on a free port and ::1 on the same port when it can."""
    sockets = []
    v4 = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    v4.bind(("127.0.0.1", port))
    v4.listen(64)
    sockets.append(v4)
    port = v4.getsockname()[1]
    try:
        v6 = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        v6.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 1)
        v6.bind(("::1", port))
        v6.listen(64)
        sockets.append(v6)
    except OSError:
        pass
    return port, sockets


def main():
    global CONTROL
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--dir", required=True, help="control folder (created if missing)")
    parser.add_argument("--https", nargs=3, action="append", default=[],
                        metavar=("LABEL", "CERT", "KEY"),
                        help="serve HTTPS with this PEM certificate chain and key")
    parser.add_argument("--life", type=float, default=900,
                        help="seconds after which the process ends on its own")
    parser.add_argument("--lifeline", type=int, default=0, metavar="PORT",
                        help="end when the connection to 127.0.0.1:PORT ends")
    args = parser.parse_args()
    CONTROL = args.dir
    for sub in ("answers", "requests"):
        os.makedirs(os.path.join(CONTROL, sub), exist_ok=True)
    signal.signal(signal.SIGTERM, finish)
    signal.signal(signal.SIGINT, finish)
    if args.lifeline:
        hold_lifeline(args.lifeline)
    # A test program that dies leaves no server behind for long.
    threading.Timer(args.life, finish).start()

    lines = ["pid %d" % os.getpid()]
    port, sockets = listen()
    lines.append("http %d" % port)
    for s in sockets:
        threading.Thread(target=accept_loop, args=(s, "http", None), daemon=True).start()
    for label, cert, key in args.https:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        port, sockets = listen()
        lines.append("https %s %d" % (label, port))
        for s in sockets:
            threading.Thread(target=accept_loop, args=(s, label, context), daemon=True).start()
    write_atomic(os.path.join(CONTROL, "ready"), ("\n".join(lines) + "\n").encode())
    while not STOPPING.is_set():
        STOPPING.wait(3600)


if __name__ == "__main__":
    sys.exit(main())
