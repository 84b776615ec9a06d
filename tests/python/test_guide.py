"""The guide's example application (doc/python.md) as written: its allow-list
gives a tag for the one field it allows and refuses everything else."""
import os
import re
import textwrap

import pytest

GUIDE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "doc", "python.md")


@pytest.fixture(scope="module")
def example():
    text = open(GUIDE, encoding="utf-8").read()
    block = re.search(r"\n(    import re\n.*?prodtag_stamp\.wsgi\.respond\(.*?\)\n)", text, re.S)
    assert block, "the guide's example application"
    names: dict = {}
    exec(textwrap.dedent(block.group(1)), names)
    return names


@pytest.mark.parametrize("query,tag", [
    ("", None),
    ("campaign=42", "PROD campaign 42"),
    ("campaign=a.b_c-9", "PROD campaign a.b_c-9"),
    ("campaign=42&campaign=1", ValueError),
    ("campaign=", ValueError),
    ("campaign=" + "x" * 33, ValueError),
    ("source=web", ValueError),
    ("campaign=a&source=web", ValueError),
    ("campaign=a%0aX-Injected:1", ValueError),
    ("campaign=%24(touch%20x)", ValueError),
    ("campaign=a&", ValueError),
    ("&&", ValueError),
])
def test_its_allow_list(example, query, tag):
    if tag is ValueError:
        with pytest.raises(ValueError):
            example["tag_of"](query)
    else:
        assert example["tag_of"](query) == tag
