"""A neighbour answers a board request with an item for a board this host
never asked it for. Host B calls the scripted neighbour over TCP/IP and
fetches its board "general"; the neighbour's answer, sent with lrzsz's
Y-modem, carries one article for B's "general" and then one for B's
"notes". The first is stored; the second is refused and logged, and
nothing reaches "notes"."""

import os
import select
import shutil
import socket
import struct
import subprocess
import time

import pytest

from test_board import REC, index_path, record
from test_network_call import network_host, wait_log, A_ID, B_ID

IAC = 0xFF


def coded(rec):
    """One record in the network coding: its length, then its bytes with
    0xFF doubled (runs of zeros may stay as they are)."""
    body = rec.replace(b"\xff", b"\xff\xff")
    return struct.pack("<H", len(body)) + body


def item(board, title, text):
    t = int(time.time()) - 60
    return coded(REC.pack(board, A_ID, 2, 0, len(text), 1, board, 0, 0, 0, t, t, A_ID, title, b"taro", b"TARO")) + text


class Wire:
    """The neighbour's end of B's telnet connection: B's option requests
    are dropped, a doubled 0xFF is one data byte."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = b""
        self.iac = b""

    def feed(self, data):
        out = bytearray()
        for c in data:
            if self.iac:
                self.iac += bytes([c])
                if self.iac == b"\xff\xff":
                    out.append(IAC)
                elif len(self.iac) == 2 and c in (0xFB, 0xFC, 0xFD, 0xFE):
                    continue  # the option byte follows
                self.iac = b""
            elif c == IAC:
                self.iac = bytes([c])
            else:
                out.append(c)
        return bytes(out)

    def recv(self, timeout=20):
        r, _, _ = select.select([self.sock], [], [], timeout)
        assert r, "the host sent nothing; got %r" % self.buf[-200:]
        data = self.sock.recv(4096)
        assert data, "the host closed the line; got %r" % self.buf[-200:]
        return self.feed(data)

    def expect(self, needle, timeout=20):
        end = time.time() + timeout
        while needle not in self.buf:
            self.buf += self.recv(max(0.1, end - time.time()))
        self.buf = self.buf[self.buf.index(needle) + len(needle):]

    def send(self, data):
        self.sock.sendall(data.replace(b"\xff", b"\xff\xff"))


def send_ymodem(wire, path):
    """Sends one file with lrzsz's sz over the wire until the host reports
    "[SUCCESS]" (it reads no end-of-batch header, so sz is stopped then)."""
    sz = subprocess.Popen(["sz", "--ymodem", "-q", path], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                          stderr=subprocess.DEVNULL)
    wire.buf = b""
    try:
        end = time.time() + 60
        while b"[SUCCESS]" not in wire.buf:
            assert time.time() < end, "no [SUCCESS] after the file"
            r, _, _ = select.select([wire.sock, sz.stdout], [], [], 1)
            if sz.stdout in r:
                data = os.read(sz.stdout.fileno(), 4096)
                if data:
                    wire.send(data)
            if wire.sock in r:
                data = wire.recv()
                # The transfer's answers are control bytes and 'C'; the
                # host's text after the file begins with '['.
                if b"[" in data or wire.buf:
                    wire.buf += data
                elif sz.poll() is None:
                    sz.stdin.write(data)
                    sz.stdin.flush()
    finally:
        sz.kill()
        sz.wait()


@pytest.fixture
def caller_b(tmp_path):
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    b = network_host(tmp_path, "b", B_ID, "beta", A_ID, "alpha", "127.0.0.1:%d" % port, "linkpw", protocol=4)
    with open(b.path("velk", "host.dat"), "r+b") as f:
        f.seek(182)
        f.write(b"\x01")                             # B fetches boards from the neighbour
        f.seek(606)
        f.write(b"general".ljust(22, b"\0"))         # its board 1 is the neighbour's "general"
    b.start()
    yield b, listener, tmp_path
    b.stop()
    listener.close()
    shutil.rmtree(b.temp, ignore_errors=True)


def test_items_for_a_board_not_requested_are_refused_and_logged(caller_b):
    b, listener, tmp_path = caller_b
    answer = tmp_path / "b_general"
    answer.write_bytes(b"\xff" + item(1, b"asked for", b"From: alpha\n\nwanted\n")
                       + item(2, b"not asked for", b"From: alpha\n\nslipped in\n"))

    b.console.send("w")
    listener.settimeout(60)
    sock, _ = listener.accept()
    with sock:
        wire = Wire(sock)
        wire.expect(b"\r")
        wire.send(b"login: ")
        wire.expect(b"@beta\r")
        wire.send(b"Password: ")
        wire.expect(b"linkpw\r")
        wire.send(b"[SEQUENCE]\r")
        wire.expect(b"/9\r")
        wire.send(b"[READY9]\r")
        wire.expect(b"[VLINK]\r")
        mark = int(time.time()) + 86400  # nothing of B's list is due
        wire.send(b"%d/%d\r" % (mark, ~mark & 0xFFFFFFFF))
        wire.expect(b"[DONE]\r")
        wire.expect(b"[BOARD]\r")
        wire.expect(b"general/1/")  # B asks for "general" into its board 1, nothing else
        wire.expect(b"\r")
        wire.expect(b"[ALL]\r")
        assert b"notes" not in wire.buf
        wire.send(b"[SEND]\r")
        send_ymodem(wire, str(answer))
        wire.send(b"[CONFIRMED]\r")
        wire.send(b"[DONE]\r")
        wire.expect(b"[ASK]\r")

    log = wait_log(b, " 1 written (0 useless) to general")
    assert " received 'b_general'" in log
    assert " incorrect board number" in log
    with open(index_path(b), "rb") as f:
        data = f.read()
    r = record(data, 0)
    assert (r["title"], r["origin"]) == (b"asked for", A_ID)
    assert record(data, 1)["text_length"] == 0
    notes = b.path("board", "notes")
    assert not [n for n in os.listdir(notes) if n.endswith(".idx") or n.endswith(".mn")]
    assert not any(b"slipped in" in open(os.path.join(notes, n), "rb").read() for n in os.listdir(notes))
