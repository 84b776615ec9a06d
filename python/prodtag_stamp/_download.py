"""One download's answer, for the WSGI and the ASGI helper alike: the file
opened as the request finds it, planned with its tag (or as it is), and the
status and headers that the request's method, Range and validators call for.

  what happened                                    status
  not GET or HEAD                                  405
  the path opens no regular file                   404
  the file cannot be stamped (damaged)             500, logged
  the tag is refused for this file                 400, logged
  the file could not be read, or changed           503, logged, Retry-After
  If-None-Match of its ETag                        304
  a range past the end                             416
  a range                                          206
  else                                             200
"""
import os
import stat
from typing import Iterator, NamedTuple, Optional, Union

from . import _http
from ._files import Key, Path, files
from ._plan import Piece, Plan
from ._prepared import entity_tag
from .errors import Error, Refused

CHUNK = 1 << 20
# What reading the file may raise: the library's failures, a file changed
# since it was prepared among them, and the system's.
READING_FAILED = (Error, OSError)


class Download:
    """The file as the request opened it (`fd`, `info`) and the plan of the
    request's tag, or None for the file as it is. Owns both: close()."""

    def __init__(self, fd: int, info: os.stat_result, plan: Optional[Plan]) -> None:
        self.fd, self.info, self.plan = fd, info, plan
        self.length = plan.length if plan else info.st_size
        self.etag = plan.etag if plan else entity_tag(info, None)
        self.pieces: tuple[Piece, ...] = plan.pieces if plan else (
            (Piece(0, info.st_size, 0, None),) if info.st_size else ())

    def read(self, first: int, last: int) -> Iterator[bytes]:
        """The bytes first..last in chunks, the first one read at once, so
        that a failure before any byte raises here."""
        if self.plan is not None:
            return self.plan.iter_bytes(first, last)
        chunk = self._pread(first, min(CHUNK, last - first + 1))
        return self._rest(chunk, first + len(chunk), last)

    def _rest(self, chunk: bytes, at: int, last: int) -> Iterator[bytes]:
        yield chunk
        while at <= last:
            chunk = self._pread(at, min(CHUNK, last - at + 1))
            at += len(chunk)
            yield chunk

    def _pread(self, offset: int, count: int) -> bytes:
        chunk = os.pread(self.fd, count, offset)
        if not chunk:
            raise OSError("the file is shorter than when it was planned")
        return chunk

    def close(self) -> None:
        if self.plan is not None:
            self.plan.close()
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1


class Answer(NamedTuple):
    """The status and headers; then either `body`, a short answer's whole
    body, or bytes `span` (first, last) of `download`, which the caller
    sends and closes. `log` is what the server's log is to say, if anything."""
    status: str
    headers: list[tuple[str, str]]
    body: bytes = b""
    span: Optional[tuple[int, int]] = None
    download: Optional[Download] = None
    log: Optional[str] = None


def plain(status: str, text: str, headers: tuple[tuple[str, str], ...] = (), log: Optional[str] = None) -> Answer:
    """A short text answer."""
    body = (text + "\n").encode()
    return Answer(status, [("Content-Type", "text/plain; charset=utf-8"), ("Content-Length", str(len(body))),
                           *headers], body, log=log)


def unavailable(what: str, failure: BaseException) -> Answer:
    """The file could not be read (or changed) while it was prepared, planned
    or read: the server's trouble, not the request's."""
    return plain("503 Service Unavailable", "Try again", (("Retry-After", "1"),), f"{what!r}: {failure}")


def answer(method: str, headers: dict[str, str], path: Path, tag: Union[str, bytes, None], *,
           dir_fd: Optional[int], follow_symlinks: bool, filename: Optional[str]) -> Answer:
    """The answer to a `method` request with `headers` (by lower-case name)
    for the file at `path` stamped with `tag`."""
    if method not in ("GET", "HEAD"):
        return plain("405 Method Not Allowed", "GET or HEAD only", (("Allow", "GET, HEAD"),))
    files.sweep()
    key: Key = (path, dir_fd, follow_symlinks)
    fd = _open(key)
    if fd is None:
        return plain("404 Not Found", "No such file")
    try:
        info = os.fstat(fd)
        planned = _planned(key, fd, info, tag)
    except BaseException:
        os.close(fd)
        raise
    if isinstance(planned, Answer):
        os.close(fd)
        return planned
    download = Download(fd, info, planned)
    try:
        result = _ranged(method, headers, download, filename or os.path.basename(os.fsdecode(path)))
    except BaseException:
        download.close()
        raise
    if result.download is None:
        download.close()
    return result


def _open(key: Key) -> Optional[int]:
    path, dir_fd, follow = key
    flags = os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC | os.O_NOCTTY | (0 if follow else os.O_NOFOLLOW)
    try:
        fd = os.open(path, flags, dir_fd=dir_fd)
    except OSError:
        return None
    if not stat.S_ISREG(os.fstat(fd).st_mode):
        os.close(fd)
        return None
    return fd


def _planned(key: Key, fd: int, info: os.stat_result, tag: Union[str, bytes, None]) -> Union[Plan, Answer, None]:
    """The plan of `tag` (None for no tag), or the answer that says why not."""
    if tag is None:
        return None
    raw = tag.encode("utf-8", "surrogatepass") if isinstance(tag, str) else tag
    name = os.fsdecode(key[0])
    while True:
        try:
            prepared = files.prepared(key, fd, info)
        except Refused as refusal:
            return plain("500 Internal Server Error", "This file cannot be stamped",
                         log=f"{name!r} cannot be stamped: {refusal}")
        except READING_FAILED as failure:
            return unavailable(name, failure)
        try:
            return prepared.plan(raw)
        except Refused as refusal:
            return plain("400 Bad Request", "Bad tag: refused for this file",
                         log=f"{name!r} with {raw!r}: {refusal}")
        except ValueError:
            # Let go by another request meanwhile (its name gave another
            # file): this request's file is prepared again.
            if not prepared.closed:
                raise
        except READING_FAILED as failure:
            return unavailable(name, failure)


def _ranged(method: str, headers: dict[str, str], download: Download, filename: str) -> Answer:
    length, etag = download.length, download.etag
    answer_headers = _http.validators(etag, download.info.st_mtime)
    if _http.not_modified(headers, etag):
        return Answer("304 Not Modified", answer_headers)
    # Ranges are GET's alone: a HEAD with one gets the whole file's headers.
    wanted = _http.requested_range(headers, length, etag) if method == "GET" else None
    if wanted == "unsatisfiable":
        return plain("416 Range Not Satisfiable", "Range not satisfiable", (("Content-Range", f"bytes */{length}"),))
    status, (first, last) = "200 OK", (0, length - 1)
    if isinstance(wanted, tuple):
        status, (first, last) = "206 Partial Content", wanted
        answer_headers.append(("Content-Range", f"bytes {first}-{last}/{length}"))
    answer_headers += [("Content-Type", "application/octet-stream"), ("Content-Length", str(last - first + 1)),
                       ("Content-Disposition", _http.disposition(filename))]
    if method == "HEAD" or last < first:
        return Answer(status, answer_headers)
    return Answer(status, answer_headers, span=(first, last), download=download)
