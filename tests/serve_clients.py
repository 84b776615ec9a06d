#!/usr/bin/env python3
"""Clients for tests/serve.sh that curl cannot be, and the example's
application under a server that gives it no socket.

  serve_clients.py port                        a free TCP port on 127.0.0.1
  serve_clients.py head PORT TARGET            a HEAD request on a connection of
                                               its own: the status line, and how
                                               many bytes came after the headers
  serve_clients.py drop PORT TARGET            reads the headers and part of the
                                               body, then closes the connection
  serve_clients.py stall PORT TARGET SECONDS [tls]   reads nothing for SECONDS,
                                               then all that comes: "ended early"
                                               when the server ended the body short
  serve_clients.py wsgi EXAMPLE FOLDER TARGET [RANGE]   the body the application
                                               returns (without gunicorn's socket)
                                               on standard output, its status on
                                               standard error ("ended: WHY" after
                                               it when the body was cut short)
"""
import os
import socket
import ssl
import sys
import time


def connect(port, request):
    sock = socket.create_connection(("127.0.0.1", int(port)), timeout=20)
    sock.sendall(request.encode())
    return sock


def read_headers(sock):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    return head.decode("latin-1"), rest


def read_all(sock, data=b""):
    data = bytearray(data)
    while True:
        try:
            chunk = sock.recv(1 << 16)
        except (ConnectionResetError, ssl.SSLError):  # a TLS stream cut short
            return data
        if not chunk:
            return data
        data += chunk


def length_of(head):
    for line in head.split("\r\n")[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            return int(value)
    return None


def head(port, target):
    sock = connect(port, f"HEAD {target} HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n")
    status, rest = read_headers(sock)
    rest = read_all(sock, rest)
    print(status.split("\r\n")[0], f"content-length={length_of(status)}", f"body={len(rest)}")


def drop(port, target):
    sock = connect(port, f"GET {target} HTTP/1.1\r\nHost: test\r\n\r\n")
    status, _ = read_headers(sock)
    sock.recv(1000)
    sock.close()
    print(status.split("\r\n")[0])


def stall(port, target, seconds, tls=None):
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.settimeout(60)
    sock.connect(("127.0.0.1", int(port)))
    if tls:
        context = ssl.create_default_context()
        context.check_hostname, context.verify_mode = False, ssl.CERT_NONE
        sock = context.wrap_socket(sock)
    sock.sendall(f"GET {target} HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n".encode())
    time.sleep(float(seconds))
    status, rest = read_headers(sock)
    body = read_all(sock, rest)
    length = length_of(status)
    print("ended early" if length is None or len(body) < length else "complete", len(body), length)


def wsgi(example, folder, target, wanted=None):
    os.environ["PRODTAG_SERVE_FOLDER"] = folder
    sys.path.insert(0, example)
    import app

    path, _, query = target.partition("?")
    environ = {"REQUEST_METHOD": "GET", "PATH_INFO": path, "QUERY_STRING": query, "wsgi.errors": sys.stderr}
    if wanted:
        environ["HTTP_RANGE"] = wanted
    seen = {}
    before = len(os.listdir("/proc/self/fd"))

    def start_response(status, headers):
        seen["status"] = status
        return sys.stdout.buffer.write

    body = app.application(environ, start_response)
    ended = ""
    try:
        for chunk in body:
            sys.stdout.buffer.write(chunk)
    except Exception as error:  # what a server does: the connection ended
        ended = f" ended: {error}"
    finally:
        getattr(body, "close", lambda: None)()
    # The prepared file keeps one descriptor; nothing else may stay open.
    print(seen["status"], f"descriptors={len(os.listdir('/proc/self/fd')) - before}{ended}", file=sys.stderr)


def port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        print(sock.getsockname()[1])


if __name__ == "__main__":
    command, *args = sys.argv[1:]
    {"port": port, "head": head, "drop": drop, "stall": stall, "wsgi": wsgi}[command](*args)
