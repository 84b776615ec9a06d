#!/usr/bin/env python3
"""libprodtag-stamp through ctypes, as a Python server would bind it: files
prepared from a descriptor and from bytes, stamped whole and in ranges into a
pipe and into buffers, equal to prodtag-stamp's bytes; a refusal with the
program's message; a socket with Python's timeout whose client takes nothing
ends the write; what each kind of file holds, as the program's --show --json
says.

  c_library_test.py SHARED_LIBRARY STAMPER FOLDER
"""
import ctypes
import json
import os
import socket
import struct
import subprocess
import sys
import threading

from c_library_ctypes import Contents, File, Plan, bind

library_path, stamper, folder = sys.argv[1:4]
lib = bind(library_path)
KINDS = ("plain", "unsigned-pe", "signed", "signed-appended")
PLACES = ("none", "signature", "stamp", "appended", "under-signature")
OK, REFUSED, WRITE_FAILED, OUT_OF_RANGE = 0, 1, 3, 4
END = 2**64 - 1
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print("FAIL", what)


def prepare(path, from_bytes):
    file, message = File(), ctypes.create_string_buffer(512)
    if from_bytes:
        with open(path, "rb") as f:
            data = f.read()
        code = lib.prodtag_stamp_prepare_bytes(data, len(data), path.encode(), ctypes.byref(file), message, 512)
    else:
        fd = os.open(path, os.O_RDONLY)
        code = lib.prodtag_stamp_prepare_fd(fd, path.encode(), ctypes.byref(file), message, 512)
        os.close(fd)
    return code, file, message.value.decode()


def plan(file, tag):
    handle, message = Plan(), ctypes.create_string_buffer(512)
    code = lib.prodtag_stamp_plan_create(file, tag, len(tag), ctypes.byref(handle), message, 512)
    return code, handle, message.value.decode()


def through_pipe(handle, first, last):
    """The range as a reader of a pipe gets it, the writer in a thread."""
    read_end, write_end = os.pipe()
    result, message = [], ctypes.create_string_buffer(512)

    def write():
        result.append(lib.prodtag_stamp_write_range(handle, first, last, write_end, message, 512))
        os.close(write_end)

    writer = threading.Thread(target=write)
    writer.start()
    with os.fdopen(read_end, "rb") as r:
        data = r.read()
    writer.join()
    return result[0], data, message.value.decode()


def write_to_socket(handle, first, last, sock):
    """The range written onto a Python socket. Python's timeout (settimeout)
    is its own: the socket is non-blocking underneath and the library cannot
    see it, so it is the socket's send timeout for the call."""
    message, timeout = ctypes.create_string_buffer(512), sock.gettimeout()
    caller_timeout = sock.getsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.calcsize("ll"))
    if timeout:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO,
                        struct.pack("ll", int(timeout), int(timeout % 1 * 1e6)))
    try:
        return lib.prodtag_stamp_write_range(handle, first, last, sock.fileno(), message, 512), message.value.decode()
    finally:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, caller_timeout)


def read_range(handle, first, size):
    """Up to SIZE bytes from FIRST on, read into a buffer, as a binding
    without a descriptor reads them."""
    buffer, got, message = ctypes.create_string_buffer(size), ctypes.c_size_t(), ctypes.create_string_buffer(512)
    code = lib.prodtag_stamp_read_range(handle, first, buffer, size, ctypes.byref(got), message, 512)
    return code, buffer.raw[: got.value], message.value.decode()


def program(*args):
    run = subprocess.run([stamper, *args], capture_output=True)
    return run.returncode, run.stdout, run.stderr.decode().removeprefix("Error: ").rstrip("\r\n")


