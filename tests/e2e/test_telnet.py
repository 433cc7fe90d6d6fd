"""Telnet lines: the listener, the option negotiation and refusals."""

from kavohost import read_until

NEGOTIATION = bytes.fromhex("fffe18fffe1ffffe01fffb01fffd03fffb03fffe05")


def test_connection_gets_the_negotiation_bytes_first(host_factory):
    host = host_factory()
    host.start()
    with host.connect() as s:
        data = read_until(s, b"\xff\xfe\x05")
        assert data.startswith(NEGOTIATION)


def test_peer_that_resets_at_once_costs_only_its_line(host_factory):
    import socket
    import struct
    host = host_factory(net={"net_tasks": "1"})
    host.start()
    for _ in range(5):
        s = host.connect()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
    # The freed line serves the next caller (while it is still busy, the
    # caller is told so and may try again).
    import time
    end = time.time() + 15
    while True:
        with host.connect() as s:
            data = read_until(s, b"\xff\xfe\x05|too many connections")
        if data.startswith(NEGOTIATION):
            break
        assert time.time() < end
        time.sleep(0.5)
    assert host.console.isalive()


def test_connection_beyond_the_lines_is_refused(host_factory):
    host = host_factory(net={"net_tasks": "1"})
    host.start()
    first = host.connect()
    read_until(first, b"\xff\xfe\x05")
    with host.connect() as second:
        read_until(second, b"\r\ntoo many connections\r\n")
    first.close()


def test_debian_telnet_client_logs_in_and_out(host_factory):
    """The real telnet client answers our options and ends lines with CR NUL."""
    import pexpect
    from kavohost import ROOT_PASSWORD
    host = host_factory(users=[])
    host.start()
    t = pexpect.spawn("telnet", ["127.0.0.1", str(host.telnet_port)], timeout=15)
    try:
        t.expect("login: ")
        t.sendline("root")
        t.expect("Password: ")
        t.sendline(ROOT_PASSWORD)
        t.expect(r"\[421 defaultprompt\]/> ")
        t.sendline("system")
        t.expect(r"/system> ")
        t.sendline("l")
        t.expect(r"\|journal\|")
        t.expect(r"/system> ")
        t.sendline("bye")
        t.expect("Connection closed by foreign host")
    finally:
        t.close(force=True)


def test_are_you_there_is_answered_at_once(host_factory):
    from kavohost import ROOT_PASSWORD, Caller
    host = host_factory(users=[])
    host.start()
    c = Caller(host)
    c.login("root", ROOT_PASSWORD)
    c.sock.sendall(b"\xff\xf6")
    c.expect(rb"\r\n\[YES\]\r\n")
    c.sock.sendall(b"\xff\xfd\x18\xff\xfa\x18" + b"x" * 100 + b"\xff\xf0")  # options and a subnegotiation
    out = c.command("l")
    assert b"|system|" in out
    c.close()


def test_flood_and_garbage_cost_only_their_own_lines(host_factory):
    import os
    import socket
    import time
    from kavohost import ROOT_PASSWORD, Caller
    host = host_factory(users=[], net={"net_tasks": "3"})
    host.start()
    steady = Caller(host)
    steady.login("root", ROOT_PASSWORD)
    noisy = host.connect()
    noisy.sendall(os.urandom(4096))
    for _ in range(150):
        try:
            s = socket.create_connection(("127.0.0.1", host.telnet_port), timeout=2)
            s.close()
        except OSError:
            pass
    noisy.close()
    out = steady.command("l")
    assert b"|system|" in out
    end = time.time() + 30
    while True:  # the flood's lines come free again and serve a new caller
        c = Caller(host)
        try:  # while refusals still linger, a connection may be closed at once
            got = c.expect(rb"login: |too many connections")
        except EOFError:
            got = b""
        c.close()
        if got.endswith(b"login: "):
            break
        assert time.time() < end
        time.sleep(0.5)
    assert host.console.isalive()



def test_an_answer_leaves_in_one_piece(host_factory):
    """What the host writes in answer to a line (its echo, the text, the next
    prompt) goes out together once the session waits for input again, so
    the caller reads the whole answer at once."""
    import re
    from kavohost import Caller, PROMPT
    host = host_factory(users=[("alice", 5, "alicepw")])
    host.start()
    c = Caller(host)
    c.login("alice", "alicepw")
    whole = 0
    for _ in range(5):
        assert c.buf == b""
        c.send("mailit alice")
        first = c.sock.recv(65536)
        whole += re.match(rb"mailit alice\r\nalice +\(ALICE\)\r\n\[302 subject\] $", first) is not None
        c.buf = first
        c.expect(rb"\[302 subject\] ")
        c.sock.sendall(b"\x03")  # back to the prompt
        c.expect(PROMPT)
    assert whole >= 4  # (a busy machine may hold up one)
    c.close()
