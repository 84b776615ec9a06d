"""A pointer of the library's with the one call that frees it, freed exactly
once, when it is closed and no call is using it any longer.

Every use of the pointer is a lease: close() while a call of another thread
holds one (a download under way while a cache lets the file go) leaves the
freeing to the last lease's release, so that no call ever reads freed
memory. A plan holds a lease on its prepared file for its whole life, which
is how the library's rule is kept that a file outlives its plans.
"""
import threading
from typing import Callable


class Handle:
    def __init__(self, pointer: int, free: Callable[[int], None]) -> None:
        self._pointer, self._free = pointer, free
        self._lock = threading.Lock()
        self._leases = 0
        self._closed = False

    @property
    def closed(self) -> bool:
        return self._closed

    def acquire(self) -> int:
        """The pointer, leased until release(); ValueError once closed."""
        with self._lock:
            if self._closed:
                raise ValueError("I/O operation on a closed prodtag_stamp object")
            self._leases += 1
            return self._pointer

    def release(self) -> None:
        with self._lock:
            self._leases -= 1
            last = self._closed and self._leases == 0
        if last:
            self._free(self._pointer)

    def close(self) -> None:
        """No new lease from now on; freed now, or by the last lease's release."""
        with self._lock:
            if self._closed:
                return
            self._closed = True
            last = self._leases == 0
        if last:
            self._free(self._pointer)
