"""What a prepared file holds, as prodtag-stamp --show says it."""
from typing import NamedTuple, Optional


class Contents(NamedTuple):
    kind: str
    tag: Optional[bytes]


def show(pointer: int) -> Contents:
    raise NotImplementedError("the library does not say yet what a file holds")
