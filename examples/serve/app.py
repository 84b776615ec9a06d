"""A WSGI application that serves the signed installers of one folder, each
download stamped with a tag made from allow-listed query fields:

  GET /setup.exe?campaign=42&source=newsletter  ->  PROD campaign 42 source newsletter
  GET /setup.exe                                ->  the signed file as it is

PRODTAG_SERVE_FOLDER names the folder; PRODTAG_SERVE_SEND_TIMEOUT the seconds
a client may take nothing before its download is ended (30 by default).
"""
import email.utils
import hashlib
import os
import re
import stat
import time
import urllib.parse

import sending
import stamping

# The query fields a tag is made of, in the tag's order, and what their
# values may be: nothing from the URL reaches the tag, a header or a path
# unless it matches.
FIELDS = ("campaign", "source")
VALUE = re.compile(r"[A-Za-z0-9._-]{1,32}")
NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]{0,254}")
# Numbers of any length, their leading zeros left out of the groups.
RANGE = re.compile(r"bytes=(?:0*(\d+)-(?:0*(\d+))?|-0*(\d+))", re.IGNORECASE)
# Past any file's end: what a number of more than 20 digits stands for
# (Python reads no more than 4300 as an int).
BEYOND = 1 << 64
ENTITY_TAG = re.compile(r'\s*(?:W/)?("[^"]*")\s*')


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


def requested_range(environ, length, etag):
    """(first, last) for a 206, None for the whole file (no Range, a malformed
    or multiple one, an If-Range of another version), or "unsatisfiable"."""
    header = environ.get("HTTP_RANGE")
    if header is None:
        return None
    if_range = environ.get("HTTP_IF_RANGE")
    if if_range is not None and if_range.strip() != etag:
        return None
    match = RANGE.fullmatch(header.strip())
    if not match:
        return None
    first, last, suffix = match.groups()
    if suffix is not None:
        count = number(suffix)
        return (max(length - count, 0), length - 1) if count and length else "unsatisfiable"
    # Digits compared as such, so that two numbers past the end keep their order.
    if last is not None and (len(last), last) < (len(first), first):
        return None
    first, last = number(first), number(last) if last else None
    if first >= length:
        return "unsatisfiable"
    return first, length - 1 if last is None else min(last, length - 1)


def number(digits):
    """A Range's number, without leading zeros: a last byte past the end is
    the end, a first one past it unsatisfiable, however many digits."""
    return int(digits) if len(digits) <= 20 else BEYOND


def matches(if_none_match, etag):
    if if_none_match.strip() == "*":
        return True
    return any(ENTITY_TAG.fullmatch(item) and ENTITY_TAG.fullmatch(item).group(1) == etag
               for item in if_none_match.split(","))


def facts_of(info):
    """What tells one version of a file from another. A write moves the change
    time, which no one can set back as touch -d sets the modification time:
    a file written over in place, its size and time kept, is another."""
    return info.st_dev, info.st_ino, info.st_size, info.st_mtime_ns, info.st_ctime_ns


def entity_tag(facts, tag, version):
    """The same file and tag give the same bytes only from the same stamper:
    a resume (If-Range) across an upgrade must not join two stamps."""
    stamp = version + b"\0" + tag if tag is not None else b""
    digest = hashlib.sha256(repr(facts).encode() + b"\0" + stamp).hexdigest()
    return f'"{digest[:32]}"'


def plain(start_response, status, text, headers=()):
    body = (text + "\n").encode()
    start_response(status, [("Content-Type", "text/plain; charset=utf-8"), ("Content-Length", str(len(body))),
                            *headers])
    return [body]


def unavailable(environ, start_response, failure):
    """The file could not be read (or changed) while it was prepared, planned
    or sent: the server's trouble, not the request's."""
    environ["wsgi.errors"].write(f"{environ.get('PATH_INFO')!r}: {failure}\n")
    return plain(start_response, "503 Service Unavailable", "Try again", [("Retry-After", "1")])


# What reading the file raises: the library's failures (a file changed under
# its plan among them) and the system's.
READING_FAILED = (stamping.Failed, OSError)


class HeldHeaders:
    """A download's headers held back until its first byte, so that a failure
    to read the file before it is a 503. After it, the failure is raised for
    the server to end the connection (gunicorn shuts it down): the client
    sees a short body, never a complete wrong one."""

    def __init__(self, environ, start_response, status, headers):
        self._environ, self._start_response = environ, start_response
        self._status, self._headers = status, headers
        self._write = None
        self._chunks = []

    def body(self, send):
        """What send(write) gives, guarded; a 503 if it failed before any byte."""
        try:
            self._chunks = send(self.write)
        except READING_FAILED as failure:
            if self._write is None:
                return unavailable(self._environ, self._start_response, failure)
            self._ended(failure)
            raise
        return self

    def write(self, data):
        """start_response's write, for a body that the application sends itself."""
        self._start()
        self._write(data)

    def __iter__(self):
        try:
            for chunk in self._chunks:
                self._start()
                yield chunk
        except READING_FAILED as failure:
            if self._write is None:
                yield from unavailable(self._environ, self._start_response, failure)
                return
            self._ended(failure)
            raise
        self._start()

    def close(self):
        getattr(self._chunks, "close", lambda: None)()

    def _start(self):
        if self._write is None:
            self._write = self._start_response(self._status, self._headers)

    def _ended(self, failure):
        """Logs the download ended by `failure`, which the caller raises again
        by a bare raise: a frame that kept the exception in a name would keep
        itself, and the prepared file with it, until a garbage collection."""
        self._environ["wsgi.errors"].write(f"download of {self._environ.get('PATH_INFO')!r} ended: {failure}\n")


