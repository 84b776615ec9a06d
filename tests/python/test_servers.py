"""The WSGI helper under gunicorn (its gthread worker: os.sendfile onto the
socket) and the ASGI helper under uvicorn, on loopback, answering alike:
the stamper's bytes, ranges, HEAD, validators, refusals, and a file
replaced or written over between two requests."""
import email.utils
import http.client
import os
import shutil
import socket
import subprocess
import sys
import time

import pytest

from conftest import FILES, program, stamped

HERE = os.path.dirname(os.path.abspath(__file__))
SERVERS = {
    "gunicorn": ["-m", "gunicorn", "-k", "gthread", "--threads", "4", "-w", "1", "--chdir", HERE, "apps:wsgi_app"],
    "uvicorn": ["-m", "uvicorn", "--app-dir", HERE, "--no-access-log", "apps:asgi_app"],
}


def free_port():
    with socket.socket() as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def answers(port):
    try:
        socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


@pytest.fixture(scope="module", params=list(SERVERS))
def server(request, tmp_path_factory):
    """(port, served folder, process) of a running server; its log is printed if a test fails."""
    served = tmp_path_factory.mktemp("served")
    for name in os.listdir(FILES):
        shutil.copy(os.path.join(FILES, name), served / name)
    with open(served / "big.bin", "wb") as big:  # sparse, more than any socket buffer holds
        big.truncate(64 << 20)
    port = free_port()
    where = ["-b", f"127.0.0.1:{port}"] if request.param == "gunicorn" else ["--host", "127.0.0.1", "--port", str(port)]
    log = open(served / "server.log", "w+")
    process = subprocess.Popen([sys.executable, *SERVERS[request.param], *where], stdout=log, stderr=log,
                               env={**os.environ, "PRODTAG_TEST_SERVED": str(served)})
    deadline = time.monotonic() + 30
    while not answers(port):
        assert process.poll() is None and time.monotonic() < deadline, f"{request.param} did not start"
        time.sleep(0.1)
    yield port, served, process.pid
    process.terminate()
    process.wait(20)
    log.seek(0)
    print(log.read())


def ask(port, target, method="GET", **headers):
    """(status, headers by lower-case name, body)."""
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20)
    connection.request(method, target, headers={name.replace("_", "-"): value for name, value in headers.items()})
    response = connection.getresponse()
    body = response.read()
    connection.close()
    return response.status, {name.lower(): value for name, value in response.getheaders()}, body


def test_downloads_are_the_stampers(server):
    port, served, _ = server
    for name in ("signed.exe", "timestamped.exe", "large.bin"):
        status, headers, body = ask(port, f"/{name}?campaign=c1")
        assert status == 200 and body == stamped(str(served / name), "PROD campaign c1"), name
        assert headers["content-length"] == str(len(body))
        assert headers["last-modified"] == email.utils.formatdate(os.stat(served / name).st_mtime, usegmt=True)
        assert headers["content-disposition"] == f'attachment; filename="{name}"'
    status, _, body = ask(port, "/signed.exe")
    assert status == 200 and body == (served / "signed.exe").read_bytes()


# (Range, status, the program's --range or None): the bytes equal the program's.
RANGES = [
    ("bytes=0-99", 206, "0-99"),
    ("bytes=1000-", 206, "1000-"),
    ("bytes=-500", 206, "SUFFIX500"),
    ("bytes=100-99999999999999999999999", 206, "100-"),
    ("bytes=LENGTH-", 416, None),
    ("bytes=-0", 416, None),
    ("bytes=0-1,5-6", 200, None),
    ("bytes=9-1", 200, None),
    ("lines=0-1", 200, None),
]


@pytest.mark.parametrize("wanted,status,span", RANGES)
def test_ranges(server, wanted, status, span):
    port, served, _ = server
    path, tag = str(served / "signed.exe"), "PROD campaign r"
    whole = stamped(path, tag)
    length = len(whole)
    got, headers, body = ask(port, "/signed.exe?campaign=r", Range=wanted.replace("LENGTH", str(length)))
    assert got == status
    if status == 416:
        assert headers["content-range"] == f"bytes */{length}"
        return
    if span is None:
        assert body == whole
        return
    span = span.replace("SUFFIX500", f"{length - 500}-")
    run = program("--range", span, "-o", "-", path, tag)
    assert body == run.output
    first = int(span.split("-")[0])
    assert headers["content-range"] == f"bytes {first}-{first + len(body) - 1}/{length}"


def test_ranges_that_are_no_range(server):
    # A Range is GET's only: a HEAD with one gets the whole file's headers.
    port, served, _ = server
    length = len(stamped(str(served / "signed.exe"), "PROD campaign h"))
    status, headers, body = ask(port, "/signed.exe?campaign=h", "HEAD", Range="bytes=0-9")
    assert (status, headers["content-length"], "content-range" in headers, body) == (200, str(length), False, b"")
    # An empty file has no last bytes to give: the whole of it, not 416.
    (served / "empty.bin").write_bytes(b"")
    status, headers, body = ask(port, "/empty.bin", Range="bytes=-5")
    assert (status, headers["content-length"], body) == (200, "0", b"")


