"""Pools over telnet and the web: a file uploaded with lrzsz's sz (Y-modem)
is held for approval, invisible to a plain caller on the terminal and the
web, approved by the sysop, then downloaded by another caller with rz and
by curl from the web view, byte-identical; the default pool's files are
there at once; an upload that stops halfway leaves nothing, and the work
files of an upload cut by a kill are gone after the next start."""

import binascii
import hashlib
import os
import re
import select
import socket
import struct
import subprocess
import time

from kavohost import ROOT_PASSWORD, Caller, PROMPT
from test_web import Web, curl, split

USERS = [("taro", 2, "taropw"), ("hana", 2, "hanapw"), ("jiro", 2, "jiropw")]
IAC = 0xFF


class TelnetDecoder:
    """Strips telnet commands from the host's bytes (IAC IAC is one 0xFF).
    Runs of plain data are copied whole: a transfer passes megabytes."""

    def __init__(self):
        self.state = 0  # 0 data, 1 after IAC, 2 option byte, 3 in SB, 4 IAC in SB

    def feed(self, data):
        if self.state == 0 and data.count(b"\xff") == 2 * data.count(b"\xff\xff"):
            return data.replace(b"\xff\xff", b"\xff")  # only doubled data bytes
        out = bytearray()
        i, n = 0, len(data)
        while i < n:
            if self.state == 0:
                j = data.find(b"\xff", i)
                if j < 0:
                    out += data[i:]
                    break
                out += data[i:j]
                self.state = 1
                i = j + 1
                continue
            c = data[i]
            i += 1
            if self.state == 1:
                if c == IAC:
                    out.append(c)
                    self.state = 0
                elif c in (251, 252, 253, 254):
                    self.state = 2
                elif c == 250:
                    self.state = 3
                else:
                    self.state = 0
            elif self.state == 2:
                self.state = 0
            elif self.state == 3:
                self.state = 4 if c == IAC else 3
            else:
                self.state = 0 if c == 240 else 3
        return bytes(out)


def write_all(fd, data):
    view = memoryview(data)
    while view:
        view = view[os.write(fd, view):]


def run_over_line(caller, argv, cwd, limit=60):
    """Runs an lrzsz program with its stdin and stdout on the caller's
    telnet connection (0xFF doubled towards the host) until it exits or
    limit seconds have passed."""
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    decoder = TelnetDecoder()
    pending = decoder.feed(caller.buf)
    caller.buf = b""
    in_fd = proc.stdin.fileno()
    out_fd = proc.stdout.fileno()
    # lrzsz writes a block in pieces: Nagle would hold the later pieces
    # back until the host's delayed acknowledgement of the first.
    caller.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    end = time.time() + limit
    try:
        if pending:
            write_all(in_fd, pending)
        while time.time() < end:
            ready, _, _ = select.select([caller.sock, out_fd], [], [], 0.2)
            if out_fd in ready:
                data = os.read(out_fd, 65536)
                if not data:
                    break
                caller.sock.sendall(data.replace(b"\xff", b"\xff\xff"))
            if caller.sock in ready and proc.poll() is None:
                data = caller.sock.recv(65536)
                if not data:
                    break
                try:
                    write_all(in_fd, decoder.feed(data))
                except BrokenPipeError:
                    break
        return proc.wait(timeout=30)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def sha(data):
    return hashlib.sha256(data).hexdigest()


def pool_range(host):
    with open(host.path("bbsdata", "pool.dat"), "rb") as f:
        data = f.read(256)
    return struct.unpack_from("<iii", data, 82)


def enter_pool(caller):
    """Reads the pool's new files from its first new one."""
    caller.command("cd /pool")
    caller.send("down")


def ask_upload(caller, name):
    """Writes a new file's name, comment and description from the pool
    reader's w, up to the protocol question."""
    caller.send("w")
    caller.expect(rb"File name: ")
    caller.send(name)
    caller.expect(rb"Comment  : ")
    caller.send("test upload")
    caller.expect(rb"\[56 pl_longcomment\]")
    caller.expect(rb"\d+: ")
    caller.send("a file for the test")
    caller.expect(rb"\d+: ")
    caller.send(".")
    caller.expect(rb"EDITOR>> ")
    caller.send("w")
    caller.expect(rb"\[135 upselect[^\n]*\n(?:.*\n)*?>")


