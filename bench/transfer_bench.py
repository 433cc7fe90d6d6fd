#!/usr/bin/python3
"""The host's X-modem-1K and Y-modem batch engines beside lrzsz, all on
pseudo-terminals: the host sends to lrzsz (pool download, rz / rx) and
receives from it (pool upload with w, sz / sx), and lrzsz sends to lrzsz
(sz / rz, sx / rx), each with one 4 MiB file and with 50 small files.

    /usr/bin/python3 bench/transfer_bench.py build/release/kavobbs

The host's line is a serial port (`-1 modem.def`, KAVOBBS_COM1 = the slave
of a pty pair) whose modem definition has no flow control ("N": X-modem data
holds XON and XOFF). The script holds the master and plays the modem: it
answers the init commands with OK, rings, answers ATA with CONNECT 115200,
then logs in as a caller and goes to the pool. For each transfer the lrzsz
program gets the pty master itself as its stdin and stdout, so no code of
this script sits in the data path. An lrzsz pair runs the same way: the
sender on the slave of a fresh pty pair, the receiver on its master.
Before lrzsz starts, the script checks that the line has no XON/XOFF flow
left on it (the host drops software flow control for a transfer).

lrzsz purges its input (tcflush) right after each answer it sends, and at
its end flushes both ways after its last answer. On a serial line the
peer's next bytes are still on the wire then; on a pty they arrive within
microseconds, so the purge eats the next block (the sender waits out its
time-out: 3 to 10 seconds) or the final answer (the sender repeats its last
block for minutes). Every lrzsz program of the run, on both sides of the
comparison, is therefore started with a small preload library (compiled into
the work directory with cc) that makes those purges do nothing.

The host's pool gives one file per transfer, so the 50 small files are 50
single-file transfers on each side (lrzsz too: 50 pairs started one after
the other); the time of one is the per-file fixed cost. Only the transfer
is timed: from the protocol key to the end of the lrzsz program, not the
pool's menus and upload dialog; an lrzsz pair from its start to the end of
the receiver. sz and rx send 128-byte blocks (sz --ymodem without -k), so
the lrzsz-to-host cases are about the round trip per block. rz and rx
pause one to two seconds at the end of every file, on both sides alike.

As a caller would, the script starts lrzsz once the host has said what it
sends (the xinfo line), and reads the host's text one byte at a time so
that nothing after it is taken from lrzsz. A receiving line normally waits
10 seconds before its first request, the time a caller gets to start the
sender; lrzsz's rz has no such pause, so the host runs with `xmwait 0` and
the pause is left out.

Targets: total time host / lrzsz <= 1.1, and the host's per-file fixed
cost no higher than lrzsz's. Every file must arrive whole (SHA-256 equal);
a failed or stalled transfer or an ended host exits 1.

"""

import hashlib
import os
import re
import select
import struct
import subprocess
import sys
import termios
import time
import tty

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import benchutil  # noqa: E402
from benchutil import kavohost  # noqa: E402
from fakemodem import FakeModem  # noqa: E402

BIG = 4 * 1024 * 1024
SMALL = 2048  # a whole number of blocks: X-modem pads nothing
COUNT = int(os.environ.get("KAVO_BENCH_FILES", "50"))
FIRST = 4  # after the default pool's three files
REC = struct.Struct("<iihhiibbBBIIi64s10s18s")
PL_PROMPT = rb"\[27[45] plprompt"
USER = ("bench", 2, "benchpw")
PROMPT = rb"\[421 defaultprompt\][^\r\n]*> "
# No waits between the modem's commands, one ring, no flow control.
MODEM = {"interval": "0", "ringcnt": "1", "erwait": "0", "beforecmd": "0", "ringwait": "0", "cwait": "0",
         "cmnpwait": "0", "afterring": "20", "flow": "N"}

# protocol: (download key, upload key, receiving argv, sending argv)
PROTOCOLS = {
    "X-modem-1K": ("x 4", "3", lambda name: ["rx", "-c", "-q", name], lambda name: ["sx", "-k", "-q", name]),
    "Y-modem batch": ("x 6", "6", lambda name: ["rz", "--ymodem", "-q", "-y"],
                      lambda name: ["sz", "--ymodem", "-q", name]),
}


class Failed(Exception):
    pass


