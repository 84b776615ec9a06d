"""The HTTP rules of a download, the same for WSGI and ASGI: which range a
request asks for, whether its validator matches, and the headers of the
answer. Pure functions over text, no I/O.

  Range                 answer
  none                  200, the whole file
  bytes=F-L, bytes=F-   206 F..min(L, end); F at or past the end: 416
  bytes=-N              206 the last N bytes (all of a shorter file); N = 0: 416;
                        an empty file: 200
  malformed, several    200, the whole file
  If-Range not the ETag 200, the whole file (a resume against another version)
"""
import email.utils
import re
import urllib.parse
from typing import Mapping, Union

# Numbers of any length, in ASCII digits only (Python's \d takes any
# script's), one group each: two quantifiers over the same digits (0*\d+)
# would try every split, a time that grows with the square of the header.
RANGE = re.compile(r"bytes=(?:([0-9]+)-([0-9]+)?|-([0-9]+))", re.IGNORECASE)
# Past any file's end: what a number of more than 20 digits stands for
# (Python reads no more than 4300 digits as an int).
BEYOND = 1 << 64
ENTITY_TAG = re.compile(r'\s*(?:W/)?("[^"]*")\s*')
SAFE_NAME = re.compile(r"[A-Za-z0-9._-]{1,255}")

Span = Union[tuple[int, int], str, None]


def requested_range(headers: Mapping[str, str], length: int, etag: str) -> Span:
    """(first, last) for a 206, None for the whole file, or "unsatisfiable"
    (416). `headers` are the request's, by lower-case name."""
    header = headers.get("range")
    if header is None:
        return None
    if_range = headers.get("if-range")
    if if_range is not None and if_range.strip() != etag:
        return None
    match = RANGE.fullmatch(header.strip())
    if not match:
        return None
    first, last, suffix = match.groups()
    if suffix is not None:
        count = _number(_stripped(suffix))
        if not count:
            return "unsatisfiable"
        # An empty file's last N bytes are all of it, which no 206 can say: 200.
        return (max(length - count, 0), length - 1) if length else None
    first, last = _stripped(first), last and _stripped(last)
    # Digits compared as such, so that two numbers past the end keep their order.
    if last is not None and (len(last), last) < (len(first), first):
        return None
    start, end = _number(first), _number(last) if last else None
    if start >= length:
        return "unsatisfiable"
    return start, length - 1 if end is None else min(end, length - 1)


def _stripped(digits: str) -> str:
    """A Range's number without its leading zeros (one for zero itself)."""
    return digits.lstrip("0") or "0"


def _number(digits: str) -> int:
    """A Range's number, without leading zeros: a last byte past the end is
    the end, a first one past it unsatisfiable, however many digits."""
    return int(digits) if len(digits) <= 20 else BEYOND


def not_modified(headers: Mapping[str, str], etag: str) -> bool:
    """Whether If-None-Match names this ETag (or is *)."""
    if_none_match = headers.get("if-none-match")
    if if_none_match is None:
        return False
    if if_none_match.strip() == "*":
        return True
    return any((match := ENTITY_TAG.fullmatch(item)) is not None and match.group(1) == etag
               for item in if_none_match.split(","))


def validators(etag: str, mtime: float) -> list[tuple[str, str]]:
    return [("ETag", etag), ("Last-Modified", email.utils.formatdate(mtime, usegmt=True)),
            ("Accept-Ranges", "bytes")]


def disposition(filename: str) -> str:
    """Content-Disposition for a download saved as `filename`: a plain name
    as it is, any other in RFC 6266's encoded form, so that no character of
    it can end the header."""
    if SAFE_NAME.fullmatch(filename):
        return f'attachment; filename="{filename}"'
    return "attachment; filename*=UTF-8''" + urllib.parse.quote(filename, safe="")
