#!/usr/bin/python3
"""Board reading under load: 98 telnet callers at once, each in a loop of
log in, enter a board of a few thousand articles, read its newest article,
leave and log out.

    /usr/bin/python3 bench/board_bench.py build/release/kavobbs [seconds]

Reports sessions per second, the p99 of login-to-prompt, of entering the
board and of the article display, refusals (a line is still hanging up) and
the host's resident memory. Targets: no failed session, article display p99
under 20 ms.

The board is filled by writing its index files directly in the site copy:
100 128-byte records, the time words of the 100 slots, then the texts.
"""

import errno
import os
import random
import re
import selectors
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import benchutil  # noqa: E402
from benchutil import kavohost  # noqa: E402

CALLERS = int(os.environ.get("KAVO_BENCH_CALLERS", "98"))
SECONDS = 30.0
ARTICLES = 3000
BOARD = "general"           # board.dat record 0, index files b01_NNNN.idx
BOARD_SERIAL = 1
STEP_LIMIT = 15.0           # a step slower than this is a failed session
READS = 40                  # articles each caller reads in the reading-only part
THINK_MS = (100, 300)       # pause between two articles there
RETRY_MS = (1000, 1500)     # a refused caller calls again after this pause

REC = struct.Struct("<iihhiibbBBIIi64s10s18s")  # one INDEX record, 128 bytes
TABLE_END = 12800                               # 100 records
HEADER = TABLE_END + 400                        # then one time word per slot
LINE = b"\x82\xb1\x82\xea\x82\xcd\x83e\x83X\x83g\x82\xcc\x95\xb6\x8f\xcd\x82\xc5\x82\xb7\x81B"  # a sentence

PROMPT = kavohost.PROMPT
BD_PROMPT = rb"\[27[89] bdprompt[a-z]*\] "
BD_PROMPT_END = rb"\[279 bdpromptend\] "
REFUSED = b"too many connections"


def article_text(n):
    lines = [b"%02d: " % i + LINE * 2 for i in range(12)]
    return b"\n" + b"\n".join(lines) + b"\narticle %d\n" % n