class SerialCaller(FakeModem):
    """The modem and then the caller on the master of the host's serial
    line. It reads one byte at a time, so that the host's first bytes after
    a matched text stay on the line for lrzsz."""

    def __init__(self, timeout):
        super().__init__()
        tty.setraw(self.master)
        self.timeout = timeout

    def expect(self, pattern, timeout=None):
        rx = re.compile(pattern)
        end = time.time() + (timeout or self.timeout)
        while True:
            m = rx.search(self.seen)
            if m:
                got, self.seen = self.seen[:m.end()], self.seen[m.end():]
                return got
            left = end - time.time()
            if left <= 0:
                raise Failed("the line never showed %r; got %r" % (pattern, self.seen[-300:]))
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                try:
                    self.seen += os.read(self.master, 1)
                except OSError:
                    raise Failed("the host closed its line waiting for %r" % pattern)

    def type(self, line):
        self.send(line.encode("cp932") + b"\r")

    def set_up(self):
        """Answers the modem's init commands."""
        for _ in range(2):
            self.expect(rb"AT[^\r]*\r")
            self.send(b"\r\nOK\r\n")

    def connect(self):
        """Rings (the line stands by) until the host answers."""
        self.send(b"\r\nRING\r\n")
        self.expect(rb"ATA\r")
        self.send(b"\r\nCONNECT 115200\r\n")

    def login(self, uid, password):
        self.expect(rb"login: ")
        self.type(uid)
        self.expect(rb"Password: ")
        self.type(password)
        self.expect(PROMPT)

    def no_software_flow(self):
        """True when the line (both ends share its modes) neither sends nor
        obeys XON/XOFF."""
        return termios.tcgetattr(self.master)[0] & (termios.IXON | termios.IXOFF | termios.IXANY) == 0


NO_PURGE = r"""
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdarg.h>
#include <sys/ioctl.h>
#include <termios.h>

int tcflush(int fd, int queue)
{
    (void)fd;
    (void)queue;
    return 0;
}

int ioctl(int fd, unsigned long request, ...)
{
    static int (*real)(int, unsigned long, void*);
    va_list ap;
    va_start(ap, request);
    void* arg = va_arg(ap, void*);
    va_end(ap);
    if (request == TCFLSH)
        return 0;
    if (!real)
        real = (int (*)(int, unsigned long, void*))dlsym(RTLD_NEXT, "ioctl");
    return real(fd, request, arg);
}
"""

LRZSZ_ENV = dict(os.environ)


def build_no_purge(work):
    """Compiles the preload library that keeps lrzsz from purging its pty
    (see above) and sets it for every lrzsz program of the run."""
    src = os.path.join(work, "no_purge.c")
    lib = os.path.join(work, "no_purge.so")
    with open(src, "w") as f:
        f.write(NO_PURGE)
    subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", lib, src, "-ldl"], check=True)
    LRZSZ_ENV["LD_PRELOAD"] = lib


def start_lrzsz(argv, cwd, fd):
    return subprocess.Popen(argv, cwd=cwd, stdin=fd, stdout=fd, stderr=subprocess.DEVNULL, env=LRZSZ_ENV)


def run_lrzsz(argv, cwd, fd, limit=120):
    """Runs an lrzsz program with its stdin and stdout on fd; its exit code,
    None when it had to be stopped."""
    proc = start_lrzsz(argv, cwd, fd)
    try:
        return proc.wait(timeout=limit)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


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
    c.seen = b""


def check_flow(c):
    if not c.no_software_flow():
        raise Failed("XON/XOFF flow control is on for a transfer")


