"""One stamped download answered in an ASGI application:

    async def application(scope, receive, send):
        tag = allowed_tag(scope["query_string"])      # the application's own allow-list
        await prodtag_stamp.asgi.respond(scope, receive, send, "/srv/downloads/setup.exe", tag)

The file is opened, prepared and read in the event loop's threads, so the
loop serves other clients meanwhile; each chunk is sent once the client has
taken the last one (the server's flow control).
"""
import asyncio
import logging
from typing import Any, Awaitable, Callable, Iterator, Optional, Union

from . import _download
from ._download import READING_FAILED, Answer
from ._files import Path

Receive = Callable[[], Awaitable[dict[str, Any]]]
Send = Callable[[dict[str, Any]], Awaitable[None]]
# The request headers that a download reads.
READ = ("range", "if-range", "if-none-match")

log = logging.getLogger("prodtag_stamp")


async def respond(scope: dict[str, Any], receive: Receive, send: Send, path: Path, tag: Union[str, bytes, None], *,
                  dir_fd: Optional[int] = None, follow_symlinks: bool = True, filename: Optional[str] = None,
                  send_timeout: float = 30.0) -> None:
    """Answers the HTTP request of `scope` with the file at `path` stamped
    with `tag` (None: the file as it is), as prodtag_stamp.wsgi.respond
    does. A client that takes nothing for `send_timeout` seconds is dropped
    (the exception raised makes the server close the connection)."""
    method = scope["method"]
    headers: dict[str, str] = {}
    for raw_name, raw_value in scope.get("headers", ()):
        name, value = raw_name.decode("latin-1").lower(), raw_value.decode("latin-1")
        if name in READ:
            headers[name] = f"{headers[name]}, {value}" if name in headers else value
    answer = await asyncio.to_thread(_download.answer, method, headers, path, tag, dir_fd=dir_fd,
                                     follow_symlinks=follow_symlinks, filename=filename)
    if answer.log:
        log.warning("%s", answer.log)
    if answer.download is None or answer.span is None:
        await _whole(send, answer, method)
        return
    download, (first, last) = answer.download, answer.span
    try:
        try:
            chunks = await asyncio.to_thread(download.read, first, last)
        except READING_FAILED as failure:
            unavailable = _download.unavailable(scope.get("path") or str(path), failure)
            log.warning("%s", unavailable.log)
            await _whole(send, unavailable, method)
            return
        await _Sending(scope, receive, send, send_timeout).body(answer, chunks)
    finally:
        download.close()


def _next(chunks: Iterator[bytes]) -> Optional[bytes]:
    return next(chunks, None)


async def _whole(send: Send, answer: Answer, method: str) -> None:
    await _start(send, answer)
    await send({"type": "http.response.body", "body": b"" if method == "HEAD" else answer.body})


async def _start(send: Send, answer: Answer) -> None:
    await send({"type": "http.response.start", "status": int(answer.status.split()[0]),
                "headers": [(name.lower().encode("latin-1"), value.encode("latin-1"))
                            for name, value in answer.headers]})


class _Sending:
    """A body sent chunk by chunk while the client is there: a client that
    has gone (http.disconnect) ends it, and so does one that takes nothing
    for the send timeout, or a failure to read the file; the last two are
    raised, for the server to end the connection, so that the client sees a
    short body."""

    def __init__(self, scope: dict[str, Any], receive: Receive, send: Send, send_timeout: float) -> None:
        self._what = scope.get("path")
        self._receive, self._send, self._timeout = receive, send, send_timeout or None
        self._gone = asyncio.Event()

    async def body(self, answer: Answer, chunks: Iterator[bytes]) -> None:
        watcher = asyncio.create_task(self._watch())
        try:
            await self._timed(_start(self._send, answer))
            chunk: Optional[bytes] = next(chunks)
            while chunk is not None and not self._gone.is_set():
                await self._timed(self._send({"type": "http.response.body", "body": chunk, "more_body": True}))
                try:
                    chunk = await asyncio.to_thread(_next, chunks)
                except READING_FAILED as failure:
                    log.warning("download of %r ended: %s", self._what, failure)
                    raise
            if not self._gone.is_set():
                await self._timed(self._send({"type": "http.response.body", "body": b""}))
        finally:
            watcher.cancel()

    async def _timed(self, sending: Awaitable[None]) -> None:
        try:
            await asyncio.wait_for(sending, self._timeout)
        except asyncio.TimeoutError:
            log.warning("download of %r ended: the client took nothing for %g s", self._what, self._timeout)
            raise

    async def _watch(self) -> None:
        while (await self._receive())["type"] != "http.disconnect":
            pass
        self._gone.set()
