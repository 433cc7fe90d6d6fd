"""Two real hosts on loopback talk the network line protocol: host A calls
host B over TCP/IP when the console's W key asks for a pass, both log the
session, and the mail spooled on A for B arrives on B. A wrong link password
is refused and logged on both sides; a host that is down gives the calling
stage and its result line."""

import glob
import os
import shutil
import struct
import tempfile
import time

import pexpect
import pytest

from kavohost import Caller, KavoHost, free_port, set_keywords

A_ID, B_ID = 101, 202


def host_record(serial, command, password, vlink_index, protocol=2, call_request=1):
    rec = bytearray(5120)
    struct.pack_into("<h128sBBBBhhh", rec, 0, serial, command.encode(), 0, protocol, 0, 0, vlink_index, 0, 0)
    rec[140:164] = b"\x01" * 24
    rec[164:172] = b"\x01" * 8
    struct.pack_into("<10s", rec, 190, password.encode())
    rec[202] = call_request
    struct.pack_into("<H", rec, 204, 0x200)
    return bytes(rec)


def vlink_record(index, host_id, name):
    rec = bytearray(256)
    now = int(time.time())
    struct.pack_into("<hiii18s", rec, 0, index, host_id, now, now, name.encode())
    return bytes(rec)


def network_host(tmp_path, tag, own_id, own_name, peer_id, peer_name, command, password, protocol=2):
    root = tmp_path / tag
    root.mkdir()
    temp = tempfile.mkdtemp(prefix="kt")  # short enough for system.def
    host = KavoHost(root, system={"tempdir": temp})
    set_keywords(host.path("bbsdata", "velk.def"), {"velk_id": str(own_id), "velk_name": own_name})
    with open(host.path("velk", "host.dat"), "wb") as f:
        f.write(host_record(1, command, password, 1, protocol))
    with open(host.path("velk", "velklink.dat"), "wb") as f:
        f.write(vlink_record(0, own_id, own_name) + vlink_record(1, peer_id, peer_name))
    host.temp = temp
    return host


def log_text(host):
    out = b""
    for p in sorted(glob.glob(host.path("velklog", "vlog*.txt"))):
        with open(p, "rb") as f:
            out += f.read()
    return out.decode("latin-1")


def wait_log(host, needle, timeout=60):
    end = time.time() + timeout
    while time.time() < end:
        text = log_text(host)
        if needle in text:
            return text
        time.sleep(0.2)
    raise AssertionError("no %r in the network log of %s:\n%s" % (needle, host.root, log_text(host)))


def wait_file(path, want, timeout=20):
    """The received files are processed just after the session: wait."""
    end = time.time() + timeout
    got = None
    while time.time() < end:
        if os.path.exists(path):
            with open(path, "rb") as f:
                got = f.read()
            if got == want:
                break
        time.sleep(0.1)
    return got


def wait_received_gone(host, timeout=20):
    """A received file goes once what it held is kept or delivered: wait.
    Returns the received files still there."""
    pattern = os.path.join(host.temp, "*", "k_rm*.tmp")
    end = time.time() + timeout
    while glob.glob(pattern) and time.time() < end:
        time.sleep(0.1)
    return glob.glob(pattern)


def host_field(host, offset, fmt):
    with open(host.path("velk", "host.dat"), "rb") as f:
        rec = f.read(5120)
    return struct.unpack_from(fmt, rec, offset)[0]


def wait_field(host, offset, fmt, want, timeout=20):
    """The record is written just after the result line: wait for it."""
    end = time.time() + timeout
    while host_field(host, offset, fmt) != want and time.time() < end:
        time.sleep(0.1)
    return host_field(host, offset, fmt)


@pytest.fixture
def pair(tmp_path):
    started = []
    made = []

    def make(password_a="linkpw", password_b="linkpw", b_running=True, protocol=2):
        b_port = free_port()
        a = network_host(tmp_path, "a", A_ID, "alpha", B_ID, "beta", "127.0.0.1:%d" % b_port, password_a,
                         protocol)
        b = network_host(tmp_path, "b", B_ID, "beta", A_ID, "alpha", "127.0.0.1:1", password_b)
        made.extend([a, b])
        set_keywords(b.path("bbsdata", "net.def"), {"net_port": str(b_port)})
        b.telnet_port = b_port
        if b_running:
            b.start()
            started.append(b)
        a.start()
        started.append(a)
        return a, b

    yield make
    for h in started:
        h.stop()
    for h in made:
        shutil.rmtree(h.temp, ignore_errors=True)


SPOOL = b"\xff" + bytes(range(256)) * 8 + "メール".encode("cp932")


def ask_pass(a):
    a.console.send("w")


