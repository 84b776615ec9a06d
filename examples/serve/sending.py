"""Sends a range of a plan: the file's stretches by os.sendfile straight onto
the client's socket (gunicorn gives it as environ["gunicorn.socket"]: a
thread's blocking socket, or the gevent worker's non-blocking one), so that
the body never passes through Python; under a server without one, or
over gunicorn's own TLS, as chunks read with os.pread."""
import os
import select
import socket
import ssl
import struct

CHUNK = 1 << 20


def slices(plan, first, last):
    """(file_offset, count, None) or (None, count, data) for the stamped bytes
    first..last (inclusive), in order."""
    end = last + 1
    for at, length, file_offset, data in plan.pieces:
        low, high = max(first, at), min(end, at + length)
        if low >= high:
            continue
        if data is None:
            yield file_offset + low - at, high - low, None
        else:
            yield None, high - low, data[low - at:high - at]


def body(environ, write, plan, fd, first, last, send_timeout):
    """The response's body: sent here and nothing returned when the server
    gives its socket, else an iterable of chunks."""
    sock = environ.get("gunicorn.socket")
    if sock is None:
        return _Chunks(plan, os.dup(fd), first, last)
    if isinstance(sock, ssl.SSLSocket):
        # What sendfile puts on a TLS socket's descriptor goes around the TLS
        # layer: the client would get the file's bytes in clear amid the
        # stream. gunicorn writes the chunks; the TLS layer retries a send
        # that the kernel's timeout ends, so Python's own timeout ends a
        # client that takes nothing.
        sock.settimeout(send_timeout or None)
        return _Chunks(plan, os.dup(fd), first, last)
    # A client that takes nothing for send_timeout seconds ends its download
    # instead of holding this thread or task.
    event_loop = not os.get_blocking(sock.fileno())
    if event_loop:
        # gevent's socket: its descriptor is non-blocking, the socket object
        # waits cooperatively, with this timeout, in write and sendall.
        sock.settimeout(send_timeout or None)
    else:
        # A thread's blocking socket: the kernel keeps the timeout for
        # sendfile and send alike.
        seconds = int(send_timeout)
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO,
                        struct.pack("ll", seconds, int((send_timeout - seconds) * 1e6)))
    write(b"")  # the headers
    try:
        for offset, count, data in slices(plan, first, last):
            if data is not None:
                sock.sendall(data)
                continue
            while count:
                try:
                    sent = os.sendfile(sock.fileno(), fd, offset, count)
                except BlockingIOError:
                    if not event_loop:
                        raise  # the kernel's send timeout
                    _wait_writable(sock, send_timeout)
                    continue
                if sent == 0:
                    raise OSError("the file is shorter than when it was planned")
                offset, count = offset + sent, count - sent
    except OSError as error:
        # The headers are out: all that is left is to end the connection, so
        # that the client sees a short body and gunicorn does not reuse it.
        took_nothing = isinstance(error, (BlockingIOError, TimeoutError))
        why = f"the client took nothing for {send_timeout:g} s" if took_nothing else str(error)
        environ["wsgi.errors"].write(f"download of {environ.get('PATH_INFO')!r} ended: {why}\n")
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
    return []


def _wait_writable(sock, seconds):
    """Waits until the socket takes more, TimeoutError after `seconds`.
    select.poll is looked up at each call: under gevent it is the patched,
    cooperative one, so other clients are served meanwhile."""
    poller = select.poll()
    poller.register(sock.fileno(), select.POLLOUT)
    if not poller.poll(seconds * 1000 if seconds else None):
        raise TimeoutError


class _Chunks:
    """The range as chunks, for a server that sends what it is given; the
    server's call of close() closes the descriptor, started or not."""

    def __init__(self, plan, fd, first, last):
        self._fd, self._slices = fd, slices(plan, first, last)

    def __iter__(self):
        for offset, count, data in self._slices:
            if data is not None:
                yield data
                continue
            while count:
                chunk = os.pread(self._fd, min(count, CHUNK), offset)
                if not chunk:
                    raise OSError("the file is shorter than when it was planned")
                yield chunk
                offset, count = offset + len(chunk), count - len(chunk)

    def close(self):
        if self._fd >= 0:
            os.close(self._fd)
            self._fd = -1