class Downloads:
    def __init__(self, folder, library=None, send_timeout=30.0):
        self.folder = os.open(folder, os.O_RDONLY | os.O_DIRECTORY | os.O_CLOEXEC)
        self.files = stamping.PreparedFiles(library)
        self.send_timeout = send_timeout
        self.swept = time.monotonic()

    def __call__(self, environ, start_response):
        self.sweep()
        method = environ["REQUEST_METHOD"]
        if method not in ("GET", "HEAD"):
            return plain(start_response, "405 Method Not Allowed", "GET or HEAD only", [("Allow", "GET, HEAD")])
        body = self.answer(environ, start_response, method)
        # gunicorn sends whatever it is given, HEAD or not: a body after a
        # HEAD's headers would be read as the start of the next answer on
        # the connection.
        return [] if method == "HEAD" else body

    def answer(self, environ, start_response, method):
        name = environ.get("PATH_INFO", "").removeprefix("/")
        try:
            tag = tag_of(environ.get("QUERY_STRING", ""))
        except BadTag as refusal:
            return plain(start_response, "400 Bad Request", f"Bad tag: {refusal}")
        fd = self.open(name)
        if fd is None:
            self.files.forget(name)
            return plain(start_response, "404 Not Found", "No such file")
        try:
            return self.download(environ, start_response, method, name, fd, tag)
        finally:
            os.close(fd)

    def sweep(self):
        """Forgets, at most once a second, the prepared files that their
        names no longer give: each holds a descriptor, which would keep a
        deleted installer's disk space until the worker ends."""
        now = time.monotonic()
        if now - self.swept < 1:
            return
        self.swept = now
        for name, facts in self.files.names():
            try:
                gone = facts_of(os.stat(name, dir_fd=self.folder, follow_symlinks=False)) != facts
            except OSError:
                gone = True
            if gone:
                self.files.forget(name, facts)

    def open(self, name):
        """A descriptor of the plain file `name` right in the folder, or None:
        names with a slash, "..", a leading dot or a symbolic link are not."""
        if not NAME.fullmatch(name):
            return None
        try:
            fd = os.open(name, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC, dir_fd=self.folder)
        except OSError:
            return None
        if not stat.S_ISREG(os.fstat(fd).st_mode):
            os.close(fd)
            return None
        return fd

    def download(self, environ, start_response, method, name, fd, tag):
        info = os.fstat(fd)
        facts = facts_of(info)
        if tag is None:
            plan = stamping.Plan.untagged(info.st_size)
        else:
            try:
                prepared = self.files.get(name, fd, facts)
            except stamping.Refused as refusal:
                environ["wsgi.errors"].write(f"{name!r} cannot be stamped: {refusal}\n")
                return plain(start_response, "500 Internal Server Error", "This file cannot be stamped")
            except stamping.Failed as failure:
                return unavailable(environ, start_response, failure)
            try:
                plan = prepared.plan(tag)
            except stamping.Refused as refusal:
                environ["wsgi.errors"].write(f"{name!r} with {tag!r}: {refusal}\n")
                return plain(start_response, "400 Bad Request", "Bad tag: refused for this file")
            except stamping.Failed as failure:
                return unavailable(environ, start_response, failure)
            # The plan is all that is needed from here on. A prepared file no
            # longer kept (two requests prepared it at once) must go with this
            # request, not stay with a frame that an exception's traceback
            # keeps in a cycle until a garbage collection: an idle worker
            # makes none, and would hold the file's descriptor.
            del prepared
        etag = entity_tag(facts, tag, self.files.version)
        headers = [("ETag", etag), ("Last-Modified", email.utils.formatdate(info.st_mtime, usegmt=True)),
                   ("Accept-Ranges", "bytes")]
        if_none_match = environ.get("HTTP_IF_NONE_MATCH")
        if if_none_match is not None and matches(if_none_match, etag):
            start_response("304 Not Modified", headers)
            return []
        wanted = requested_range(environ, plan.length, etag)
        if wanted == "unsatisfiable":
            return plain(start_response, "416 Range Not Satisfiable", "Range not satisfiable",
                         [("Content-Range", f"bytes */{plan.length}")])
        status, (first, last) = "200 OK", (0, plan.length - 1)
        if wanted is not None:
            status, (first, last) = "206 Partial Content", wanted
            headers.append(("Content-Range", f"bytes {first}-{last}/{plan.length}"))
        headers += [("Content-Type", "application/octet-stream"), ("Content-Length", str(last - first + 1)),
                    ("Content-Disposition", f'attachment; filename="{name}"')]
        if method == "HEAD" or last < first:
            start_response(status, headers)
            return []
        return HeldHeaders(environ, start_response, status, headers).body(
            lambda write: sending.body(environ, write, plan, fd, first, last, self.send_timeout))


def from_environment():
    folder = os.environ.get("PRODTAG_SERVE_FOLDER")
    if not folder:
        raise SystemExit("PRODTAG_SERVE_FOLDER must name the folder of files to serve")
    return Downloads(folder, send_timeout=float(os.environ.get("PRODTAG_SERVE_SEND_TIMEOUT", "30")))


application = from_environment()
