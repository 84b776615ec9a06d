#!/usr/bin/env python3
"""The same failure through every front end: prodtag-stamp's error line, the
C library's code and the npm package's error.code, each with the program's
message. A front end that cannot meet a case (npm writes no output) has none.

  failure_kinds.py STAMPER SHARED_LIBRARY NPM_PACKAGE FOLDER
"""
import ctypes
import json
import mmap
import os
import resource
import subprocess
import sys

from c_library_ctypes import File, Plan, bind

stamper, library_path, package, folder = sys.argv[1:5]
os.chdir(folder)
lib = bind(library_path)
CODES = {0: "OK", 1: "REFUSED", 2: "READ_FAILED", 3: "WRITE_FAILED", 4: "OUT_OF_RANGE", 5: "NO_MEMORY",
         6: "BAD_ARGUMENT"}
END = 2**64 - 1
failures = []


def program(args, stdout=subprocess.DEVNULL):
    """The program's message for `args`, which must fail with status 1 and one error line."""
    run = subprocess.run([stamper, *args], stdout=stdout, stderr=subprocess.PIPE)
    lines = run.stderr.split(b"\n")
    if run.returncode != 1 or len(lines) != 2 or not lines[0].startswith(b"Error: ") or lines[1]:
        return None
    return lines[0][len(b"Error: "):].decode(errors="surrogateescape")


def c_library(path, tag, name=None, from_bytes=False, first=0, out="/dev/null"):
    """The code and message of the first step of prepare, plan and write that fails."""
    name = name if name is not None else os.fsencode(path)
    file, plan, message = File(), Plan(), ctypes.create_string_buffer(512)
    if from_bytes:
        data = open(path, "rb").read()
        code = lib.prodtag_stamp_prepare_bytes(data, len(data), name, ctypes.byref(file), message, 512)
    else:
        fd = os.open(path, os.O_RDONLY)
        code = lib.prodtag_stamp_prepare_fd(fd, name, ctypes.byref(file), message, 512)
        os.close(fd)
    if code == 0:
        code = lib.prodtag_stamp_plan_create(file, tag, len(tag), ctypes.byref(plan), message, 512)
    if code == 0:
        fd = os.open(out, os.O_WRONLY)
        code = lib.prodtag_stamp_write_range(plan, first, END, fd, message, 512)
        os.close(fd)
    return CODES[code], message.value.decode(errors="surrogateescape")


def c_library_out_of_memory():
    """prepare_bytes of a large file in a child whose address space cannot hold its copy."""
    size = 256 << 20
    with open("sparse.bin", "wb") as f:
        f.truncate(size)  # a hole: mapped, it takes no memory until read
    read, write = os.pipe()
    child = os.fork()
    if child == 0:
        with open("sparse.bin", "r+b") as f:
            view = mmap.mmap(f.fileno(), size)
        address = ctypes.addressof(ctypes.c_char.from_buffer(view))
        in_use = next(int(line.split()[1]) * 1024 for line in open("/proc/self/status") if line.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (in_use + (64 << 20), resource.RLIM_INFINITY))
        file, message = File(), ctypes.create_string_buffer(512)
        code = lib.prodtag_stamp_prepare_bytes(address, size, b"sparse.bin", ctypes.byref(file), message, 512)
        os.write(write, json.dumps([CODES[code], message.value.decode()]).encode())
        os._exit(0)
    os.close(write)
    with os.fdopen(read) as answer:
        got = answer.read()
    os.waitpid(child, 0)
    os.unlink("sparse.bin")
    return tuple(json.loads(got)) if got else ("no answer", "")


def program_out_of_memory():
    """The program under the smallest address space it starts in that cannot hold a buffer of a MiB."""
    for limit in range(1024, 8192, 256):
        run = subprocess.run(["sh", "-c", f'ulimit -v {limit} && exec "$0" --length wrong-checksum.exe "PROD 1"',
                              stamper], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if run.returncode == 0:
            break
        if run.returncode == 1 and run.stderr == b"Error: Out of memory\n":
            return "Out of memory"
    return None


def npm(path, tag):
    run = subprocess.run(["node", os.path.join(os.path.dirname(os.path.abspath(__file__)), "npm_failure.mjs"),
                          os.path.abspath(package), path, tag], capture_output=True, text=True)
    if run.returncode != 0:
        return "node failed: " + run.stderr.strip(), ""
    got = json.loads(run.stdout)
    return got["code"].removeprefix("PRODTAG_STAMP_"), got.get("message", "")


# The failure, the program's message for it, the code each front end gives.
cases = [
    ("a damaged file", "REFUSED", lambda: program(["-o", "-", "damaged.exe", "PROD 1"]),
     [lambda: c_library("damaged.exe", b"PROD 1"), lambda: c_library("damaged.exe", b"PROD 1", from_bytes=True),
      lambda: npm("damaged.exe", "PROD 1")]),
    ("a refused tag", "REFUSED", lambda: program(["-o", "-", "plain.bin", "PROD 1 PROD 2"]),
     [lambda: c_library("plain.bin", b"PROD 1 PROD 2"), lambda: npm("plain.bin", "PROD 1 PROD 2")]),
    ("a name that is not UTF-8", "REFUSED", lambda: program(["-o", "-", "caf\udce9.bin", "PROD 1"]),
     [lambda: c_library("plain.bin", b"PROD 1", name=b"caf\xe9.bin"),
      lambda: c_library("plain.bin", b"PROD 1", name=b"caf\xe9.bin", from_bytes=True)]),
    ("a file that cannot be read", "READ_FAILED", lambda: program(["-o", "-", "folder", "PROD 1"]),
     [lambda: c_library("folder", b"PROD 1"), lambda: npm("folder", "PROD 1")]),
    ("a full output", "WRITE_FAILED",
     lambda: program(["-o", "-", "plain.bin", "PROD 1"], stdout=open("/dev/full", "wb")),
     [lambda: c_library("plain.bin", b"PROD 1", out="/dev/full"),
      lambda: c_library("plain.bin", b"PROD 1", from_bytes=True, out="/dev/full")]),
    ("a range past the end", "OUT_OF_RANGE", lambda: program(["--range", "5000-", "-o", "-", "plain.bin", "PROD 1"]),
     [lambda: c_library("plain.bin", b"PROD 1", first=5000)]),
    ("out of memory", "NO_MEMORY", program_out_of_memory, [c_library_out_of_memory]),
]

for what, code, message_of_program, front_ends in cases:
    message = message_of_program()
    if message is None:
        failures.append(what)
        print(f"FAIL {what}: the program gave no one error line")
        continue
    for number, front_end in enumerate(front_ends, 1):
        got = front_end()
        if got != (code, message):
            failures.append(what)
            print(f"FAIL {what}, front end {number}: {got}, not {(code, message)}")
    print(f"{'FAIL' if what in failures else 'ok'} {what}: {code} {message!r}")

sys.exit(1 if failures else 0)
