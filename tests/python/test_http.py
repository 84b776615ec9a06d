"""The download's headers that come from a name: no character of a file's
name can end Content-Disposition or start another header."""
import pytest

from prodtag_stamp import _http


@pytest.mark.parametrize("name,header", [
    ("setup.exe", 'attachment; filename="setup.exe"'),
    ('a"b.exe', "attachment; filename*=UTF-8''a%22b.exe"),
    ("x\r\nSet-Cookie: y", "attachment; filename*=UTF-8''x%0D%0ASet-Cookie%3A%20y"),
    ("été 2.exe", "attachment; filename*=UTF-8''%C3%A9t%C3%A9%202.exe"),
    ("a;b=c", "attachment; filename*=UTF-8''a%3Bb%3Dc"),
])
def test_content_disposition(name, header):
    assert _http.disposition(name) == header


# A Range's numbers are ASCII digits of any length, read in one pass: a
# header of thousands of digits (a server takes 8 KiB or more) costs no more
# than its length.
LONG = "0" * 100_000


@pytest.mark.parametrize("header,span", [
    (f"bytes={LONG}1-{LONG}2", (1, 2)),
    (f"bytes=-{LONG}5", (95, 99)),
    (f"bytes={LONG}x", None),
    (f"bytes=-{LONG}x", None),
    (f"bytes=1-{LONG}x", None),
    ("bytes=\u0663-", None),
    ("bytes=-\u0663", None),
], ids=["zeros", "suffix-zeros", "junk", "suffix-junk", "last-junk", "arabic-indic", "suffix-arabic-indic"])
def test_range_numbers(header, span):
    assert _http.requested_range({"range": header}, 100, '"e"') == span
