"""A WSGI application that serves the signed installers of one folder, each
download stamped with a tag made from allow-listed query fields:

  GET /setup.exe?campaign=42&source=newsletter  ->  PROD campaign 42 source newsletter
  GET /setup.exe                                ->  the signed file as it is

The download itself (HEAD, ranges, ETags, a file replaced since it was
prepared, os.sendfile onto gunicorn's socket) is prodtag_stamp.wsgi.respond's;
what is served, and with which tag, is this application's.

PRODTAG_SERVE_FOLDER names the folder; PRODTAG_SERVE_SEND_TIMEOUT the seconds
a client may take nothing before its download is ended (30 by default).
"""
import os
import re
import urllib.parse

import prodtag_stamp.wsgi

# The query fields a tag is made of, in the tag's order, and what their
# values may be: nothing from the URL reaches the tag, a header or a path
# unless it matches.
FIELDS = ("campaign", "source")
VALUE = re.compile(r"[A-Za-z0-9._-]{1,32}")
NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,254}")


class BadTag(Exception):
    pass


def tag_of(query):
    """The tag (bytes) the query asks for, None for none; BadTag for a field
    outside the list, a field given twice or a value that does not match."""
    try:
        pairs = urllib.parse.parse_qsl(query, keep_blank_values=True, strict_parsing=True, encoding="ascii",
                                       errors="strict", max_num_fields=len(FIELDS))
    except (ValueError, UnicodeError):
        raise BadTag(f"a query that is not {', '.join(FIELDS)}")
    given = dict(pairs)
    if len(given) != len(pairs) or not set(given) <= set(FIELDS):
        raise BadTag(f"a field given twice or not one of {', '.join(FIELDS)}")
    if not all(VALUE.fullmatch(value) for value in given.values()):
        raise BadTag("a value that is not 1 to 32 of A-Z a-z 0-9 . _ -")
    if not given:
        return None
    return ("PROD" + "".join(f" {field} {given[field]}" for field in FIELDS if field in given)).encode()


def plain(start_response, status, text, headers=()):
    body = (text + "\n").encode()
    start_response(status, [("Content-Type", "text/plain; charset=utf-8"), ("Content-Length", str(len(body))),
                            *headers])
    return [body]


class Downloads:
    def __init__(self, folder, send_timeout=30.0):
        self.folder = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        self.send_timeout = send_timeout

    def __call__(self, environ, start_response):
        method = environ["REQUEST_METHOD"]
        if method not in ("GET", "HEAD"):
            return plain(start_response, "405 Method Not Allowed", "GET or HEAD only", [("Allow", "GET, HEAD")])
        body = self.answer(environ, start_response)
        # gunicorn sends whatever it is given, HEAD or not.
        return [] if method == "HEAD" else body

    def answer(self, environ, start_response):
        name = environ.get("PATH_INFO", "").removeprefix("/")
        try:
            tag = tag_of(environ.get("QUERY_STRING", ""))
        except BadTag as refusal:
            return plain(start_response, "400 Bad Request", f"Bad tag: {refusal}")
        # Plain names right in the folder only: no slash, "..", leading dot,
        # or symbolic link (the download opens it with O_NOFOLLOW).
        if not NAME.fullmatch(name):
            return plain(start_response, "404 Not Found", "No such file")
        return prodtag_stamp.wsgi.respond(environ, start_response, name, tag, dir_fd=self.folder,
                                          follow_symlinks=False, send_timeout=self.send_timeout)


def from_environment():
    folder = os.environ.get("PRODTAG_SERVE_FOLDER")
    if not folder:
        raise SystemExit("PRODTAG_SERVE_FOLDER must name the folder of files to serve")
    return Downloads(folder, send_timeout=float(os.environ.get("PRODTAG_SERVE_SEND_TIMEOUT", "30")))


application = from_environment()