def host_send(c, number, proto, name, data, work):
    """The host sends pool file number to lrzsz; seconds spent."""
    key, _, receiver, _ = PROTOCOLS[proto]
    dst = os.path.join(work, "d%d" % time.monotonic_ns())
    os.makedirs(dst)
    c.type(str(number))
    c.expect(PL_PROMPT)
    t0 = time.perf_counter()
    c.type(key)
    c.expect(rb"\[124 xinfo[^\]]*\]\r\n")
    check_flow(c)
    rc = run_lrzsz(receiver(name), dst, c.master)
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
    c.type("w")
    c.expect(rb"File name: ")
    c.type(name)
    c.expect(rb"Comment  : ")
    c.type("bench")
    c.expect(rb"\[56 pl_longcomment\]")
    c.expect(rb"\d+: ")
    c.type("a file for the benchmark")
    c.expect(rb"\d+: ")
    c.type(".")
    c.expect(rb"EDITOR>> ")
    c.type("w")
    c.expect(rb"\[135 upselect[^\n]*\n(?:.*\n)*?>")
    t0 = time.perf_counter()
    c.type(key)
    # The host tells the modem to drop its flow control (atnflow) before
    # the protocol's text.
    c.expect(rb"\[292 receiving [^\]]*\]\r\n(?:AT[^\r]*\r)?\[12[123] [a-z]+\]\r\n")
    check_flow(c)
    rc = run_lrzsz(sender(name), src, c.master)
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
    """One lrzsz sender (on the slave of a fresh pty pair, where the host
    sits) and receiver (on the master): seconds spent."""
    _, _, receiver, sender = PROTOCOLS[proto]
    src = os.path.join(work, "ps%d" % time.monotonic_ns())
    dst = os.path.join(work, "pd%d" % time.monotonic_ns())
    os.makedirs(src)
    os.makedirs(dst)
    with open(os.path.join(src, name), "wb") as f:
        f.write(data)
    master, slave = os.openpty()
    tty.setraw(master)
    tty.setraw(slave)
    t0 = time.perf_counter()
    tx = start_lrzsz(sender(name), src, slave)
    try:
        rc = run_lrzsz(receiver(name), dst, master)
        spent = time.perf_counter() - t0
        try:
            tx.wait(timeout=10)
        except subprocess.TimeoutExpired:
            pass
    finally:
        if tx.poll() is None:
            tx.kill()
            tx.wait()
        os.close(master)
        os.close(slave)
    path = os.path.join(dst, name)
    got = open(path, "rb").read() if os.path.exists(path) else b""
    if rc != 0 or tx.returncode != 0 or sha(got) != sha(data):
        raise Failed("lrzsz pair %s %s: rc %s/%s, %d of %d bytes" % (proto, name, tx.returncode, rc, len(got), len(data)))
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


def section(times):
    print("    4 MiB %.3f s, %d files %.3f s" % (times[0], COUNT, times[1]), flush=True)


def run(host, c, work, big, small):
    """Uploads first, then downloads, all in one reader: it takes w only
    before a file has been picked by number."""
    base, got, sent = {}, {}, {}
    for proto in PROTOCOLS:
        print("lrzsz to lrzsz, %s ..." % proto, flush=True)
        base[proto] = (pair(proto, "big.bin", big, work), sum(pair(proto, n, d, work) for n, d in small))
        section(base[proto])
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
        section(got[proto])
    # The downloads go on in the same reader, picking files by number: the
    # reader has raised the caller's mark to every file shown, so a new
    # session's "down" would find nothing new and give the prompt back.
    for proto in PROTOCOLS:
        print("the host to lrzsz, %s ..." % proto, flush=True)
        one = host_send(c, FIRST, proto, "big.bin", big, work)
        many = sum(host_send(c, FIRST + 1 + i, proto, n, d, work) for i, (n, d) in enumerate(small))
        sent[proto] = (one, many)
        section(sent[proto])
    for proto in PROTOCOLS:
        compare("%s 4 MiB host sends" % proto, sent[proto][0], base[proto][0], False)
        compare("%s 4 MiB host receives" % proto, got[proto][0], base[proto][0], False)
        compare("%s %d files host sends" % (proto, COUNT), sent[proto][1], base[proto][1], True)
        compare("%s %d files host receives" % (proto, COUNT), got[proto][1], base[proto][1], True)


def main():
    binary = benchutil.binary_from_argv()
    work = benchutil.work_dir("kavo-transfer-bench-")
    build_no_purge(work)
    host = kavohost.KavoHost(os.path.join(work, "site"), echo=True, net={"net_www": "N"}, system={"xmwait": "0"},
                             modem=MODEM, users=[USER])
    big = os.urandom(BIG)
    small = [("s%02d.bin" % i, os.urandom(SMALL)) for i in range(COUNT)]
    add_files(host, [("big.bin", big)] + small)
    benchutil.guard(2400, host.stop)
    print("transfer benchmark: X-modem-1K and Y-modem batch, %d MiB and %d x %d bytes, binary %s"
          % (BIG >> 20, COUNT, SMALL, binary))
    c = SerialCaller(timeout=120)
    host.start(args=["-1", "modem.def"], env={"KAVOBBS_COM1": c.device})
    status = 0
    try:
        c.set_up()
        host.console.expect(r"ttyR00: standby")
        benchutil.drain_console(host)
        c.connect()
        c.login(USER[0], USER[2])
        c.type("cd /pool")
        c.expect(PROMPT)
        c.type("down")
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