def test_head_and_validators(server):
    port, served, _ = server
    target = "/signed.exe?campaign=v"
    length = len(stamped(str(served / "signed.exe"), "PROD campaign v"))
    status, headers, body = ask(port, target, "HEAD")
    assert (status, headers["content-length"], body) == (200, str(length), b"")
    etag = headers["etag"]
    other = ask(port, "/signed.exe?campaign=w", "HEAD")[1]["etag"]
    assert etag != other and etag != ask(port, "/signed.exe", "HEAD")[1]["etag"]
    assert ask(port, target, If_None_Match=f'"x", {etag}')[:3:2] == (304, b"")
    assert ask(port, target, If_None_Match=other)[0] == 200
    assert ask(port, target, Range="bytes=0-9", If_Range=etag)[0] == 206
    status, _, body = ask(port, target, Range="bytes=0-9", If_Range=other)
    assert (status, len(body)) == (200, length)


def test_refusals_and_failures(server):
    port, _, _ = server
    cases = [
        ("POST", "/signed.exe", 405),
        ("GET", "/nosuch.exe?campaign=a", 404),
        ("GET", "/nosuch.exe", 404),
        ("GET", f"/signed.exe?campaign={'x' * 120}", 400),  # allowed by the application, refused by the stamper
        ("GET", "/damaged.exe?campaign=a", 500),
        ("GET", "/appended.exe?campaign=a", 500),
    ]
    for method, target, status in cases:
        got, headers, _ = ask(port, target, method)
        assert got == status, target
        if status == 405:
            assert headers["allow"] == "GET, HEAD"
    # Untagged, a file that cannot be stamped is served as it is.
    assert ask(port, "/damaged.exe")[0] == ask(port, "/appended.exe")[0] == 200


def test_a_file_replaced_between_requests_is_prepared_again(server):
    port, served, _ = server
    path, target = served / "replaced.exe", "/replaced.exe?campaign=again"
    shutil.copy(served / "signed.exe", path)
    assert ask(port, target)[2] == stamped(str(path), "PROD campaign again")
    # Renamed into place.
    shutil.copy(served / "timestamped.exe", served / "new.exe")
    os.rename(served / "new.exe", path)
    assert ask(port, target)[2] == stamped(str(path), "PROD campaign again")
    # Written over in place by another build of the same size, its time set
    # back: another file all the same (its change time tells).
    shutil.copy(served / "signed.exe", path)
    assert ask(port, target)[2] == stamped(str(path), "PROD campaign again")
    times = os.stat(path)
    path.write_bytes((served / "other.exe").read_bytes())
    os.utime(path, ns=(times.st_atime_ns, times.st_mtime_ns))
    assert os.stat(path).st_size == times.st_size
    assert ask(port, target)[2] == stamped(str(path), "PROD campaign again")


def test_a_client_that_takes_nothing_is_dropped(server):
    port, _, _ = server
    sock = socket.socket()
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
    sock.settimeout(30)
    sock.connect(("127.0.0.1", port))
    sock.sendall(b"GET /big.bin?campaign=stall HTTP/1.1\r\nHost: test\r\n\r\n")
    time.sleep(6)  # the client taking nothing, past the send timeout of 1 s (and the time to fill the buffers)
    received = 0
    while chunk := sock.recv(1 << 20):
        received += len(chunk)
    sock.close()
    assert received < 64 << 20


def held(pid, name):
    """How many descriptors of the served file `name` the server's processes hold."""
    processes = [pid, *map(int, open(f"/proc/{pid}/task/{pid}/children").read().split())]
    links = [_link(f"/proc/{p}/fd/{fd}") for p in processes for fd in os.listdir(f"/proc/{p}/fd")]
    return sum(link.endswith(f"/{name}") for link in links)


def _link(path):
    try:
        return os.readlink(path)
    except FileNotFoundError:  # closed meanwhile
        return ""


def test_clients_that_go_away_leave_nothing_held(server):
    port, served, pid = server
    shutil.copy(served / "large.bin", served / "left.bin")
    for _ in range(4):
        sock = socket.create_connection(("127.0.0.1", port), timeout=20)
        sock.sendall(b"GET /left.bin?campaign=gone HTTP/1.1\r\nHost: test\r\n\r\n")
        assert sock.recv(100).startswith(b"HTTP/1.1 200")
        sock.close()
    # Let go in the server's own time: at most the prepared file's descriptor stays.
    deadline = time.monotonic() + 20
    while held(pid, "left.bin") > 1:
        assert time.monotonic() < deadline, f"{held(pid, 'left.bin')} descriptors of left.bin held"
        time.sleep(0.1)
    assert ask(port, "/left.bin?campaign=after")[2] == stamped(str(served / "left.bin"), "PROD campaign after")
