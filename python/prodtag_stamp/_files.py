"""The prepared files of a process, by the name that a server asks for, each
prepared again when the name gives another file than the one prepared.

A file is told from its next version by its device, inode, size,
modification time and change time (facts_of): a new file renamed into
place, and a file written over in place with its time set back, are both
another. The file a request opened is compared with the prepared one, so a
download is never planned from a file that its name no longer gives.
"""
import os
import threading
import time
from typing import Optional, Union

from ._prepared import PreparedFile, facts_of

Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
# Where a name was looked up: the path, the folder it is relative to, and
# whether a symbolic link at it is followed.
Key = tuple[Path, Optional[int], bool]


class PreparedFiles:
    def __init__(self) -> None:
        self._lock = threading.Lock()
        self._files: dict[Key, PreparedFile] = {}
        self._swept = time.monotonic()

    def prepared(self, key: Key, fd: int, info: os.stat_result) -> PreparedFile:
        """The prepared file of `key`, which the request opened on `fd` and
        found as `info`; Refused or ReadFailed when it must be prepared and
        cannot be."""
        with self._lock:
            kept = self._files.get(key)
        if kept is not None and not kept.closed and facts_of(kept.stat) == facts_of(info):
            return kept
        # Two requests may prepare a new version at once: either one serves.
        prepared = PreparedFile(fd, os.fsdecode(key[0]))
        self._keep(key, prepared)
        return prepared

    def sweep(self) -> None:
        """Lets go, at most once a second, of the files that their names no
        longer give: each holds a descriptor, which would keep a deleted
        file's disk space for as long as the process lives."""
        now = time.monotonic()
        with self._lock:
            if now - self._swept < 1:
                return
            self._swept = now
            kept = list(self._files.items())
        for key, prepared in kept:
            path, dir_fd, follow = key
            try:
                gone = facts_of(os.stat(path, dir_fd=dir_fd, follow_symlinks=follow)) != facts_of(prepared.stat)
            except OSError:
                gone = True
            if gone:
                self._drop(key, prepared)

    def clear(self) -> None:
        with self._lock:
            kept, self._files = list(self._files.values()), {}
        for prepared in kept:
            prepared.close()

    def _keep(self, key: Key, prepared: PreparedFile) -> None:
        with self._lock:
            old = self._files.get(key)
            self._files[key] = prepared
        if old is not None and old is not prepared:
            old.close()

    def _drop(self, key: Key, prepared: PreparedFile) -> None:
        with self._lock:
            if self._files.get(key) is not prepared:
                return
            del self._files[key]
        prepared.close()

    def _forked(self) -> None:
        """In a child process: the parent's lock may have been held by a
        thread that the child does not have."""
        self._lock = threading.Lock()
        self.clear()


files = PreparedFiles()
os.register_at_fork(after_in_child=files._forked)
