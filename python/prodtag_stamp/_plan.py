"""A plan: one tag stamped into one prepared file, as a length, an ETag and
pieces, and any range of its bytes read into Python or written to a
descriptor or socket by the library (sendfile where the kernel can)."""
import ctypes
import socket
import struct
import weakref
from typing import Iterator, NamedTuple, Optional, Protocol, Union

from . import _library, errors
from ._handle import Handle
from ._library import call, lib

CHUNK = 256 * 1024


class HasFileno(Protocol):
    def fileno(self) -> int: ...


Output = Union[int, HasFileno]


class Piece(NamedTuple):
    """A stretch of the stamped file from position `at`, `length` bytes long:
    the prepared file's bytes from `file_offset`, or `data`, the stamp's own."""
    at: int
    length: int
    file_offset: Optional[int]
    data: Optional[bytes]


class Plan:
    """Made by PreparedFile.plan(). Closed by close(), by leaving a `with`
    block, or by the garbage collector; its prepared file stays open (in the
    library) until its last plan is closed."""

    def __init__(self, handle: Handle, etag: str) -> None:
        self._handle = handle
        self._finalizer = weakref.finalize(self, handle.close)
        pointer = handle.acquire()
        try:
            self.length: int = lib.prodtag_stamp_length(pointer)
            self.pieces: tuple[Piece, ...] = tuple(_pieces(pointer))
        finally:
            handle.release()
        # The same file and tag stamped by the same library: a strong ETag.
        self.etag: str = etag

    def close(self) -> None:
        self._finalizer()

    @property
    def closed(self) -> bool:
        return self._handle.closed

    def __enter__(self) -> "Plan":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def iter_bytes(self, start: int = 0, end: Optional[int] = None) -> Iterator[bytes]:
        """The stamped bytes from `start` to `end`, both included (as HTTP
        counts them; None or a position past the end: to the end), in chunks.
        The first chunk is read at once, so that a range past the end
        (OutOfRange) or a file that changed since it was prepared (ReadFailed)
        raises here, before anything has been handed on."""
        last = self._last(start, end)
        first_chunk = self._read(start, min(CHUNK, last - start + 1))
        return self._chunks(first_chunk, start + len(first_chunk), last)

    def write_to(self, out: Output, start: int = 0, end: Optional[int] = None) -> int:
        """Writes the stamped bytes `start` to `end` (as iter_bytes counts
        them) to the descriptor or socket `out` at its position, the file's
        stretches by the kernel's copy, and returns how many were written. A
        socket's timeout (settimeout) bounds the wait for a client that takes
        nothing (WriteFailed), as the socket's SO_SNDTIMEO does."""
        last = self._last(start, end)
        fd = out if isinstance(out, int) else out.fileno()
        with _send_timeout(out):
            pointer = self._handle.acquire()
            try:
                call(lib.prodtag_stamp_write_range, pointer, start, last, fd)
            finally:
                self._handle.release()
        return last - start + 1

    def _last(self, start: int, end: Optional[int]) -> int:
        if start < 0 or (end is not None and end < start):
            raise ValueError(f"not a range: {start}-{'' if end is None else end}")
        if start >= self.length:
            # The library's refusal, with the program's message.
            self._read(start, 1)
        return self.length - 1 if end is None else min(end, self.length - 1)

    def _chunks(self, chunk: bytes, at: int, last: int) -> Iterator[bytes]:
        yield chunk
        while at <= last:
            chunk = self._read(at, min(CHUNK, last - at + 1))
            at += len(chunk)
            yield chunk

    def _read(self, first: int, size: int) -> bytes:
        buffer, got = ctypes.create_string_buffer(size), ctypes.c_size_t()
        pointer = self._handle.acquire()
        try:
            call(lib.prodtag_stamp_read_range, pointer, first, buffer, size, ctypes.byref(got))
        finally:
            self._handle.release()
        if got.value != size:
            raise errors.ReadFailed(f"read {got.value} bytes of {size} at {first}")
        return buffer.raw


def _pieces(pointer: int) -> Iterator[Piece]:
    piece = _library.Piece()
    for index in range(lib.prodtag_stamp_piece_count(pointer)):
        lib.prodtag_stamp_get_piece(pointer, index, ctypes.byref(piece))
        if piece.from_file:
            yield Piece(piece.at, piece.length, piece.file_offset, None)
        else:
            yield Piece(piece.at, piece.length, None, ctypes.string_at(piece.bytes, piece.length))


class _send_timeout:
    """Python's own socket timeout (settimeout) is a non-blocking descriptor
    that Python waits on itself, which the library cannot see: for the call,
    the socket's SO_SNDTIMEO says it, and is then put back."""

    def __init__(self, out: Output) -> None:
        self._sock: Optional[socket.socket] = None
        self._timeout = 0.0
        if isinstance(out, socket.socket) and out.gettimeout():
            self._sock, self._timeout = out, out.gettimeout() or 0.0

    def __enter__(self) -> None:
        if self._sock is None:
            return
        self._saved = self._sock.getsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.calcsize("ll"))
        # A timeout below a microsecond stays one: 0 would be none at all.
        seconds = int(self._timeout)
        microseconds = max(int((self._timeout - seconds) * 1e6), 0 if seconds else 1)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.pack("ll", seconds, microseconds))

    def __exit__(self, *_: object) -> None:
        if self._sock is not None:
            self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, self._saved)