def start_pass(host, timeout=60):
    """Presses W on the console until a network pass starts (the console
    clears and redraws its lines). While line 1 is still busy, as when a
    caller's logout goes on after the hang-up, the host rings the bell
    instead: W is pressed again once line 1 shows standby. What the console
    showed before does not count, so pass_over then sees only this pass."""
    end = time.time() + timeout
    while True:
        host.console.expect([r"(?s).+", pexpect.TIMEOUT], timeout=0)  # what pexpect holds
        try:
            while host.console.read_nonblocking(65536, timeout=0):  # what the terminal holds
                pass
        except pexpect.TIMEOUT:
            pass
        host.console.send("w")
        if host.console.expect(["\x07", "\x1b\\[2J"], timeout=max(1, end - time.time())) == 1:
            return
        host.console.expect(r"ttyN00: standby", timeout=max(1, end - time.time()))


def pass_over(host, timeout=60):
    """Waits until the pass start_pass started has ended: its line (the
    first telnet line) shows standby again. A W while the pass still runs
    (its call is over, what came is being stored) asks it to stop and starts
    none."""
    host.console.expect(r"ttyN00: standby", timeout=timeout)


@pytest.mark.parametrize("protocol", [2, 4], ids=["ish", "ymodem"])
def test_call_carries_the_spool_and_both_sides_log_it(pair, protocol):
    a, b = pair(protocol=protocol)
    with open(a.path("velk", "snd001.dat"), "wb") as f:
        f.write(SPOOL)
    ask_pass(a)
    a_log = wait_log(a, " *success")
    b_log = wait_log(b, " *success")
    assert "access to beta --" in a_log
    assert " connected on TCP/IP" in a_log
    assert " send 'm_mail' %dbytes" % len(SPOOL) in a_log
    assert "accessed by alpha --" in b_log
    assert " received 'm_mail'" in b_log
    assert "linkpw" not in a_log and "linkpw" not in b_log
    # the received file is processed after the call: these bytes are no
    # mail frames, so they are kept aside whole for the sysop
    bad = b.path("mbox", "velkmail.bad")
    assert wait_file(bad, SPOOL[1:]) == SPOOL[1:]
    assert not wait_received_gone(b)
    # the sent spool is gone, the call request is cleared, the handshake is over
    assert not os.path.exists(a.path("velk", "snd001.dat"))
    assert not os.path.exists(a.path("velk", "snd001.out"))
    assert wait_field(a, 202, "<B", 0) == 0  # call_request
    assert wait_field(a, 181, "<B", 0) == 0  # busy
    assert wait_field(b, 200, "<B", 9) == 9  # peer_level
    assert host_field(b, 203, "<B") == protocol  # the caller's protocol is the session's

    # a second call on the same line: the first received file is kept
    with open(a.path("velk", "snd001.dat"), "wb") as f:
        f.write(SPOOL[:100])
    with open(a.path("velk", "host.dat"), "r+b") as f:
        f.seek(202)
        f.write(b"\x01")  # call request
    ask_pass(a)
    end = time.time() + 60
    while log_text(b).count(" *success") < 2 and time.time() < end:
        time.sleep(0.2)
    assert log_text(b).count(" *success") == 2
    # every received transfer is processed, none replaced
    assert wait_file(bad, SPOOL[1:] + SPOOL[1:100]) == SPOOL[1:] + SPOOL[1:100]
    assert host_field(a, 172, "<I") > 0   # last_access


def test_wrong_password_is_refused_and_logged(pair):
    a, b = pair(password_a="wrongpw")
    with open(a.path("velk", "snd001.dat"), "wb") as f:
        f.write(SPOOL)
    ask_pass(a)
    b_log = wait_log(b, "tried to access with wrong password")
    assert "alpha tried to access" in b_log
    assert "wrongpw" not in b_log and "linkpw" not in b_log
    a_log = wait_log(a, " !error on waiting [SEQUENCE]")
    assert "wrongpw" not in a_log
    # the spool stays for the next call, and the ended attempt leaves the
    # neighbour callable (not busy) once its record is written
    assert os.path.exists(a.path("velk", "snd001.dat")) or os.path.exists(a.path("velk", "snd001.out"))
    end = time.time() + 20
    while host_field(a, 176, "<I") == 0 and time.time() < end:  # last_try
        time.sleep(0.1)
    assert host_field(a, 176, "<I") > 0
    assert host_field(a, 181, "<B") == 0
    assert not glob.glob(os.path.join(b.temp, "*", "k_rm*.tmp"))