def fill_board(host, count):
    """Articles 1..count by user serial 2, one a minute, ending a day ago."""
    first_time = int(time.time()) - 86400 - count * 60
    directory = host.path("board", BOARD)
    for f in range((count + 99) // 100):
        recs, texts, times = bytearray(), bytearray(), []
        for slot in range(100):
            n = f * 100 + slot + 1
            if n <= count:
                body = article_text(n)
                t = first_time + n * 60
                recs += REC.pack(n, HEADER + len(texts), 2, 0, len(body), 0, 0, 0, 0, 0, t, t, 0,
                                 b"title %d" % n, b"u001", b"U001")
                texts += body
                times.append(t)
            else:  # an empty slot carries its number and is marked deleted
                recs += REC.pack(n, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, b"", b"", b"")
                times.append(0)
        with open(os.path.join(directory, "b%02d_%04d.idx" % (BOARD_SERIAL, f)), "wb") as fp:
            fp.write(bytes(recs) + struct.pack("<100I", *times) + bytes(texts))
    with open(host.path("bbsdata", "board.dat"), "r+b") as fp:
        fp.seek(82)  # start, end, next, time of the last article
        fp.write(struct.pack("<iiiI", 1, count, count + 1, first_time + count * 60))


class Caller:
    """One caller's loop of sessions, driven by the selector loop."""

    def __init__(self, host, uid, password, stats, reads=0, gate=None):
        self.host = host
        self.gate = gate            # readers start reading once every reader is on the board
        self.reads = reads          # 0: the login loop; n: one session reading n articles
        self.send_at = None
        self.uid = uid
        self.password = password
        self.stats = stats
        self.sock = None
        self.steps = []
        self.wake_at = 0.0

    def script(self):
        # (what to send, what to wait for, the name of the measurement,
        #  the pause before sending)
        steps = [
            (None, rb"login: ", "connect", 0),
            (self.uid.encode(), rb"Password: ", None, 0),
            (self.password.encode(), PROMPT, "login", 0),
            (b"board", PROMPT, None, 0),
            (BOARD.encode(), BD_PROMPT, "enter board", 0),
        ]
        if not self.reads:
            steps.append((b"%d" % ARTICLES, BD_PROMPT_END, "article", 0))
        for _ in range(self.reads):
            steps.append((b"%d" % random.randint(1, ARTICLES), BD_PROMPT, "article, reading only",
                          random.uniform(*THINK_MS) / 1000.0))
        return steps + [(b"q", PROMPT, None, 0), (b"bye", None, "logout", 0)]

    def start(self, sel, now):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setblocking(False)
        rc = self.sock.connect_ex(("127.0.0.1", self.host.telnet_port))
        if rc not in (0, errno.EINPROGRESS):
            raise OSError(rc, os.strerror(rc))
        self.buf = b""
        self.steps = self.script()
        self.session_start = now
        self.step_start = now
        self.rx = re.compile(self.steps[0][1])
        sel.register(self.sock, selectors.EVENT_READ, self)

    def end(self, sel):
        sel.unregister(self.sock)
        self.sock.close()
        self.sock = None

    def advance(self, now):
        """The current step's answer came: record it and send the next line."""
        label = self.steps[0][2]
        if label:
            self.stats.setdefault(label, []).append(now - self.step_start)
        if label == "enter board" and self.gate is not None:
            self.gate["entered"] += 1
        self.steps.pop(0)
        send, expect, _, pause = self.steps[0]
        self.rx = re.compile(expect) if expect else None
        self.step_start = time.perf_counter()
        if pause:
            self.send_at = now + pause
        else:
            self.sock.sendall(send + b"\r\n")

    def send_due(self, now):
        if self.gate is not None and not self.gate.get("open"):
            return
        if self.send_at is not None and self.send_at <= now:
            self.send_at = None
            self.step_start = now
            self.sock.sendall(self.steps[0][0] + b"\r\n")

    def received(self, sel, data, now):
        """False when the session failed."""
        if not data and self.steps[0][2] == "connect" and not self.buf:
            data = REFUSED  # closed at once: refused without a word
        if not data:
            if self.rx is None:  # closed after bye: the session is complete
                self.stats.setdefault("logout", []).append(now - self.step_start)
                self.stats.setdefault("session", []).append(now - self.session_start)
                self.end(sel)
                self.wake_at = now if not self.reads else float("inf")
                return True
            self.fail(sel, "closed while waiting for %r; got %r" % (self.rx and self.rx.pattern, self.buf[-200:]))
            return False
        self.buf += data
        if self.steps[0][2] == "connect" and REFUSED in self.buf:
            # Every line is busy (one still hangs up after its caller left).
            # Beyond 16 refusals at once the host closes without a word.
            self.stats["refused"] = self.stats.get("refused", 0) + 1
            self.end(sel)
            self.wake_at = now + random.uniform(*RETRY_MS) / 1000.0
            return True
        if self.rx is None:
            return True
        m = self.rx.search(self.buf)
        if not m and self.rx.pattern != PROMPT and re.search(PROMPT, self.buf):
            self.fail(sel, "command prompt while waiting for %r; got %r" % (self.rx.pattern, self.buf[-200:]))
            return False
        if m:
            self.buf = self.buf[m.end():]
            self.advance(now)
        return True

    def fail(self, sel, why):
        self.stats.setdefault("failures", []).append("%s: %s" % (self.uid, why))
        if self.sock is not None:
            self.end(sel)
        self.send_at = None
        self.wake_at = time.perf_counter() + 1.0 if not self.reads else float("inf")


def run(callers, seconds, pid, gate=None):
    sel = selectors.DefaultSelector()
    start = time.perf_counter()
    end = start + seconds
    for i, c in enumerate(callers):
        c.wake_at = start + i * 0.02  # callers arrive 20 ms apart
    rss, next_sample = [], start
    while True:
        now = time.perf_counter()
        if now >= next_sample:
            rss.append(benchutil.rss_mib(pid))
            next_sample = now + 0.5
        active = [c for c in callers if c.sock is not None]
        if gate is not None and not gate.get("open") and (
                gate["entered"] + len(callers[0].stats.get("failures", [])) >= len(callers)):
            gate.update(open=True, time=now, cpu=benchutil.cpu_seconds(pid), samples=len(rss))
        if now >= end and not active:
            break
        for c in active:
            if now - c.step_start > STEP_LIMIT:
                c.fail(sel, "no answer within %.0f s waiting for %r; got %r"
                       % (STEP_LIMIT, c.rx and c.rx.pattern, c.buf[-200:]))
        for c in active:
            c.send_due(now)
        if now < end:
            for c in callers:
                if c.sock is None and c.wake_at <= now:
                    c.start(sel, now)
        waits = [c.wake_at - now for c in callers if c.sock is None] if now < end else []
        waits += [c.send_at - now for c in active if c.send_at is not None]
        timeout = max(0.0, min([0.1] + waits))
        for key, _ in sel.select(timeout):
            c = key.data
            now = time.perf_counter()
            try:
                data = c.sock.recv(65536)
            except BlockingIOError:
                continue
            except OSError as e:
                c.fail(sel, "socket error %s" % e)
                continue
            c.received(sel, data, now)
    return rss


def wait_idle(pid, threads_idle, seconds=30):
    t0 = time.perf_counter()
    while time.perf_counter() - t0 < seconds and benchutil.proc_status(pid, "Threads") > threads_idle:
        time.sleep(0.1)


def main():
    binary = benchutil.binary_from_argv()
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else SECONDS
    users = [("u%03d" % i, 1, "p%03d" % i) for i in range(1, CALLERS + 1)]
    host = kavohost.KavoHost(benchutil.work_dir("kavo-board-bench-"), echo=True,
                             net={"net_tasks": str(CALLERS), "net_www": "N"}, users=users)
    fill_board(host, ARTICLES)
    benchutil.guard(int(seconds) + 300, host.stop)
    print("board benchmark: %d callers for %.0f s, a board of %d articles, binary %s"
          % (CALLERS, seconds, ARTICLES, binary))
    host.start()
    benchutil.drain_console(host)
    pid = host.console.pid
    time.sleep(1.0)
    rss0 = benchutil.rss_mib(pid)
    threads0 = benchutil.proc_status(pid, "Threads")

    # The loop: log in, enter the board, read the newest article, log out.
    stats = {}
    callers = [Caller(host, uid, pw, stats) for uid, _, pw in users]
    profiler = benchutil.profile_start(pid)
    overflows0 = benchutil.listen_overflows()
    cpu0 = benchutil.cpu_seconds(pid)
    t0 = time.perf_counter()
    rss = run(callers, seconds, pid)
    elapsed = time.perf_counter() - t0
    cpu_used = benchutil.cpu_seconds(pid) - cpu0
    overflows = benchutil.listen_overflows() - overflows0
    benchutil.profile_stop(profiler)
    hwm = benchutil.proc_status(pid, "VmHWM") / 1024.0

    # Reading only: every caller logs in once and reads READS articles at
    # random, with a pause between them.
    wait_idle(pid, threads0)
    rstats = {}
    gate = {"entered": 0}
    readers = [Caller(host, uid, pw, rstats, reads=READS, gate=gate) for uid, _, pw in users]
    rrss = run(readers, 0.02 * len(readers) + 0.1, pid, gate)  # every reader starts, each ends by itself
    relapsed = time.perf_counter() - gate.get("time", time.perf_counter())
    rcpu = benchutil.cpu_seconds(pid) - gate.get("cpu", 0.0)
    rrss = rrss[gate.get("samples", 0):] or rrss
    alive = host.console.isalive()

    sessions = stats.get("session", [])
    failures = stats.get("failures", []) + rstats.get("failures", [])
    for f in failures[:10]:
        print("session failed: %s" % f)
    print()
    print("login loop: %d sessions complete in %.1f s (%.1f per second), %d failed, "
          "%d refused while a line hung up"
          % (len(sessions), elapsed, len(sessions) / elapsed, len(stats.get("failures", [])),
             stats.get("refused", 0)))
    for label in ("connect", "login", "enter board", "article", "logout", "session"):
        benchutil.report_latency(label, stats.get(label, []))
    print("  listen queue overflows: %d (system-wide count)" % overflows)
    print("  host CPU %.1f s (%.0f%% of one core), %.0f ms per session"
          % (cpu_used, 100 * cpu_used / elapsed, 1000 * cpu_used / max(1, len(sessions))))
    print("  resident memory: %.1f MiB idle, %.1f MiB median and %.1f MiB max while callers cycled "
          "(high-water mark %.1f MiB)" % (rss0, benchutil.percentile(rss, 50), max(rss), hwm))
    print("reading only: %d callers logged in, %d articles each at random, %.0f-%.0f ms apart"
          % (len(readers), READS, THINK_MS[0], THINK_MS[1]))
    benchutil.report_latency("article, reading only", rstats.get("article, reading only", []))
    print("  host CPU %.1f s in %.1f s (%.0f%% of one core); resident memory max %.1f MiB"
          % (rcpu, relapsed, 100 * rcpu / relapsed, max(rrss)))
    print("load average of the machine: %s on %d cores" % (benchutil.load_average(), os.cpu_count()))
    print()
    benchutil.target("failed sessions", len(failures), 1, "")
    benchutil.target("article display p99 (login loop)",
                     benchutil.ms(benchutil.percentile(stats.get("article", []), 99)), 20, "ms")
    benchutil.target("article display p99 (reading only)",
                     benchutil.ms(benchutil.percentile(rstats.get("article, reading only", []), 99)), 20, "ms")
    host.stop()
    if not alive:
        print("the host died during the run")
        return 1
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