def upload(caller, tmp_path, name, data):
    """Uploads data with sz over Y-modem from the pool reader's w."""
    src = tmp_path / "up"
    src.mkdir(exist_ok=True)
    (src / name).write_bytes(data)
    ask_upload(caller, name)
    caller.send("6")  # Y-modem, reading the end of sz's batch
    # sz starts once the host's text has come, as a caller's would: text fed
    # to sz as noise makes it offer Z-modem (its header holds a CAN, which
    # fails the host's request phase) at its first 10 s time-out, the very
    # moment the host's first request is due.
    caller.expect(rb"\[292 receiving [^\]]*\]\r\n\[12[23] [a-z]+\]\r\n")
    rc = run_over_line(caller, ["sz", "--ymodem", "-q", name], str(src))
    caller.upload_said = caller.expect(rb"\[27[45] plprompt")
    return rc


def download(caller, tmp_path, number):
    """Downloads file number with rz over Y-modem; the bytes received."""
    dst = tmp_path / ("down%d" % time.monotonic_ns())
    dst.mkdir()
    caller.send(str(number))
    caller.expect(rb"\[27[45] plprompt")
    caller.send("x 6")
    rc = run_over_line(caller, ["rz", "--ymodem", "-q", "-y"], str(dst))
    assert rc == 0
    files = os.listdir(dst)
    assert len(files) == 1, files
    return (dst / files[0]).read_bytes()


def web_page(web, s, verb):
    head, body = split(web.verb("/pool/files", verb, s))
    assert head.startswith(b"HTTP/1.0 200 OK"), head
    return body


def test_upload_held_for_approval_then_downloaded_on_the_terminal_and_the_web(host_factory, tmp_path):
    host = host_factory(users=USERS, system={"poolregist": "N"})
    host.start()
    data = os.urandom(70000) + b"\xff\xff\x00\r\n\r\x00" * 50
    taro = Caller(host, timeout=20)
    taro.login("taro", "taropw")
    enter_pool(taro)
    taro.expect(rb"\[27[45] plprompt")
    assert upload(taro, tmp_path, "data.bin", data) == 0
    # The uploader is told the file waits for the sysop.
    assert b"[446 pl_waitcheck]" in taro.upload_said
    taro.send("q")
    taro.expect(PROMPT)

    # Stored as file 4, hidden and waiting for a sigop; the range is unchanged.
    body = host.path("pool", "files", "f01_0004.lib")
    with open(body, "rb") as f:
        assert sha(f.read()) == sha(data)
    assert pool_range(host) == (1, 3, 5)
    assert not [n for n in os.listdir(host.path("pool", "files")) if n.startswith("tlib")]

    # A plain caller sees nothing of it on the terminal...
    hana = Caller(host, timeout=20)
    hana.login("hana", "hanapw")
    enter_pool(hana)
    hana.expect(rb"\[27[45] plprompt")
    hana.send("l")
    got = hana.expect(rb"\[27[45] plprompt")
    assert b"readme.txt" in got and b"data.bin" not in got
    hana.send("4")
    got = hana.expect(rb"\[27[45] plprompt")
    assert b"bytes.bin" in got and b"data.bin" not in got
    hana.send("q")
    hana.expect(PROMPT)

    # ... nor on the web: not in the index, no page, no download.
    web = Web(host)
    s, _ = web.session("jiro", "jiropw")
    index = web_page(web, s, "read,i,1")
    assert b"readme.txt" in index and b"data.bin" not in index
    page = web_page(web, s, "read,r,4")
    assert b"data.bin" not in page
    assert split(curl(web.url("/bbs/pool/files/data.bin?cmd=download,4" + s)))[0].startswith(b"HTTP/1.0 403")

    # The sysop approves it.
    root = Caller(host, timeout=20)
    root.login("root", ROOT_PASSWORD)
    enter_pool(root)
    root.expect(rb"\[27[45] plprompt")
    root.send("4")
    got = root.expect(rb"\[27[45] plprompt")
    assert b"data.bin" in got and b"(Checking)" in got
    root.send("u")
    root.expect(rb"\[14 repair\]")
    root.send("q")
    root.expect(PROMPT)
    root.close()
    assert pool_range(host) == (1, 4, 5)

    # Another caller downloads it with rz: the same bytes.
    enter_pool(hana)
    hana.expect(rb"\[27[45] plprompt")
    got = download(hana, tmp_path, 4)
    assert sha(got) == sha(data)
    hana.expect(rb"\[126 counttime")
    hana.send("q")
    hana.expect(PROMPT)

    # The web view links it and curl gets the same bytes.
    page = web_page(web, s, "read,r,4")
    m = re.search(rb'<A HREF="(/bbs/pool/files/data\.bin\?cmd=download,4&session=[^"]+)">', page)
    assert m, page
    head, got = split(curl(web.url(m.group(1).decode())))
    assert head.startswith(b"HTTP/1.0 200 OK")
    assert sha(got) == sha(data)