def test_a_host_that_is_no_neighbour_is_refused_and_logged(pair):
    _, b = pair()
    caller = Caller(b)
    caller.expect(rb"login: ")
    caller.send("@gamma")  # not in B's host list
    caller.expect(rb"Password: ")
    caller.send("linkpw")
    b_log = wait_log(b, "(unregistered host) tried to access")
    assert "gamma (unregistered host)" in b_log and "linkpw" not in b_log
    assert b"[SEQUENCE]" not in caller.expect(rb"login: ")
    assert not glob.glob(os.path.join(b.temp, "*", "k_*.tmp"))


def test_host_that_is_down_gives_the_connect_stage(pair):
    a, _ = pair(b_running=False)
    with open(a.path("velk", "snd001.dat"), "wb") as f:
        f.write(SPOOL)
    ask_pass(a)
    a_log = wait_log(a, " !error on calling (couldn't connect)")
    assert "access to beta --" in a_log
    assert os.path.exists(a.path("velk", "snd001.dat"))
    assert wait_field(a, 202, "<B", 0) == 0  # the failed attempt ends the request
    assert host_field(a, 176, "<I") > 0       # last_try


def test_peer_claiming_another_host_id_fails_at_host_id(tmp_path):
    from kavohost import read_until
    b = network_host(tmp_path, "b", B_ID, "beta", A_ID, "alpha", "127.0.0.1:1", "linkpw")
    before = open(b.path("velk", "host.dat"), "rb").read()
    try:
        b.start()
        s = b.connect()
        read_until(s, rb"login: ")
        s.sendall(b"@alpha\r")
        read_until(s, rb"Password: ")
        s.sendall(b"linkpw\r")
        read_until(s, rb"\[SEQUENCE\]")
        s.sendall(b"garbage before the ID\r0999/2/9\r")
        log = wait_log(b, " !error on host ID")
        assert "accessed by alpha --" in log
        # the session ends and the line is freed: the connection closes
        s.settimeout(20)
        while s.recv(4096):
            pass
        after = open(b.path("velk", "host.dat"), "rb").read()
        for offset in (181, 200, 203):  # busy, peer_level, protocol
            assert after[offset] == before[offset]
        with open(b.path("errors", "errors.txt"), "rb") as f:
            assert b"alpha:host ID" in f.read()
    finally:
        b.stop()
        shutil.rmtree(b.temp, ignore_errors=True)


def test_console_w_breaks_a_call_on_a_telnet_line(tmp_path):
    """A pass on a telnet line is stopped by the console's W as on line 1:
    the neighbour here answers nothing, so without the break the caller would
    prompt it with all its CRs (one every two seconds) before giving up at
    "waiting 'login:'"."""
    import socket
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    port = listener.getsockname()[1]
    a = network_host(tmp_path, "a", A_ID, "alpha", B_ID, "beta", "127.0.0.1:%d" % port, "linkpw")
    try:
        a.start()
        ask_pass(a)
        listener.settimeout(30)
        conn, _ = listener.accept()
        conn.settimeout(30)
        got = b""
        while b"\r" not in got:  # the first lone CR: the session is waiting
            data = conn.recv(64)
            assert data, "the call ended before it prompted"
            got += data
        ask_pass(a)  # the break, not a second pass
        while True:
            data = conn.recv(64)
            if not data:
                break
            got += data
        conn.close()
        # ended by the break, not after the nine CRs of all the tries
        assert got.count(b"\r") <= 3
        log = wait_log(a, " !error on waiting 'login:'")
        assert "access to beta --" in log
    finally:
        a.stop()
        listener.close()
        shutil.rmtree(a.temp, ignore_errors=True)


def test_a_neighbour_left_busy_is_named_when_the_scheduler_skips_it(tmp_path):
    """A record still busy (a session cut off by a crash) keeps the
    scheduler from calling; the notice says which neighbour waits."""
    a = network_host(tmp_path, "a", A_ID, "alpha", B_ID, "beta", "127.0.0.1:1", "linkpw")
    with open(a.path("velk", "host.dat"), "r+b") as f:
        f.seek(181)
        f.write(b"\x01")  # busy
        f.seek(202)
        f.write(b"\x00")  # no call request
    with open(a.path("velk", "snd001.dat"), "wb") as f:
        f.write(SPOOL)
    a.start()
    try:
        ask_pass(a)
        errors = a.path("errors", "errors.txt")
        end = time.time() + 20
        text = b""
        while b"is busy" not in text and time.time() < end:
            time.sleep(0.1)
            if os.path.exists(errors):
                with open(errors, "rb") as f:
                    text = f.read()
        assert b"host 1 (beta) is busy: not called" in text, text
    finally:
        a.stop()
        shutil.rmtree(a.temp, ignore_errors=True)
