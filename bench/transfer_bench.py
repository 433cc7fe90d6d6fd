#!/usr/bin/python3
"""The host's X-modem-1K and Y-modem batch engines beside lrzsz: the host
sends to lrzsz (pool download, rz / rx on the caller's telnet line) and
receives from it (pool upload with w, sz / sx on the line), and lrzsz sends
to lrzsz (sz | rz, sx | rx over a socket pair), each with one 4 MiB file and
with 50 small files.

    /usr/bin/python3 bench/transfer_bench.py build/release/kavobbs

The host's pool gives one file per transfer, so the 50 small files are 50
single-file transfers on each side (lrzsz too: 50 pairs started one after
the other); the time of one is the per-file fixed cost. Only the transfer
is timed: from the protocol key to the end of the lrzsz program, not the
pool's menus and upload dialog. The host's transfers pass through this
script's telnet relay (0xFF doubled, one more process hop each way, for
every block), the lrzsz pairs do not, so the ratio leans against the host;
on a loaded machine each hop waits for a free CPU. sz and rx send 128-byte
blocks (sz --ymodem without -k), so the lrzsz-to-host cases are about the
round trip per block. A run takes about ten minutes: rz and rx pause one to
three seconds at the end of every file.

As a caller would, the script starts lrzsz once the host has said what it
sends (the xinfo line), so the receiver does not read the host's text as
line noise. A receiving line normally waits 10 seconds before its first
request, the time a caller gets to start the sender; lrzsz's rz has no such
pause, so the host runs with `xmwait 0` and the pause is left out.

Targets: total time host / lrzsz <= 1.1, and the host's per-file fixed
cost no higher than lrzsz's. Every file must arrive whole (SHA-256 equal);
a failed transfer or an ended host exits 1.

"""

import hashlib
import os
import socket
import struct
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import benchutil  # noqa: E402
from benchutil import kavohost  # noqa: E402
from test_pool import run_over_line  # noqa: E402

BIG = 4 * 1024 * 1024
SMALL = 2048  # a whole number of blocks: X-modem pads nothing
COUNT = int(os.environ.get("KAVO_BENCH_FILES", "50"))
FIRST = 4  # after the default pool's three files
REC = struct.Struct("<iihhiibbBBIIi64s10s18s")
PL_PROMPT = rb"\[27[45] plprompt"
USER = ("bench", 2, "benchpw")

# protocol: (download key, upload key, receiving argv, sending argv)
PROTOCOLS = {
    "X-modem-1K": ("x 4", "3", lambda name: ["rx", "-c", "-q", name], lambda name: ["sx", "-k", "-q", name]),
    "Y-modem batch": ("x 6", "6", lambda name: ["rz", "--ymodem", "-q", "-y"],
                      lambda name: ["sz", "--ymodem", "-q", name]),
}


class Failed(Exception):
    pass


def sha(data):
    return hashlib.sha256(data).hexdigest()


def add_files(host, files):
    """Files FIRST.. of the default pool, written into the site copy."""
    directory = host.path("pool", "files")
    idx = os.path.join(directory, "p01_0000.idx")
    now = int(time.time())
    with open(idx, "r+b") as f:
        for i, (name, data) in enumerate(files):
            number = FIRST + i
            with open(os.path.join(directory, "f01_%04d.lib" % number), "wb") as g:
                g.write(data)
            f.seek(0, os.SEEK_END)
            offset = f.tell()
            f.write(b"bench\n")
            f.seek((number - 1) * 128)
            f.write(REC.pack(number, offset, 1, 0, 6, len(data), 0, 0, 1, 0, now, 0, 0,
                             name.encode() + b"\0bench", b"root", b"SYSOP"))
    last = FIRST + len(files) - 1
    with open(host.path("bbsdata", "pool.dat"), "r+b") as f:
        f.seek(82)
        f.write(struct.pack("<iii", 1, last, last + 1))


def settle(c):
    """Waits for the reader's prompt after a transfer."""
    c.expect(PL_PROMPT)
    c.buf = b""


