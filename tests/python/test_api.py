"""The package's API against prodtag-stamp: the same bytes, whole and in
ranges, read into Python and written to descriptors and sockets; the
refusals' classes and messages; a prepared file changed or replaced; its
resources closed by close(), `with` and the garbage collector."""
import gc
import json
import os
import socket
import struct
import threading

import pytest

import prodtag_stamp
from conftest import descriptors, path_of, program, stamped

STAMPED = ["plain.bin", "stamped.bin", "unsigned.exe", "signed.exe", "timestamped.exe", "large.bin"]
TAGS = ["PROD py", "PROD 50% é", "PROD 50% é".encode()]


def pipe_out(plan, start=0, end=None):
    """What write_to writes into a pipe, the reader in a thread."""
    read_end, write_end = os.pipe()
    got = []
    reader = threading.Thread(target=lambda: got.append(os.fdopen(read_end, "rb").read()))
    reader.start()
    try:
        count = plan.write_to(write_end, start, end)
    finally:
        os.close(write_end)
        reader.join()
    assert count == len(got[0])
    return got[0]


@pytest.mark.parametrize("name", STAMPED)
@pytest.mark.parametrize("tag", TAGS, ids=["ascii", "percent-text", "percent-bytes"])
def test_bytes_are_the_programs(name, tag):
    path = path_of(name)
    expected = stamped(path, tag)
    with prodtag_stamp.prepare(path) as prepared, prepared.plan(tag) as plan:
        assert plan.length == len(expected)
        assert b"".join(plan.iter_bytes()) == expected
        assert pipe_out(plan) == expected
        # The pieces cover the stamped file in order: the file's stretches and the stamp's bytes.
        with open(path, "rb") as f:
            original = f.read()
        rebuilt = b"".join(original[p.file_offset:p.file_offset + p.length] if p.data is None else p.data
                           for p in plan.pieces)
        assert rebuilt == expected
        assert [p.at for p in plan.pieces] == [sum(p.length for p in plan.pieces[:i]) for i in range(len(plan.pieces))]