for name in ("plain.bin", "signed.exe", "timestamped.exe"):
    path = os.path.join(folder, name)
    for from_bytes in (False, True):
        code, file, message = prepare(path, from_bytes)
        check(code == OK, f"{name}: prepared: {message}")
        for tag in ("PROD py", "PROD 50% é".encode().decode()):
            raw = tag.encode()
            where = f"{name} ({'bytes' if from_bytes else 'descriptor'}) {tag!r}"
            status, expected, _ = program("-o", "-", path, tag)
            check(status == 0, f"{where}: the program stamps")
            code, handle, message = plan(file, raw)
            check(code == OK, f"{where}: planned: {message}")
            size = lib.prodtag_stamp_length(handle)
            check(size == len(expected), f"{where}: length {size}, the program's {len(expected)}")
            for first, last in ((0, END), (0, 99), (size - 10, END), (size // 3, 2 * size // 3)):
                code, data, message = through_pipe(handle, first, last)
                check(code == OK and data == expected[first : min(last, size - 1) + 1],
                      f"{where}: range {first}-{last}: {message}")
            # Read into a buffer, at the edges: the last byte, nothing, more than is left.
            for first, want in ((0, size), (size - 1, 1), (size - 1, 4096), (0, 0), (size // 2, size), (100, 65536)):
                code, data, message = read_range(handle, first, want)
                check(code == OK and data == expected[first : first + want],
                      f"{where}: read {first}+{want}: {len(data)} bytes: {message}")
            code, data, message = through_pipe(handle, size, END)
            status, _, error = program("--range", f"{size}-", "-o", "-", path, tag)
            check(code == OUT_OF_RANGE and data == b"" and message == error and status == 1,
                  f"{where}: past the end: {message!r}, the program's {error!r}")
            code, data, message = read_range(handle, size, 10)
            check(code == OUT_OF_RANGE and data == b"" and message == error,
                  f"{where}: read past the end: {message!r}, the program's {error!r}")
            lib.prodtag_stamp_plan_free(handle)
        long_tag = "PROD " + "x" * 120
        code, handle, message = plan(file, long_tag.encode())
        _, _, error = program("-o", "-", path, long_tag)
        check(code == REFUSED and not handle and message == error,
              f"{name}: a long tag: {message!r}, the program's {error!r}")
        lib.prodtag_stamp_file_free(file)

damaged = os.path.join(folder, "damaged.exe")
code, file, message = prepare(damaged, True)
_, _, error = program("-o", "-", damaged, "PROD")
check(code == REFUSED and not file.value and message == error,
      f"damaged: {message!r}, the program's {error!r}")
# A client that takes nothing, on a socket with Python's timeout of 1 s: the
# write fails within a few seconds (a bound on a failure, not a speed).
with socket.create_server(("127.0.0.1", 0)) as listener:
    client = socket.create_connection(listener.getsockname())
    peer, _ = listener.accept()
# Small buffers, so that they are full long before the file's end.
client.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
code, file, message = prepare(os.path.join(folder, "large.bin"), False)
code, handle, message = plan(file, b"PROD stalled")
client.settimeout(1)
result = []
writer = threading.Thread(target=lambda: result.append(write_to_socket(handle, 0, END, client)), daemon=True)
writer.start()
writer.join(20)
check(result and result[0] == (WRITE_FAILED, "Cannot write file '-'"),
      f"a client that takes nothing, Python's timeout 1 s: {result or 'still writing after 20 s'}")
if not writer.is_alive():
    check(client.gettimeout() == 1 and client.getsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, 16) == bytes(16),
          "the socket's timeouts are the caller's again")
    client.close(), peer.close()
    lib.prodtag_stamp_plan_free(handle)
    lib.prodtag_stamp_file_free(file)

# What each file holds, field by field as the program's JSON has it, the
# tag's bytes (not UTF-8 in by-hand.bin) through surrogateescape.
for name in ("plain.bin", "stamped.bin", "by-hand.bin", "unrendered.bin", "unsigned.exe", "stamped.exe",
             "signed.exe", "tagged.exe", "moved.exe", "under.exe"):
    path = os.path.join(folder, name)
    status, out, _ = program("--show", "--json", path)
    shown = json.loads(out)
    code, file, message = prepare(path, False)
    contents = Contents()
    check(code == OK and lib.prodtag_stamp_show(file, ctypes.byref(contents), None, 0) == OK, f"{name}: shown")
    tag = ctypes.string_at(contents.tag, contents.tag_size) if contents.tag else None
    want = shown["tag"].encode("utf-8", "surrogateescape") if shown["tag"] is not None else None
    check(status == 0 and KINDS[contents.kind] == shown["kind"] and PLACES[contents.where] == shown["where"] and
          bool(contents.last) == shown["last"] and tag == want and
          (contents.error.decode() if contents.error else None) == shown["error"],
          f"{name}: {KINDS[contents.kind]} {PLACES[contents.where]} {contents.last} {tag!r} {contents.error!r}, "
          f"the program's {shown}")
    lib.prodtag_stamp_file_free(file)

check(lib.prodtag_stamp_version().decode() == program("--version")[1].decode().split()[-1], "the version")
print("FAILED" if failures else "passed")
sys.exit(1 if failures else 0)
