"""One stamped download answered in a WSGI application:

    def application(environ, start_response):
        tag = allowed_tag(environ["QUERY_STRING"])     # the application's own allow-list
        return prodtag_stamp.wsgi.respond(environ, start_response, "/srv/downloads/setup.exe", tag)

Under gunicorn the body goes by os.sendfile onto the client's socket (not
over gunicorn's own TLS); under any other server, or over TLS, as chunks.
"""
import os
import socket
import ssl
from typing import Any, Callable, Iterable, Iterator, Optional, Union

from . import _download, _gunicorn
from ._download import READING_FAILED, Download
from ._files import Path

StartResponse = Callable[..., Callable[[bytes], object]]


def respond(environ: dict[str, Any], start_response: StartResponse, path: Path, tag: Union[str, bytes, None], *,
            dir_fd: Optional[int] = None, follow_symlinks: bool = True, filename: Optional[str] = None,
            send_timeout: float = 30.0) -> Iterable[bytes]:
    """Answers the request in `environ` with the file at `path` stamped with
    `tag` (None: the file as it is), a tag that the application made from
    what it allows; every status is in doc/python.md. `dir_fd` and
    `follow_symlinks` are os.open's; the download is saved as `filename`
    (the path's last part); a client that takes nothing for `send_timeout`
    seconds is dropped."""
    method = environ["REQUEST_METHOD"]
    headers = {name: environ[key] for name, key in (("range", "HTTP_RANGE"), ("if-range", "HTTP_IF_RANGE"),
                                                    ("if-none-match", "HTTP_IF_NONE_MATCH")) if key in environ}
    answer = _download.answer(method, headers, path, tag, dir_fd=dir_fd, follow_symlinks=follow_symlinks,
                              filename=filename)
    what = environ.get("PATH_INFO")
    if answer.log:
        _log(environ, answer.log)
    if answer.download is None or answer.span is None:
        start_response(answer.status, answer.headers)
        # A body after a HEAD's headers would be read as the start of the
        # next answer on the connection: gunicorn sends what it is given.
        return [] if method == "HEAD" else [answer.body]
    download, (first, last) = answer.download, answer.span
    sock = environ.get("gunicorn.socket")
    if isinstance(sock, socket.socket) and not isinstance(sock, ssl.SSLSocket):
        try:
            write = start_response(answer.status, answer.headers)
            _gunicorn.send(sock, write, download, first, last, send_timeout,
                           lambda why: _log(environ, f"download of {what!r} ended: {why}"))
        finally:
            download.close()
        return []
    if isinstance(sock, ssl.SSLSocket):
        # What sendfile puts on a TLS socket's descriptor would go around the
        # TLS layer. gunicorn writes the chunks; the TLS layer retries a send
        # that the kernel's timeout ends, so Python's own timeout ends a
        # client that takes nothing.
        sock.settimeout(send_timeout or None)
    try:
        chunks = download.read(first, last)
    except READING_FAILED as failure:
        download.close()
        unavailable = _download.unavailable(what or os.fsdecode(path), failure)
        _log(environ, unavailable.log or "")
        start_response(unavailable.status, unavailable.headers)
        return [unavailable.body]
    start_response(answer.status, answer.headers)
    return _Body(environ, chunks, download)


class _Body:
    """The chunks for the server to send; its close() closes the file. A
    failure after the first chunk is raised for the server to end the
    connection: the client sees a short body, never a wrong one."""

    def __init__(self, environ: dict[str, Any], chunks: Iterator[bytes], download: Download) -> None:
        self._environ, self._chunks, self._download = environ, chunks, download

    def __iter__(self) -> Iterator[bytes]:
        try:
            yield from self._chunks
        except READING_FAILED as failure:
            # Raised again bare: a name kept for the exception would keep this
            # frame, and the file with it, in a cycle until a garbage collection.
            _log(self._environ, f"download of {self._environ.get('PATH_INFO')!r} ended: {failure}")
            raise

    def close(self) -> None:
        self._download.close()


def _log(environ: dict[str, Any], text: str) -> None:
    environ["wsgi.errors"].write(text + "\n")
