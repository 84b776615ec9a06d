#!/usr/bin/env python3
"""What a server facing clients must survive, tried against one on 127.0.0.1
(for tests/serve_deploy.sh and bench/serve):

  serve_probes.py slow PORT TARGET [CLIENTS [PROBES]]
      CLIENTS connections (40) send a request line and headers one byte every
      2 s, connecting again whenever the server closes one, while PROBES
      requests (4) for TARGET, one every 2 s on connections of their own, must
      each be answered whole within 5 s. Prints "answered N of PROBES".
  serve_probes.py pipeline PORT TARGET [COUNT]
      COUNT GET requests for TARGET (7) sent at once on one connection, the
      answers read in turn, 10 s for all. Prints "answered N of COUNT".
"""
import select
import socket
import sys
import threading
import time

DRIBBLE = b"GET / HTTP/1.1\r\nHost: test\r\nUser-Agent: " + b"s" * 200 + b"\r\n\r\n"


def connect(port, timeout):
    return socket.create_connection(("127.0.0.1", int(port)), timeout=timeout)


def read_answer(sock, data, deadline):
    """One answer (status line, headers, Content-Length bytes) from the
    socket's stream, after `data` already read: (status code, what was read
    past it); Late if it does not come whole in time."""
    while b"\r\n\r\n" not in data:
        data += receive(sock, deadline)
    head, _, data = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    length = next((int(value) for name, _, value in (line.partition(":") for line in lines[1:])
                   if name.strip().lower() == "content-length"), None)
    if length is None:
        raise Late
    # Counted, not kept: a body of 50 MB is read in chunks of a few dozen KB.
    while len(data) < length:
        length -= len(data)
        data = receive(sock, deadline)
    return int(lines[0].split()[1]), data[length:]


class Late(Exception):
    pass


def receive(sock, deadline):
    left = deadline - time.monotonic()
    if left <= 0:
        raise Late
    sock.settimeout(left)
    try:
        chunk = sock.recv(1 << 20)
    except (socket.timeout, ConnectionError):
        raise Late
    if not chunk:
        raise Late
    return chunk


def answered(port, target, seconds):
    deadline = time.monotonic() + seconds
    try:
        with connect(port, seconds) as sock:
            sock.sendall(f"GET {target} HTTP/1.1\r\nHost: test\r\nConnection: close\r\n\r\n".encode())
            return read_answer(sock, b"", deadline)[0] == 200
    except (Late, OSError):
        return False


def slow(port, target, clients=40, probes=4):
    clients, probes = int(clients), int(probes)
    stop, holding = threading.Event(), threading.Event()

    def dribble():
        socks = {}
        while not stop.is_set():
            for i in range(clients):
                sock, sent = socks.get(i, (None, 0))
                try:
                    if sock is None or sent == len(DRIBBLE) or select.select([sock], [], [], 0)[0]:
                        # Closed by the server (or answered): connect again.
                        if sock is not None:
                            sock.close()
                        sock, sent = connect(port, 2), 0
                    sock.send(DRIBBLE[sent:sent + 1])
                    socks[i] = (sock, sent + 1)
                except OSError:
                    socks[i] = (None, 0)
            holding.set()
            stop.wait(2)
        for sock, _ in socks.values():
            if sock is not None:
                sock.close()

    dribbler = threading.Thread(target=dribble)
    dribbler.start()
    try:
        holding.wait(30)  # every slow client has connected and sent its first byte
        count = 0
        for _ in range(probes):
            started = time.monotonic()
            count += answered(port, target, 5)
            stop.wait(max(0, 2 - (time.monotonic() - started)))
    finally:
        stop.set()
        dribbler.join()
    print(f"answered {count} of {probes}")


def pipeline(port, target, count=7):
    count = int(count)
    deadline = time.monotonic() + 10
    done, rest = 0, b""
    try:
        with connect(port, 10) as sock:
            sock.sendall(f"GET {target} HTTP/1.1\r\nHost: test\r\n\r\n".encode() * count)
            while done < count:
                status, rest = read_answer(sock, rest, deadline)
                if status != 200:
                    break
                done += 1
    except (Late, OSError):
        pass
    print(f"answered {done} of {count}")


if __name__ == "__main__":
    command, *args = sys.argv[1:]
    {"slow": slow, "pipeline": pipeline}[command](*args)
