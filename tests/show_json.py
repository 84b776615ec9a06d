"""Reads back what --show --json and --expect --json print, with a JSON parser.

    show_json.py show JSON_FILE LINE_FILE    the object agrees with --show's line
    show_json.py tag JSON_FILE               prints the tag's bytes, recovered
    show_json.py expect JSON_FILE TAG STATUS the object of --expect FILE TAG,
                                             and its status, agree with --show's

Prints nothing and exits 0 when all holds, else prints why and exits 1.
"""
import json
import os
import sys

KINDS = {"plain", "unsigned-pe", "signed", "signed-appended"}
PREFIXES = {
    ("signature", True): b"signature: ",
    ("signature", False): b"signature, not last (stamp again): ",
    ("stamp", True): b"stamp: ",
    ("appended", True): b"appended: ",
    ("under-signature", False): b"under a later signature (stamp after signing): ",
}


def one_object(path):
    with open(path, "rb") as f:
        data = f.read()
    # One line: LF, or CR LF as the program's lines end on Windows.
    body = data[:-2] if data.endswith(b"\r\n") else data[:-1] if data.endswith(b"\n") else None
    if body is None or b"\n" in body or b"\r" in body:
        sys.exit(f"not one line: {data!r}")
    value = json.loads(body.decode("utf-8"))
    if not isinstance(value, dict):
        sys.exit(f"not an object: {value!r}")
    if value.get("kind") not in KINDS or not isinstance(value.get("last"), bool):
        sys.exit(f"no kind or last: {value!r}")
    if "error" not in value or not (value["error"] is None or isinstance(value["error"], str)):
        sys.exit(f"no error, or not a text: {value!r}")
    return value


def tag_bytes(value):
    tag = value["tag"]
    return None if tag is None else tag.encode("utf-8", "surrogateescape")


def shown(tag):
    return b"".join(b"\\x%02x" % c if c < 0x20 or c == 0x7F else bytes([c]) for c in tag)


def line_of(value):
    if value["where"] == "none":
        if value["tag"] is not None or value["last"]:
            sys.exit(f"no tag, yet a tag or last: {value!r}")
        return b"none"
    prefix = PREFIXES.get((value["where"], value["last"]))
    if prefix is None:
        sys.exit(f"no such place: {value!r}")
    return prefix + shown(tag_bytes(value))


def main(args):
    value = one_object(args[1])
    if args[0] == "show":
        with open(args[2], "rb") as f:
            want = f.read().rstrip(b"\r\n")
        if line_of(value) != want:
            sys.exit(f"{line_of(value)!r}, the line {want!r}")
    elif args[0] == "tag":
        sys.stdout.buffer.write(tag_bytes(value) or b"")
    elif args[0] == "expect":
        tag = os.fsencode(args[2])
        signed = value["kind"].startswith("signed")
        in_place = value["where"] == "signature" if signed else value["where"] != "none"
        holds = in_place and value["last"] and value["error"] is None and tag_bytes(value) == tag
        if value.get("expected", "").encode("utf-8", "surrogateescape") != tag:
            sys.exit(f"expected {value.get('expected')!r}")
        if value.get("matches") is not holds or args[3] != ("0" if holds else "1"):
            sys.exit(f"matches {value.get('matches')!r}, status {args[3]}, and it holds: {holds}")
    else:
        sys.exit(f"no such check: {args[0]}")


if __name__ == "__main__":
    main(sys.argv[1:])
