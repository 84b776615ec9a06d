"""The helpers as an application uses them, for the server tests: files of
PRODTAG_TEST_SERVED by plain name, the tag from one allow-listed query
field (?campaign=C: PROD campaign C), a client dropped after 1 s of
taking nothing."""
import os
import re
import urllib.parse

import prodtag_stamp.asgi
import prodtag_stamp.wsgi

SERVED = os.environ.get("PRODTAG_TEST_SERVED", ".")
NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]*")
# Longer than a tag may be: the stamper's refusal is the helper's to answer.
CAMPAIGN = re.compile(r"[A-Za-z0-9]{1,200}")


def target(path, query):
    """(file path, tag) or None for a request outside the allow-list."""
    name = path.removeprefix("/")
    given = urllib.parse.parse_qs(query)
    if not NAME.fullmatch(name) or set(given) - {"campaign"}:
        return None
    campaign = given.get("campaign")
    if campaign is None:
        return os.path.join(SERVED, name), None
    if len(campaign) != 1 or not CAMPAIGN.fullmatch(campaign[0]):
        return None
    return os.path.join(SERVED, name), f"PROD campaign {campaign[0]}"


def wsgi_app(environ, start_response):
    chosen = target(environ["PATH_INFO"], environ.get("QUERY_STRING", ""))
    if chosen is None:
        start_response("400 Bad Request", [("Content-Length", "0")])
        return []
    return prodtag_stamp.wsgi.respond(environ, start_response, *chosen, send_timeout=1)


async def asgi_app(scope, receive, send):
    if scope["type"] != "http":
        return
    chosen = target(scope["path"], scope["query_string"].decode("latin-1"))
    if chosen is None:
        await send({"type": "http.response.start", "status": 400, "headers": [(b"content-length", b"0")]})
        await send({"type": "http.response.body", "body": b""})
        return
    await prodtag_stamp.asgi.respond(scope, receive, send, *chosen, send_timeout=1)