@pytest.mark.parametrize("name", ["signed.exe", "large.bin"])
def test_ranges_are_the_programs(name):
    path, tag = path_of(name), "PROD ranges"
    length = len(stamped(path, tag))
    # Each side of the stamp's own bytes and of a chunk (1 MiB), and past the end.
    ranges = [(0, 0), (0, 99), (length - 10, None), (length // 3, 2 * length // 3), (length - 1, length + 5000),
              (1 << 20, None), ((1 << 20) - 1, (1 << 20) + 1)]
    with prodtag_stamp.prepare(path) as prepared, prepared.plan(tag) as plan:
        for start, end in ranges:
            if start >= length:
                continue
            run = program("--range", f"{start}-{'' if end is None else end}", "-o", "-", path, tag)
            assert run.status == 0, run.message
            assert b"".join(plan.iter_bytes(start, end)) == run.output, (start, end)
            assert pipe_out(plan, start, end) == run.output, (start, end)


def test_a_range_past_the_end_is_out_of_range():
    path, tag = path_of("signed.exe"), "PROD past"
    with prodtag_stamp.prepare(path) as prepared, prepared.plan(tag) as plan:
        run = program("--range", f"{plan.length}-", "-o", "-", path, tag)
        assert run.status == 1
        for attempt in (lambda: plan.iter_bytes(plan.length), lambda: plan.write_to(1, plan.length, None)):
            with pytest.raises(prodtag_stamp.OutOfRange) as raised:
                attempt()
            assert str(raised.value) == run.message
        with pytest.raises(ValueError):
            plan.iter_bytes(10, 9)


# What is refused, when, and with which class: the program's message each time.
REFUSALS = [
    ("damaged.exe", "PROD x", "prepare", prodtag_stamp.Refused),
    ("short.exe", "PROD x", "prepare", prodtag_stamp.Refused),
    ("appended.exe", "PROD x", "prepare", prodtag_stamp.Refused),
    ("signed.exe", "PROD " + "x" * 120, "plan", prodtag_stamp.Refused),
    ("signed.exe", "not a tag", "plan", prodtag_stamp.Refused),
    ("plain.bin", "PROD a\r\nX-Injected: 1", "plan", prodtag_stamp.Refused),
    ("plain.bin", "PROD lone \ud800", "plan", prodtag_stamp.Refused),
]


@pytest.mark.parametrize("name,tag,when,kind", REFUSALS)
def test_refusals_carry_the_programs_message(name, tag, when, kind):
    path = path_of(name)
    run = program("-o", "-", path, tag.encode("utf-8", "surrogatepass"))
    assert run.status == 1
    before = descriptors()
    with pytest.raises(prodtag_stamp.Error) as raised:
        with prodtag_stamp.prepare(path) as prepared:
            if when == "prepare":
                pytest.fail("prepared")
            prepared.plan(tag)
    assert type(raised.value) is kind
    assert str(raised.value) == raised.value.message == run.message
    assert descriptors() == before


@pytest.mark.parametrize("tag", [None, 5, 10**12, 1.5])
def test_a_tag_of_another_type_is_a_type_error(tag):
    # bytes(5) would be five NUL bytes, bytes(10**12) a terabyte's allocation.
    with prodtag_stamp.prepare(path_of("plain.bin")) as prepared:
        with pytest.raises(TypeError):
            prepared.plan(tag)


def test_the_classes():
    for kind in (prodtag_stamp.Refused, prodtag_stamp.ReadFailed, prodtag_stamp.WriteFailed,
                 prodtag_stamp.OutOfRange, prodtag_stamp.NoMemory, prodtag_stamp.BadArgument):
        assert issubclass(kind, prodtag_stamp.Error)
    assert issubclass(prodtag_stamp.NoMemory, MemoryError)
    with pytest.raises(FileNotFoundError):
        prodtag_stamp.prepare(path_of("no such file"))


def test_a_descriptor_stays_the_callers(folder):
    fd = os.open(folder / "signed.exe", os.O_RDONLY)
    try:
        with prodtag_stamp.prepare(fd) as prepared, prepared.plan("PROD fd") as plan:
            assert b"".join(plan.iter_bytes()) == stamped(str(folder / "signed.exe"), "PROD fd")
        assert os.fstat(fd)
        # The messages name it /dev/fd/N, or as told.
        os.truncate(folder / "signed.exe", 100)
        with pytest.raises(prodtag_stamp.Refused, match=f"/dev/fd/{fd}"):
            prodtag_stamp.prepare(fd)
        with pytest.raises(prodtag_stamp.Refused, match="'setup.exe'"):
            prodtag_stamp.prepare(fd, name="setup.exe")
    finally:
        os.close(fd)


def test_a_file_written_over_is_refused_not_sent_stale(folder):
    path = folder / "signed.exe"
    with prodtag_stamp.prepare(path) as prepared, prepared.plan("PROD stale") as plan:
        with open(path, "ab") as f:
            f.write(b"more")
        for attempt in (lambda: plan.iter_bytes(), lambda: pipe_out(plan)):
            with pytest.raises(prodtag_stamp.ReadFailed) as raised:
                attempt()
            assert str(raised.value) == f"File '{path}' changed since it was prepared"


def test_a_file_replaced_by_rename_still_reads_the_one_prepared(folder):
    path = folder / "setup.exe"
    os.rename(folder / "signed.exe", path)
    old = stamped(str(path), "PROD old")
    with prodtag_stamp.prepare(path) as prepared, prepared.plan("PROD old") as plan:
        os.rename(folder / "timestamped.exe", path)
        assert b"".join(plan.iter_bytes()) == old
        assert prepared.stat.st_ino != os.stat(path).st_ino
        etag = plan.etag
    with prodtag_stamp.prepare(path) as again, again.plan("PROD old") as plan:
        assert b"".join(plan.iter_bytes()) == stamped(str(path), "PROD old")
        assert plan.etag != etag  # another version, another ETag


def test_etags():
    with prodtag_stamp.prepare(path_of("signed.exe")) as prepared:
        a, b, a2 = prepared.plan("PROD a"), prepared.plan("PROD b"), prepared.plan(b"PROD a")
        assert a.etag == a2.etag != b.etag
        assert a.etag.startswith('"') and len(a.etag) == 34
        for plan in (a, b, a2):
            plan.close()


def test_closed_by_close_with_and_the_garbage_collector():
    path = path_of("signed.exe")
    before = descriptors()
    prepared = prodtag_stamp.prepare(path)
    plan = prepared.plan("PROD closing")
    assert descriptors() == before + 1
    # The plan keeps the file's descriptor until it is closed too.
    prepared.close()
    assert descriptors() == before + 1
    assert len(b"".join(plan.iter_bytes())) == plan.length
    with pytest.raises(ValueError):
        prepared.plan("PROD after")
    plan.close()
    plan.close()
    assert descriptors() == before and prepared.closed and plan.closed
    with pytest.raises(ValueError):
        plan.iter_bytes()
    # Dropped without close(): the garbage collector closes them.
    prodtag_stamp.prepare(path).plan("PROD dropped")
    chunks = prodtag_stamp.prepare(path).plan("PROD iterated").iter_bytes()
    next(chunks)
    del chunks
    gc.collect()
    assert descriptors() == before


def test_a_socket_whose_client_takes_nothing_ends_the_write():
    with socket.create_server(("127.0.0.1", 0)) as listener:
        client = socket.create_connection(listener.getsockname())
        peer, _ = listener.accept()
    client.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 65536)
    peer.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
    client.settimeout(1)
    result = []

    def write():
        try:
            with prodtag_stamp.prepare(path_of("large.bin")) as prepared, prepared.plan("PROD stalled") as plan:
                plan.write_to(client)
        except prodtag_stamp.Error as failure:
            result.append(failure)

    writer = threading.Thread(target=write, daemon=True)
    writer.start()
    writer.join(20)  # a bound on a failure, not a speed
    assert result and type(result[0]) is prodtag_stamp.WriteFailed and str(result[0]) == "Cannot write file '-'"
    assert client.gettimeout() == 1
    assert client.getsockopt(socket.SOL_SOCKET, socket.SO_SNDTIMEO, struct.calcsize("ll")) == bytes(16)
    client.close(), peer.close()


