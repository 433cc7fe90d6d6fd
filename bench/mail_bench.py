#!/usr/bin/python3
"""Mail under load: 98 telnet callers at once, each logged in, sending 20
mails to users picked at random and reading its own box between them.

    /usr/bin/python3 bench/mail_bench.py build/release/kavobbs

The mails start once every caller has logged in (the logins' password
hashing would otherwise hold every core while the first mails go out).
Reports the p99 of sending (from the editor's save to the command prompt),
of reading, failures, and then checks every box and spool on disk: each
mail sent must be there exactly once. Targets: 0 failures, every mail
delivered exactly once, p99 of sending under 20 ms.

The mailbox area keeps 90 read mails (system.dat), so nothing expires while
the bench counts.
"""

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
MAILS = 20
STEP_LIMIT = 15.0
PROMPT = kavohost.PROMPT
MAILPROMPT = rb"\[28[78] mailprompt(end)?\] "
INDEX = struct.Struct("<iihhiibbBBIIi64s10s18s")


class Caller:
    def __init__(self, host, n, stats):
        self.host = host
        self.n = n
        self.uid = "u%03d" % n
        self.stats = stats
        self.sock = None
        self.buf = b""
        self.held = False  # logged in, waiting for every other caller to be
        self.steps = self.script()

    def script(self):
        steps = [(None, rb"login: ", None), (self.uid.encode(), rb"Password: ", None),
                 (b"p%03d" % self.n, PROMPT, "login")]
        for i in range(MAILS):
            to = "u%03d" % random.randint(1, CALLERS)
            steps += [(b"mailit " + to.encode(), rb"\[302 subject\] ", None),
                      (b"m%03d-%02d" % (self.n, i), rb"\d+: ", None),
                      (b"mail %d from %s" % (i, self.uid.encode()), rb"\d+: ", None),
                      (b".", rb"EDITOR>> ", None),
                      (b"w", PROMPT, "send"),
                      (b"readmail", MAILPROMPT + b"|" + PROMPT, "read"),
                      (b"q", PROMPT, None)]
        return steps + [(b"bye", None, None)]

    def start(self, sel):
        self.sock = socket.create_connection(("127.0.0.1", self.host.telnet_port))
        self.sock.setblocking(False)
        self.step_start = time.perf_counter()
        sel.register(self.sock, selectors.EVENT_READ, self)

    def done(self):
        return self.sock is None

    def received(self, sel, data, now):
        if not data:
            if self.steps[0][1] is None:
                sel.unregister(self.sock)
                self.sock.close()
                self.sock = None
                return
            self.fail(sel, "closed waiting for %r; got %r" % (self.steps[0][1], self.buf[-200:]))
            return
        self.buf += data
        while self.sock is not None and self.steps[0][1] is not None:
            m = re.search(self.steps[0][1], self.buf)
            if not m:
                return
            got, self.buf = self.buf[:m.end()], self.buf[m.end():]
            label = self.steps[0][2]
            if label:
                self.stats.setdefault(label, []).append(now - self.step_start)
            self.steps.pop(0)
            if label == "read" and not re.search(MAILPROMPT, got):
                self.steps.pop(0)  # an empty box: no reader to leave
            if label == "login":
                self.held = True
                return
            self.go()

    def go(self):
        self.held = False
        self.step_start = time.perf_counter()
        self.sock.sendall(self.steps[0][0] + b"\r\n")

    def fail(self, sel, why):
        self.stats.setdefault("failures", []).append("%s: %s" % (self.uid, why))
        if self.sock is not None:
            sel.unregister(self.sock)
            self.sock.close()
            self.sock = None
        self.steps = [(None, None, None)]


def sent_titles():
    return {b"m%03d-%02d" % (n, i) for n in range(1, CALLERS + 1) for i in range(MAILS)}


def stored_titles(host):
    """Titles of every mail in every box (present records) and spool."""
    found = []
    mbox = host.path("mbox")
    for name in sorted(os.listdir(mbox)):
        with open(os.path.join(mbox, name), "rb") as f:
            data = f.read()
        if name.endswith(".idx"):
            for k in range(100):
                r = INDEX.unpack_from(data, k * 128)
                if r[6] == 0:
                    found.append(r[13].split(b"\0")[0])
        elif name.endswith(".spl"):
            pos = 0
            while pos + 48 <= len(data):
                trail = struct.unpack_from("<H", data, pos + 24)[0]
                r = INDEX.unpack_from(data, pos + 48 + trail)
                found.append(r[13].split(b"\0")[0])
                pos += 48 + trail + 128 + r[4]
    return found


def main():
    binary = benchutil.binary_from_argv()
    users = [("u%03d" % i, 5, "p%03d" % i) for i in range(1, CALLERS + 1)]
    host = kavohost.KavoHost(benchutil.work_dir("kavo-mail-bench-"), echo=True,
                             net={"net_tasks": str(CALLERS), "net_www": "N"}, users=users)
    with open(host.path("bbsdata", "system.dat"), "r+b") as f:
        f.seek(2 * 256 + 174)  # the mailbox area's auto_delete
        f.write(struct.pack("<h", 90))
    benchutil.guard(600, host.stop)
    print("mail benchmark: %d callers, %d mails each, binary %s" % (CALLERS, MAILS, binary))
    host.start()
    benchutil.drain_console(host)
    pid = host.console.pid
    stats = {}
    callers = [Caller(host, i, stats) for i in range(1, CALLERS + 1)]
    sel = selectors.DefaultSelector()
    t0 = time.perf_counter()
    for c in callers:
        c.start(sel)
        time.sleep(0.02)
    released = False
    while not all(c.done() for c in callers):
        now = time.perf_counter()
        if not released and all(c.done() or c.held for c in callers):
            # The mails start once every caller is in: the logins' password
            # hashing keeps every core busy and is not what is measured here.
            released = True
            for c in callers:
                if c.held:
                    c.go()
        for c in callers:
            if not c.done() and not c.held and now - c.step_start > STEP_LIMIT:
                c.fail(sel, "no answer within %.0f s waiting for %r" % (STEP_LIMIT, c.steps[0][1]))
        for key, _ in sel.select(0.1):
            c = key.data
            try:
                data = c.sock.recv(65536)
            except BlockingIOError:
                continue
            except OSError as e:
                c.fail(sel, "socket error %s" % e)
                continue
            c.received(sel, data, time.perf_counter())
    elapsed = time.perf_counter() - t0
    time.sleep(2.0)  # the last logouts compact their boxes
    alive = host.console.isalive()
    host.stop()

    failures = stats.get("failures", [])
    for f in failures[:10]:
        print("caller failed: %s" % f)
    stored = stored_titles(host)
    sent = sent_titles()
    missing = len(sent - set(stored))
    doubled = len(stored) - len(set(stored))
    print("%d mails sent in %.1f s; %d stored, %d missing, %d stored twice"
          % (len(stats.get("send", [])), elapsed, len(stored), missing, doubled))
    for label in ("login", "send", "read"):
        benchutil.report_latency(label, stats.get(label, []))
    print("load average of the machine: %s on %d cores" % (benchutil.load_average(), os.cpu_count()))
    print()
    benchutil.target("failures", len(failures), 1, "")
    benchutil.target("mails not delivered exactly once", missing + doubled, 1, "")
    benchutil.target("sending p99", benchutil.ms(benchutil.percentile(stats.get("send", []), 99)), 20, "ms")
    if not alive:
        print("the host died during the run")
        return 1
    return 1 if failures or missing or doubled else 0


if __name__ == "__main__":
    sys.exit(main())
