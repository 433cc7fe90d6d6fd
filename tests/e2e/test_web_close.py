"""How the web server ends a connection: the answer arrives whole and ends
with the peer's orderly close (EOF), never a reset, also when the client
sent bytes the server did not read (bytes after the request, the body of
a post refused before it was read); a page of a web session carries its
Content-Length, so that a client can tell it came whole."""

import base64
import os
import re
import socket
import time

import pytest

from kavohost import ROOT_PASSWORD


@pytest.fixture
def host(host_factory):
    h = host_factory()
    h.start()
    return h


def read_to_end(s):
    """Everything up to EOF; a reset fails the test with what came before it."""
    data = b""
    while True:
        try:
            chunk = s.recv(65536)
        except ConnectionResetError:
            pytest.fail("connection reset after %d bytes" % len(data))
        if not chunk:
            return data
        data += chunk


@pytest.mark.parametrize("size", [2048, 1024 * 1024])
def test_unread_bytes_after_the_request_cost_no_part_of_the_answer(host, size):
    # A file that fits in the sockets' buffers: the server is done with it
    # (and closes) before the client reads, and only then do the extra bytes
    # arrive. A small answer is in the client's hands (acknowledged) when the
    # server ends; a large one is still partly on its way.
    body = os.urandom(size)
    with open(host.path("www", "big.bin"), "wb") as f:
        f.write(body)
    with socket.create_connection(("127.0.0.1", host.web_port), timeout=30) as s:
        s.sendall(b"GET /big.bin HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n")
        time.sleep(0.3)
        s.sendall(b"X-Late: bytes the server never reads\r\n" * 4)
        time.sleep(0.3)
        answer = read_to_end(s)
    head, _, got = answer.partition(b"\r\n\r\n")
    assert head.startswith(b"HTTP/1.0 200 OK\r\n"), head
    assert b"Content-Length:%d\r\n" % len(body) in head + b"\r\n"
    assert got == body


def test_a_post_refused_before_its_body_is_read_keeps_its_answer(host):
    # More than the sockets' buffers hold: the client is still sending when
    # the answer comes (as a browser posting a big form is).
    body = b"text=" + b"a" * (8 * 1024 * 1024)
    with socket.create_connection(("127.0.0.1", host.web_port), timeout=30) as s:
        s.sendall(b"POST /bbs HTTP/1.0\r\nHost: 127.0.0.1\r\nContent-length: %d\r\n\r\n" % len(body))
        try:
            s.sendall(body)  # the server answers at the header and reads none of it
        except (ConnectionResetError, BrokenPipeError):
            pytest.fail("the connection was reset while the body was sent")
        answer = read_to_end(s)
    assert answer.startswith(b"HTTP/1.0 400 Bad Request\r\n"), answer[:200]
    assert answer.endswith(b"<pre>Data too big</pre>\r\n</body></html>")


def get(host, path, headers=b""):
    with socket.create_connection(("127.0.0.1", host.web_port), timeout=30) as s:
        s.sendall(b"GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n%s\r\n" % (path.encode(), headers))
        return read_to_end(s)


def test_session_pages_carry_their_length_and_end_cleanly(host):
    auth = base64.b64encode(b"root:" + ROOT_PASSWORD.encode())
    head = get(host, "/bbs/", b"Authorization: Basic " + auth + b"\r\n")
    m = re.search(rb"\?cmd=login(&session=\d+&r=[A-Za-z0-9+/]{5})\r\n", head)
    assert m, head
    s = m.group(1).decode()
    # The login page, a directory page, a board's index and its write form.
    for path in ("/bbs?cmd=login", "/bbs/board?cmd=cd", "/bbs/board/general?cmd=read,i,$",
                 "/bbs/board/general?cmd=write,w,0"):
        answer = get(host, path + s)
        head, _, body = answer.partition(b"\r\n\r\n")
        assert head.startswith(b"HTTP/1.0 200 OK\r\n"), (path, head)
        lengths = re.findall(rb"\r\nContent-Length: (\d+)(?:\r\n|$)", head)
        assert lengths == [b"%d" % len(body)], (path, head, len(body))