def test_a_socket_is_written_whole():
    path, tag = path_of("large.bin"), "PROD socket"
    with socket.create_server(("127.0.0.1", 0)) as listener:
        client = socket.create_connection(listener.getsockname())
        peer, _ = listener.accept()
    got = []
    reader = threading.Thread(target=lambda: got.append(peer.makefile("rb").read()))
    reader.start()
    client.settimeout(20)
    with prodtag_stamp.prepare(path) as prepared, prepared.plan(tag) as plan:
        plan.write_to(client, 1000)
    client.close()
    reader.join()
    peer.close()
    assert got[0] == stamped(path, tag)[1000:]


@pytest.mark.parametrize("name", ["plain.bin", "stamped.bin", "unsigned.exe", "signed.exe", "restamped.exe",
                                  "timestamped.exe", "unrenderable.bin"])
def test_show_says_what_the_program_says(name):
    run = program("--show", "--json", path_of(name))
    assert run.status == 0, run.message
    said = json.loads(run.output)
    with prodtag_stamp.prepare(path_of(name)) as prepared:
        contents = prepared.show()
    tag = None if said["tag"] is None else said["tag"].encode("utf-8", "surrogateescape")
    assert contents == (said["kind"], said["where"], tag, said["last"], said["error"])


def test_the_version():
    assert prodtag_stamp.version() == program("--version").output.decode().split()[-1]


def test_closed_while_other_threads_read():
    """Closing a prepared file while threads plan and read from it: each
    plan made before the close reads the whole stamp, later ones are
    refused, and the library's file is freed once, after the last plan."""
    path = path_of("large.bin")
    expected = {i: stamped(path, f"PROD thread {i}") for i in range(8)}
    before = descriptors()
    prepared = prodtag_stamp.prepare(path)
    planned, results = threading.Barrier(9), {}

    def read(i):
        plan = prepared.plan(f"PROD thread {i}")
        planned.wait()
        with plan:
            results[i] = b"".join(plan.iter_bytes())

    threads = [threading.Thread(target=read, args=(i,)) for i in range(8)]
    for thread in threads:
        thread.start()
    planned.wait()
    prepared.close()
    with pytest.raises(ValueError):
        prepared.plan("PROD late")
    for thread in threads:
        thread.join()
    assert results == expected
    assert descriptors() == before
