"""A download's body sent straight onto gunicorn's socket (environ
["gunicorn.socket"]: a thread's blocking socket, or the gevent worker's
non-blocking one): the file's stretches by os.sendfile, the stamp's bytes by
sendall, so that no byte of the file passes through Python."""
import os
import select
import socket
import struct
from typing import Callable, Iterator, Optional

from ._download import Download


def slices(download: Download, first: int, last: int) -> Iterator[tuple[Optional[int], int, Optional[bytes]]]:
    """(file_offset, count, None) or (None, count, data) for the bytes
    first..last, in order."""
    end = last + 1
    for at, length, file_offset, data in download.pieces:
        low, high = max(first, at), min(end, at + length)
        if low >= high:
            continue
        if data is None:
            assert file_offset is not None
            yield file_offset + low - at, high - low, None
        else:
            yield None, high - low, data[low - at:high - at]


def send(sock: socket.socket, write: Callable[[bytes], object], download: Download, first: int, last: int,
         send_timeout: float, ended: Callable[[str], None]) -> None:
    """Sends the headers (gunicorn's write) and then the bytes. A failure
    after the headers ends the connection, so that the client sees a short
    body and gunicorn does not reuse it; `ended` says why."""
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
        for offset, count, data in slices(download, first, last):
            if data is not None:
                sock.sendall(data)
                continue
            assert offset is not None
            while count:
                try:
                    sent = os.sendfile(sock.fileno(), download.fd, offset, count)
                except BlockingIOError:
                    if not event_loop:
                        raise  # the kernel's send timeout
                    _wait_writable(sock, send_timeout)
                    continue
                if sent == 0:
                    raise OSError("the file is shorter than when it was planned")
                offset, count = offset + sent, count - sent
    except OSError as error:
        took_nothing = isinstance(error, (BlockingIOError, TimeoutError))
        ended(f"the client took nothing for {send_timeout:g} s" if took_nothing else str(error))
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass


def _wait_writable(sock: socket.socket, seconds: float) -> None:
    """Waits until the socket takes more, TimeoutError after `seconds`.
    select.poll is looked up at each call: under gevent it is the patched,
    cooperative one, so other clients are served meanwhile."""
    poller = select.poll()
    poller.register(sock.fileno(), select.POLLOUT)
    if not poller.poll(seconds * 1000 if seconds else None):
        raise TimeoutError
