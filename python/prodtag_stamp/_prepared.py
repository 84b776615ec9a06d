"""A prepared file: read once by the library, whatever the tag; each tag is
then planned for it."""
import ctypes
import hashlib
import os
import weakref
from typing import Optional, Union

from ._handle import Handle
from ._library import call, lib
from ._plan import Plan
from ._show import Contents, show

PathOrFd = Union[int, str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

# The stamper that makes the bytes: another version may stamp the same tag
# differently, so it is part of every ETag.
VERSION: bytes = lib.prodtag_stamp_version()


def facts_of(info: os.stat_result) -> tuple[int, int, int, int, int]:
    """What tells one version of a file from another: device, inode, size,
    modification time, and the change time, which moves with any write, one
    whose modification time is set back afterwards (touch -d) too."""
    return info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns, info.st_ctime_ns


def entity_tag(info: os.stat_result, tag: Optional[bytes]) -> str:
    """A strong ETag for the file as `info` saw it, stamped with `tag` (None:
    the file as it is)."""
    stamp = VERSION + b"\0" + tag if tag is not None else b""
    digest = hashlib.sha256(repr(facts_of(info)).encode() + b"\0" + stamp).hexdigest()
    return f'"{digest[:32]}"'


class PreparedFile:
    """Made by prepare(). Holds the library's duplicate of the file's
    descriptor until closed: by close(), by leaving a `with` block or by
    the garbage collector, and only once its plans are closed too."""

    def __init__(self, fd: int, name: str) -> None:
        self.name = name
        # What the file was when prepared: its plans' ETags, and how a server
        # tells that the name now gives another file.
        self.stat: os.stat_result = os.fstat(fd)
        pointer = ctypes.c_void_p()
        call(lib.prodtag_stamp_prepare_fd, fd, os.fsencode(name), ctypes.byref(pointer))
        self._handle = Handle(pointer.value or 0, lib.prodtag_stamp_file_free)
        self._finalizer = weakref.finalize(self, self._handle.close)

    def close(self) -> None:
        self._finalizer()

    @property
    def closed(self) -> bool:
        return self._handle.closed

    def __enter__(self) -> "PreparedFile":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()

    def plan(self, tag: Union[str, bytes]) -> Plan:
        """The stamp of `tag` (text, or its UTF-8 bytes) into this file:
        Refused, with the program's message, for a tag it refuses."""
        # A buffer's bytes, never bytes(n): an int is a TypeError, not n NULs.
        raw = tag.encode("utf-8", "surrogatepass") if isinstance(tag, str) else memoryview(tag).tobytes()
        file = self._handle
        pointer, created = file.acquire(), ctypes.c_void_p()
        try:
            call(lib.prodtag_stamp_plan_create, pointer, raw, len(raw), ctypes.byref(created))
        except BaseException:
            file.release()
            raise

        def free(plan: int) -> None:
            lib.prodtag_stamp_plan_free(plan)
            file.release()

        return Plan(Handle(created.value or 0, free), entity_tag(self.stat, raw))

    def show(self) -> Contents:
        """What the file holds: the kind of its tag and the tag, as
        prodtag-stamp --show says."""
        pointer = self._handle.acquire()
        try:
            return show(pointer)
        finally:
            self._handle.release()


def prepare(path_or_fd: PathOrFd, *, name: Optional[str] = None) -> PreparedFile:
    """Prepares the regular file at a path, or open on a descriptor (which
    stays the caller's: the library keeps a duplicate). `name` is what the
    messages call it: the path, or /dev/fd/N, unless given. Refused for a
    file that cannot be stamped, ReadFailed for one that cannot be read; a
    path that cannot be opened raises open()'s OSError."""
    if isinstance(path_or_fd, int):
        return PreparedFile(path_or_fd, f"/dev/fd/{path_or_fd}" if name is None else name)
    # Not blocking: a FIFO's open would wait for a writer.
    fd = os.open(path_or_fd, os.O_RDONLY | os.O_CLOEXEC | os.O_NONBLOCK | os.O_NOCTTY)
    try:
        return PreparedFile(fd, os.fsdecode(path_or_fd) if name is None else name)
    finally:
        os.close(fd)
