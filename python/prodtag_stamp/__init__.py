"""prodtag-stamp's stamping for Python: a signed installer prepared once,
each download's tag planned for it, and the stamped bytes read or sent.

    with prodtag_stamp.prepare("setup.exe") as prepared, prepared.plan("PROD campaign 42") as plan:
        plan.length, plan.etag          # Content-Length, ETag
        plan.write_to(sock, 0, 99)      # sendfile where the kernel can
        b"".join(plan.iter_bytes())     # the bytes of prodtag-stamp -o - setup.exe "PROD campaign 42"

prodtag_stamp.wsgi.respond and prodtag_stamp.asgi.respond answer a download
with it: HEAD, ranges, ETags and a file replaced since included.
"""
from ._library import lib as _lib
from ._plan import Piece, Plan
from ._prepared import PreparedFile, prepare
from ._show import Contents
from .errors import BadArgument, Error, NoMemory, OutOfRange, ReadFailed, Refused, WriteFailed

__all__ = ["prepare", "PreparedFile", "Plan", "Piece", "Contents", "version", "Error", "Refused", "ReadFailed",
           "WriteFailed", "OutOfRange", "NoMemory", "BadArgument"]


def version() -> str:
    """The library's version, as prodtag-stamp --version gives it."""
    return str(_lib.prodtag_stamp_version().decode())
