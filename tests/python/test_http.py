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