def host_send(c, number, proto, name, data, work):
    """The host sends pool file number to lrzsz; seconds spent."""
    key, _, receiver, _ = PROTOCOLS[proto]
    dst = os.path.join(work, "d%d" % time.monotonic_ns())
    os.makedirs(dst)
    c.send(str(number))
    c.expect(PL_PROMPT)
    t0 = time.perf_counter()
    c.send(key)
    c.expect(rb"\[124 xinfo[^\]]*\]\r\n")
    rc = run_over_line(c, receiver(name), dst, limit=120)
    spent = time.perf_counter() - t0
    settle(c)
    path = os.path.join(dst, name)
    got = open(path, "rb").read() if os.path.exists(path) else b""
    if rc != 0 or sha(got) != sha(data):
        raise Failed("host -> %s %s: rc %s, %d of %d bytes" % (proto, name, rc, len(got), len(data)))
    return spent


def host_receive(c, proto, name, data, work):
    """lrzsz uploads name into the pool; seconds spent."""
    _, key, _, sender = PROTOCOLS[proto]
    src = os.path.join(work, "u%d" % time.monotonic_ns())
    os.makedirs(src)
    with open(os.path.join(src, name), "wb") as f:
        f.write(data)
    c.send("w")
    c.expect(rb"File name: ")
    c.send(name)
    c.expect(rb"Comment  : ")
    c.send("bench")
    c.expect(rb"\[56 pl_longcomment\]")
    c.expect(rb"\d+: ")
    c.send("a file for the benchmark")
    c.expect(rb"\d+: ")
    c.send(".")
    c.expect(rb"EDITOR>> ")
    c.send("w")
    c.expect(rb"\[135 upselect[^\n]*\n(?:.*\n)*?>")
    t0 = time.perf_counter()
    c.send(key)
    c.expect(rb"\[292 receiving [^\]]*\]\r\n\[12[123] [a-z]+\]\r\n")
    rc = run_over_line(c, sender(name), src, limit=120)
    spent = time.perf_counter() - t0
    settle(c)
    if rc != 0:
        raise Failed("%s -> host %s: rc %s" % (proto, name, rc))
    return spent


def stored_upload(host, name):
    """The bytes of the pool file whose index record is titled name (its
    record is in the index file of its hundred: p01_0000.idx holds 1-100)."""
    directory = host.path("pool", "files")
    for idx in sorted(n for n in os.listdir(directory) if n.startswith("p01_") and n.endswith(".idx")):
        with open(os.path.join(directory, idx), "rb") as f:
            table = f.read(100 * 128)
        for at in range(0, len(table) - REC.size + 1, 128):
            fields = REC.unpack_from(table, at)
            if fields[0] > 0 and fields[13].split(b"\0")[0] == name.encode():
                path = os.path.join(directory, "f01_%04d.lib" % fields[0])
                if os.path.exists(path):
                    return open(path, "rb").read()
    return b""


def pair(proto, name, data, work):
    """One lrzsz sender and receiver over a socket pair; seconds spent."""
    _, _, receiver, sender = PROTOCOLS[proto]
    src = os.path.join(work, "ps%d" % time.monotonic_ns())
    dst = os.path.join(work, "pd%d" % time.monotonic_ns())
    os.makedirs(src)
    os.makedirs(dst)
    with open(os.path.join(src, name), "wb") as f:
        f.write(data)
    a, b = socket.socketpair()
    t0 = time.perf_counter()
    tx = subprocess.Popen(sender(name), cwd=src, stdin=a.fileno(), stdout=a.fileno(), stderr=subprocess.DEVNULL)
    rx = subprocess.Popen(receiver(name), cwd=dst, stdin=b.fileno(), stdout=b.fileno(),
                          stderr=subprocess.DEVNULL)
    ok = tx.wait(timeout=120) == 0 and rx.wait(timeout=120) == 0
    spent = time.perf_counter() - t0
    a.close()
    b.close()
    path = os.path.join(dst, name)
    got = open(path, "rb").read() if os.path.exists(path) else b""
    if not ok or sha(got) != sha(data):
        raise Failed("lrzsz pair %s %s: %d of %d bytes" % (proto, name, len(got), len(data)))
    return spent