def test_default_pool_files_download_at_once(host_factory, tmp_path):
    host = host_factory(users=USERS)
    host.start()
    hana = Caller(host, timeout=20)
    hana.login("hana", "hanapw")
    enter_pool(hana)
    hana.expect(rb"\[27[45] plprompt")
    got = download(hana, tmp_path, 3)
    assert got == bytes(range(256))
    hana.expect(rb"\[126 counttime")
    hana.send("q")
    hana.expect(PROMPT)
    with open(host.path("pool", "files", "p01_0000.idx"), "rb") as f:
        rec = f.read(3 * 128)[2 * 128:]
    assert struct.unpack_from("<h", rec, 10)[0] == 1  # one download counted


def ymodem_block(number, data):
    """One X/Y-modem block with its CRC: STX for 1024 bytes, else SOH."""
    crc = binascii.crc_hqx(data, 0)
    start = 0x02 if len(data) == 1024 else 0x01
    return bytes([start, number & 0xFF, 0xFF - (number & 0xFF)]) + data + bytes([crc >> 8, crc & 0xFF])


def to_host(caller, data):
    caller.sock.sendall(data.replace(b"\xff", b"\xff\xff"))


def wait_for_request(caller, request):
    """Reads the host's bytes until the receiver's request byte comes."""
    decoder = TelnetDecoder()
    seen = decoder.feed(caller.buf)
    caller.buf = b""
    end = time.time() + 30
    while request not in seen:
        assert time.time() < end, "no request %r from the host; got %r" % (request, seen[-200:])
        caller.sock.settimeout(max(0.05, end - time.time()))
        try:
            seen += decoder.feed(caller.sock.recv(4096))
        except socket.timeout:
            pass


def test_damaged_ymodem_g_upload_fails_and_asks_again(host_factory, tmp_path):
    # A Y-modem-G sender whose fourth block comes damaged: nothing is
    # acknowledged in G mode, so the host gives up at once, cancels, tells the
    # caller and asks again. What the sender still had on its way (blocks 5-8,
    # full of 0x13) comes after the failure was reported: it is the
    # transfer's data, never an XOFF that holds the host's output.
    host = host_factory(users=USERS, system={"xmwait": "0"})
    host.start()
    taro = Caller(host, timeout=20)
    taro.login("taro", "taropw")
    enter_pool(taro)
    taro.expect(rb"\[27[45] plprompt")
    ask_upload(taro, "g.bin")
    taro.send("5")  # Y-modem-G
    taro.expect(rb"\[123 yupg\]")
    wait_for_request(taro, b"G")
    to_host(taro, ymodem_block(0, (b"g.bin\0%d 0 0 0" % (8 * 1024)).ljust(128, b"\0")))
    wait_for_request(taro, b"G")
    blocks = [ymodem_block(n, b"\x13" * 1024) for n in range(1, 9)]
    blocks[3] = blocks[3][:-1] + bytes([blocks[3][-1] ^ 0xFF])  # a bad CRC
    to_host(taro, b"".join(blocks[:4]))
    got = taro.expect(rb"\[129 upfail\]")
    assert b"\x18" * 8 + b"\x08" * 8 in got
    to_host(taro, b"".join(blocks[4:]))
    taro.expect(rb"\[130 upretry\]")
    taro.send("n")
    taro.expect(rb"\[27[45] plprompt")
    assert pool_range(host) == (1, 3, 4)
    assert not [n for n in os.listdir(host.path("pool", "files")) if n.startswith("tlib")]


