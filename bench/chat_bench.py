#!/usr/bin/python3
"""Chat rooms under load: 20 rooms of 4 telnet callers each, every caller
saying one line a second.

    /usr/bin/python3 bench/chat_bench.py build/release/kavobbs [seconds]

Reports the latency from a line said to the same line shown to the other
members of the room (p50, p99), and checks that no line is lost or shown
twice. Target: p99 under 50 ms (a line waiting in its input wait is woken
when a line arrives in its ring).
"""

import concurrent.futures
import os
import random
import re
import selectors
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import benchutil  # noqa: E402
from benchutil import kavohost  # noqa: E402

ROOMS = int(os.environ.get("KAVO_BENCH_ROOMS", "20"))
PER_ROOM = 4
CALLERS = ROOMS * PER_ROOM
TALK_SECONDS = 60.0
SETTLE_SECONDS = 3.0
LINE_RX = re.compile(rb"\[U(\d+)\] c(\d+)s(\d+)\r?\n")


class Member:
    def __init__(self, caller, index):
        self.c = caller
        self.sock = caller.sock
        self.index = index
        self.room = index // PER_ROOM + 1
        self.buf = b""
        self.seq = 0
        self.next_at = 0.0
        self.seen = {}          # (sender, seq) -> times shown


def join(host, i, start_at):
    time.sleep(max(0.0, start_at - time.perf_counter()))
    c = kavohost.Caller(host, timeout=30)
    c.login("u%03d" % i, "p%03d" % i)
    c.send("voice")
    c.expect(rb"\[343 cmdvoice_prompt\] ")
    room = (i - 1) // PER_ROOM + 1
    c.send("%d" % room)
    c.expect(rb"\[332 voiceroom_welcome %d\]" % room)
    return c


def talk(members, seconds):
    sel = selectors.DefaultSelector()
    for m in members:
        m.sock.setblocking(False)
        sel.register(m.sock, selectors.EVENT_READ, m)
        m.next_at = time.perf_counter() + random.uniform(0, 1.0)
    sent_at = {}
    latencies = []
    end = time.perf_counter() + seconds
    settle = end + SETTLE_SECONDS
    while True:
        now = time.perf_counter()
        if now >= settle:
            break
        if now < end:
            for m in members:
                if m.next_at <= now:
                    m.seq += 1
                    sent_at[(m.index, m.seq)] = time.perf_counter()
                    m.sock.sendall(b"c%ds%d\r" % (m.index, m.seq))
                    m.next_at += 1.0
        for key, _ in sel.select(0.01):
            m = key.data
            try:
                data = m.sock.recv(65536)
            except BlockingIOError:
                continue
            if not data:
                raise EOFError("a caller was cut off")
            now = time.perf_counter()
            m.buf += data
            for hit in LINE_RX.finditer(m.buf):
                sender, seq = int(hit.group(2)), int(hit.group(3))
                m.seen[(sender, seq)] = m.seen.get((sender, seq), 0) + 1
                if sender != m.index and (sender, seq) in sent_at:
                    latencies.append(now - sent_at[(sender, seq)])
            cut = m.buf.rfind(b"\n")
            if cut >= 0:
                m.buf = m.buf[cut + 1:]
    return latencies


def check(members):
    """Lines lost and lines shown twice, over every member of every room."""
    lost = twice = 0
    for m in members:
        for o in members:
            if o.room != m.room:
                continue
            for seq in range(1, o.seq + 1):
                n = m.seen.get((o.index, seq), 0)
                lost += n == 0
                twice += n > 1
    return lost, twice


def main():
    binary = benchutil.binary_from_argv()
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else TALK_SECONDS
    users = [("u%03d" % i, 1, "p%03d" % i) for i in range(1, CALLERS + 1)]
    host = kavohost.KavoHost(benchutil.work_dir("kavo-chat-bench-"), echo=True,
                             net={"net_tasks": str(CALLERS), "net_www": "N"}, users=users)
    benchutil.guard(int(seconds) + 240, host.stop)
    print("chat benchmark: %d rooms of %d callers, %.0f s of talk, binary %s" % (ROOMS, PER_ROOM, seconds, binary))
    host.start()
    benchutil.drain_console(host)
    pid = host.console.pid
    start = time.perf_counter() + 0.1
    with concurrent.futures.ThreadPoolExecutor(max_workers=CALLERS) as pool:
        callers = list(pool.map(lambda i: join(host, i, start + i * 0.02), range(1, CALLERS + 1)))
    members = [Member(c, i) for i, c in enumerate(callers)]
    # The member index is the number in the user ID minus one.
    for m in members:
        m.index = m.index + 1
        m.room = (m.index - 1) // PER_ROOM + 1
    cpu0 = benchutil.cpu_seconds(pid)
    latencies = talk(members, seconds)
    cpu = benchutil.cpu_seconds(pid) - cpu0
    lost, twice = check(members)
    alive = host.console.isalive()
    print()
    benchutil.report_latency("line said to line shown to the room", latencies)
    print("lines said: %d; shown: %d; lost: %d; shown twice: %d; host CPU %.1f s"
          % (sum(m.seq for m in members), len(latencies), lost, twice, cpu))
    print("load average of the machine: %s on %d cores" % (benchutil.load_average(), os.cpu_count()))
    print()
    benchutil.target("chat line p99", benchutil.ms(benchutil.percentile(latencies, 99)), 50, "ms")
    host.stop()
    if not alive:
        print("the host died during the run")
        return 1
    return 1 if lost or twice else 0


if __name__ == "__main__":
    sys.exit(main())