def compare(label, host_s, lrzsz_s, per_file):
    ratio = host_s / lrzsz_s
    print("%-34s host %7.3f s  lrzsz %7.3f s  ratio %.2f" % (label, host_s, lrzsz_s, ratio))
    benchutil.target(label + " host/lrzsz", ratio, 1.1 + 1e-9, "x")
    if per_file:
        host_ms = benchutil.ms(host_s / COUNT)
        lrzsz_ms = benchutil.ms(lrzsz_s / COUNT)
        print("%-34s host %7.2f ms  lrzsz %7.2f ms per file" % (label + " fixed cost", host_ms, lrzsz_ms))
        benchutil.target(label + " per-file cost", host_ms, lrzsz_ms + 1e-9, "ms")


def run(host, c, work, big, small):
    """Uploads first, then downloads, all in one reader: it takes w only
    before a file has been picked by number."""
    base, got, sent = {}, {}, {}
    for proto in PROTOCOLS:
        print("lrzsz to lrzsz, %s ..." % proto, flush=True)
        base[proto] = (pair(proto, "big.bin", big, work), sum(pair(proto, n, d, work) for n, d in small))
    for proto in PROTOCOLS:
        print("lrzsz to the host, %s ..." % proto, flush=True)
        letter = proto[0].lower()
        name = "up%s.bin" % letter
        one = host_receive(c, proto, name, big, work)
        stored = stored_upload(host, name)
        if sha(stored) != sha(big):
            raise Failed("%s -> host %s: stored file differs (%d of %d bytes)" % (proto, name, len(stored), len(big)))
        many = sum(host_receive(c, proto, "u%s%02d.bin" % (letter, i), d, work) for i, (_, d) in enumerate(small))
        got[proto] = (one, many)
    # The downloads go on in the same reader, picking files by number: the
    # reader has raised the caller's mark to every file shown, so a new
    # session's "down" would find nothing new and give the prompt back.
    for proto in PROTOCOLS:
        print("the host to lrzsz, %s ..." % proto, flush=True)
        one = host_send(c, FIRST, proto, "big.bin", big, work)
        many = sum(host_send(c, FIRST + 1 + i, proto, n, d, work) for i, (n, d) in enumerate(small))
        sent[proto] = (one, many)
    for proto in PROTOCOLS:
        compare("%s 4 MiB host sends" % proto, sent[proto][0], base[proto][0], False)
        compare("%s 4 MiB host receives" % proto, got[proto][0], base[proto][0], False)
        compare("%s %d files host sends" % (proto, COUNT), sent[proto][1], base[proto][1], True)
        compare("%s %d files host receives" % (proto, COUNT), got[proto][1], base[proto][1], True)


def main():
    binary = benchutil.binary_from_argv()
    work = benchutil.work_dir("kavo-transfer-bench-")
    host = kavohost.KavoHost(os.path.join(work, "site"), echo=True, net={"net_www": "N"}, system={"xmwait": "0"},
                             users=[USER])
    big = os.urandom(BIG)
    small = [("s%02d.bin" % i, os.urandom(SMALL)) for i in range(COUNT)]
    add_files(host, [("big.bin", big)] + small)
    benchutil.guard(1200, host.stop)
    print("transfer benchmark: X-modem-1K and Y-modem batch, %d MiB and %d x %d bytes, binary %s"
          % (BIG >> 20, COUNT, SMALL, binary))
    host.start()
    benchutil.drain_console(host)
    c = kavohost.Caller(host, timeout=120)
    status = 0
    try:
        c.login(USER[0], USER[2])
        c.command("cd /pool")
        c.send("down")
        c.expect(PL_PROMPT)
        run(host, c, work, big, small)
    except Failed as e:
        print("FAILED %s" % e)
        status = 1
    finally:
        c.close()
    alive = host.console.isalive()
    host.stop()
    if not alive:
        print("the host has ended")
        return 1
    return status


if __name__ == "__main__":
    sys.exit(main())