def upload_part(taro, tmp_path, limit):
    """Starts a 200,000-byte upload with sz and passes about limit bytes of
    it to the host; sz is left running (the caller kills it)."""
    src = tmp_path / "half"
    src.mkdir(exist_ok=True)
    (src / "big.bin").write_bytes(os.urandom(200000))
    taro.send("w")
    taro.expect(rb"File name: ")
    taro.send("big.bin")
    taro.expect(rb"Comment  : ")
    taro.send("")
    taro.expect(rb"\d+: ")
    taro.send("x")
    taro.expect(rb"\d+: ")
    taro.send(".")
    taro.expect(rb"EDITOR>> ")
    taro.send("w")
    taro.expect(rb"\[135 upselect[^\n]*\n(?:.*\n)*?>")
    taro.send("6")
    taro.expect(rb"\[292 receiving [^\]]*\]")
    proc = subprocess.Popen(["sz", "--ymodem", "-q", "big.bin"], cwd=str(src), stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    decoder = TelnetDecoder()
    sent = 0
    # Under load sz may give up on its own before the cut; either way the
    # upload ends part of the way through.
    try:
        proc.stdin.write(decoder.feed(taro.buf))
        proc.stdin.flush()
        while sent < limit:
            ready, _, _ = select.select([taro.sock, proc.stdout.fileno()], [], [], 1)
            if proc.stdout.fileno() in ready:
                data = os.read(proc.stdout.fileno(), 4096)
                if not data:
                    break
                taro.sock.sendall(data.replace(b"\xff", b"\xff\xff"))
                sent += len(data)
            if taro.sock in ready:
                proc.stdin.write(decoder.feed(taro.sock.recv(65536)))
                proc.stdin.flush()
    except BrokenPipeError:
        pass
    return proc


def test_upload_that_stops_halfway_leaves_nothing(host_factory, tmp_path):
    host = host_factory(users=USERS)
    host.start()
    taro = Caller(host, timeout=20)
    taro.login("taro", "taropw")
    enter_pool(taro)
    taro.expect(rb"\[27[45] plprompt")
    # sz is cut off after a part of the file: the caller hangs up.
    proc = upload_part(taro, tmp_path, 50000)
    proc.kill()
    proc.wait()
    taro.close()
    # The host notices the hang-up; no body, no record, the range unchanged.
    names = []
    for _ in range(100):
        names = sorted(os.listdir(host.path("pool", "files")))
        if "tlib01" not in names and not [n for n in names if n.startswith(".")]:
            break
        time.sleep(0.1)
    assert "f01_0004.lib" not in names
    assert not [n for n in names if n.startswith("tlib")]
    assert pool_range(host) == (1, 3, 4)
    hana = Caller(host, timeout=20)
    hana.login("hana", "hanapw")
    assert b"[421 defaultprompt]" in hana.command("who")


def test_start_removes_work_files_of_uploads_cut_by_a_kill(host_factory, tmp_path):
    host = host_factory(users=USERS)
    files = host.path("pool", "files")
    stored = sorted(os.listdir(files))
    host.start()
    taro = Caller(host, timeout=20)
    taro.login("taro", "taropw")
    enter_pool(taro)
    taro.expect(rb"\[27[45] plprompt")
    # The kill comes once the upload is on disk: the bytes passed on may
    # still wait in the host's socket when the relay stops. On a loaded
    # machine sz may give up before that; the upload is then tried again.
    left = []
    for _ in range(3):
        proc = upload_part(taro, tmp_path, 50000)
        for _ in range(300):
            left = [n for n in os.listdir(files) if n not in stored]
            if left or proc.poll() is not None:
                break
            time.sleep(0.1)
        if left:
            break
        proc.kill()
        proc.wait()
        taro.expect(rb"\[130 upretry\]", timeout=120)
        taro.send("n")
        taro.expect(rb"\[27[45] plprompt")
    host.stop()  # SIGKILL, mid-transfer
    proc.kill()
    proc.wait()
    taro.close()
    assert left, "the upload made no work file"
    left = [n for n in os.listdir(files) if n not in stored]
    assert left, "the kill left no work file"
    # A kill between the transfer and the store leaves the line's work file.
    with open(os.path.join(files, "tlib02"), "wb") as f:
        f.write(b"whole upload, never stored")

    host.start()
    assert sorted(os.listdir(files)) == stored
    assert pool_range(host) == (1, 3, 4)
    with open(host.path("errors", "errors.txt"), "rb") as f:
        assert b"%d temporary files of interrupted uploads removed" % (len(left) + 1) in f.read()
    hana = Caller(host, timeout=20)
    hana.login("hana", "hanapw")
    enter_pool(hana)
    hana.expect(rb"\[27[45] plprompt")
    with open(os.path.join(files, "f01_0003.lib"), "rb") as f:
        assert download(hana, tmp_path, 3) == f.read()
