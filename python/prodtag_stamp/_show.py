"""What a prepared file holds, as prodtag-stamp --show says it, with the
names of --json for the library's kinds and places."""
import ctypes
from typing import NamedTuple, Optional

from . import _library
from ._library import call, lib

# PRODTAG_STAMP_KIND_ and PRODTAG_STAMP_WHERE_ (prodtag_stamp.h), by value.
KINDS = ("plain", "unsigned-pe", "signed", "signed-appended")
PLACES = ("none", "signature", "stamp", "appended", "under-signature")


class Contents(NamedTuple):
    """`kind`: "plain" (not a PE file), "unsigned-pe" or "signed" (a signed
    file with data after its signature is not prepared). `where` the tag
    is: "none", "signature", "stamp", "appended" (put there by other means)
    or "under-signature" (stamped before the file was signed). `tag`: its
    bytes as prodtag writes them, without the line end (None without a
    tag); `last`: whether it ends the file, where prodtag reads; `error`:
    the message prodtag fails with on the tag it reads, None if it does not."""
    kind: str
    where: str
    tag: Optional[bytes]
    last: bool
    error: Optional[str]


def show(pointer: int) -> Contents:
    contents = _library.Contents()
    call(lib.prodtag_stamp_show, pointer, ctypes.byref(contents))
    tag = ctypes.string_at(contents.tag, contents.tag_size) if contents.tag else None
    error = contents.error.decode(errors="replace") if contents.error is not None else None
    return Contents(_name(KINDS, contents.kind), _name(PLACES, contents.where), tag, bool(contents.last), error)


def _name(names: tuple[str, ...], value: int) -> str:
    """The name of a library's value; one that a later library added, as its number."""
    return names[value] if 0 <= value < len(names) else str(value)
