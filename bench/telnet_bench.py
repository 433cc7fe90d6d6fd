#!/usr/bin/python3
"""Telnet lines under load: 98 callers connected and logged in at once, each
typing at the command prompt.

    /usr/bin/python3 bench/telnet_bench.py build/release/kavobbs [seconds]

Reports the connect-to-first-byte latency, the login time, the
keystroke-to-echo latency (p50, p99) and the host's resident memory with no
caller and with every caller on. Targets: echo p99 under 5 ms, resident
memory under 40 MiB with 98 callers.
"""

import concurrent.futures
import os
import random
import selectors
import socket
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import benchutil  # noqa: E402
from benchutil import kavohost  # noqa: E402

CALLERS = int(os.environ.get("KAVO_BENCH_CALLERS", "98"))
TYPING_SECONDS = 10.0
THINK_MS = (50, 150)      # pause between keys: a fast typist, ~10 keys a second
WORD = b"abcdefgh"        # typed, then erased again with backspaces
ECHO_LIMIT = 3.0          # an echo later than this counts as a failed session
ERASE_ECHO = b"\x08 \x08"
IDLE_SECONDS = 3.0        # callers on and silent: the cost of waiting
RAMP_MS = 20              # callers arrive this far apart for the logged-in part


class BenchCaller(kavohost.Caller):
    """A caller on a socket that is already connected."""

    def __init__(self, sock, timeout=30):
        self.sock = sock
        self.buf = b""
        self.timeout = timeout


def first_byte(host):
    """Connects and waits for the first byte: (seconds, socket, bytes)."""
    t0 = time.perf_counter()
    sock = socket.create_connection(("127.0.0.1", host.telnet_port), timeout=30)
    sock.settimeout(30)
    data = sock.recv(4096)
    return time.perf_counter() - t0, sock, data


def connect_and_login(host, uid, password, start_at):
    """Connects at start_at, logs in: (first-byte seconds, login seconds, caller).
    A line still busy with the previous caller answers "too many
    connections"; the caller then tries again for a while."""
    time.sleep(max(0.0, start_at - time.perf_counter()))
    give_up = time.perf_counter() + 20
    while True:
        fb, sock, data = first_byte(host)
        if data.startswith(b"\xff") or time.perf_counter() > give_up:
            break
        sock.close()
        time.sleep(0.5)
    if not data:
        raise EOFError("closed before the first byte")
    t1 = time.perf_counter()
    c = BenchCaller(sock)
    c.buf = data
    c.login(uid, password)
    return fb, time.perf_counter() - t1, c


def burst(host, n):
    """n connections opened at the same moment: their first-byte latencies,
    the number refused and the number that got no first byte at all."""
    def one(_):
        try:
            return first_byte(host)
        except OSError as e:
            return e
    with concurrent.futures.ThreadPoolExecutor(max_workers=n) as pool:
        results = list(pool.map(one, range(n)))
    failed = [r for r in results if isinstance(r, Exception)]
    results = [r for r in results if not isinstance(r, Exception)]
    for _, sock, _ in results:
        sock.close()
    refused = sum(1 for _, _, data in results if not data.startswith(b"\xff"))
    return [fb for fb, _, _ in results], refused, failed


def wait_lines_free(pid, threads_idle, seconds=30):
    """Waits until the host is back to its idle thread count (every line
    hung up and free); the seconds that took."""
    t0 = time.perf_counter()
    while time.perf_counter() - t0 < seconds:
        if benchutil.proc_status(pid, "Threads") <= threads_idle:
            break
        time.sleep(0.1)
    return time.perf_counter() - t0


class Typist:
    def __init__(self, caller):
        self.c = caller
        self.sock = caller.sock
        self.buf = b""
        self.typed = 0           # characters on the input line
        self.erasing = False
        self.expect = None
        self.sent_at = 0.0
        self.next_at = 0.0
        self.latencies = []
        self.char_latencies = []    # one-byte echo of a typed character
        self.erase_latencies = []   # three-byte echo of a backspace

    def send_key(self, now):
        if not self.erasing:
            key, self.expect = WORD[self.typed:self.typed + 1], WORD[self.typed:self.typed + 1]
            self.typed += 1
            if self.typed == len(WORD):
                self.erasing = True
        else:
            key, self.expect = b"\x08", ERASE_ECHO
            self.typed -= 1
            if self.typed == 0:
                self.erasing = False
        self.sent_at = now
        self.sock.sendall(key)

    def received(self, data, now):
        self.buf += data
        if self.expect is None:
            return False
        i = self.buf.find(self.expect)
        if i < 0:
            return False
        self.latencies.append(now - self.sent_at)
        (self.char_latencies if self.expect != ERASE_ECHO else self.erase_latencies).append(now - self.sent_at)
        self.buf = self.buf[i + len(self.expect):]
        self.expect = None
        self.next_at = now + random.uniform(*THINK_MS) / 1000.0
        return True


def typing_phase(typists, seconds, pid, rss_samples):
    sel = selectors.DefaultSelector()
    for t in typists:
        t.sock.setblocking(False)
        sel.register(t.sock, selectors.EVENT_READ, t)
        t.next_at = time.perf_counter() + random.uniform(0, 0.2)
    start = time.perf_counter()
    end = start + seconds
    next_sample = start
    failures = []
    while True:
        now = time.perf_counter()
        if now >= next_sample:
            rss_samples.append(benchutil.rss_mib(pid))
            next_sample = now + 1.0
        waiting = [t for t in typists if t.expect is not None]
        if now >= end and not waiting:
            break
        for t in waiting:
            if now - t.sent_at > ECHO_LIMIT:
                failures.append("no echo within %.0f s" % ECHO_LIMIT)
                return failures
        if now < end:
            for t in typists:
                if t.expect is None and t.next_at <= now:
                    t.send_key(now)
        due = [t.next_at for t in typists if t.expect is None] if now < end else []
        timeout = min([0.05] + [max(0.0, d - now) for d in due])
        for key, _ in sel.select(timeout):
            t = key.data
            now = time.perf_counter()
            try:
                data = t.sock.recv(4096)
            except BlockingIOError:
                continue
            if not data:
                failures.append("connection closed while typing")
                return failures
            t.received(data, now)
    for t in typists:
        sel.unregister(t.sock)
        t.sock.setblocking(True)
    return failures


def logout(typist):
    c = typist.c
    c.sock.settimeout(15)
    c.buf = typist.buf
    c.sock.sendall(b"\x08" * typist.typed + b"bye\r\n")
    return c.closed(15)


def main():
    binary = benchutil.binary_from_argv()
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else TYPING_SECONDS
    users = [("u%03d" % i, 1, "p%03d" % i) for i in range(1, CALLERS + 1)]
    host = kavohost.KavoHost(benchutil.work_dir("kavo-telnet-bench-"), echo=True,
                             net={"net_tasks": str(CALLERS), "net_www": "N"}, users=users)
    benchutil.guard(int(seconds) + 240, host.stop)
    print("telnet benchmark: %d callers, %.0f s of typing, binary %s" % (CALLERS, seconds, binary))
    host.start()
    benchutil.drain_console(host)
    pid = host.console.pid
    time.sleep(1.0)
    rss0 = benchutil.rss_mib(pid)
    threads0 = benchutil.proc_status(pid, "Threads")

    # Every caller at the same moment, without logging in.
    overflows0 = benchutil.listen_overflows()
    burst_fb, burst_refused, burst_failed = burst(host, CALLERS)
    for e in burst_failed:
        print("connection failed in the burst: %r" % e)
    failed = len(burst_failed)
    burst_overflows = benchutil.listen_overflows() - overflows0
    free_after = wait_lines_free(pid, threads0)

    # Callers arriving RAMP_MS apart, each logging in.
    overflows0 = benchutil.listen_overflows()
    first_byte_ramp, login_time, callers = [], [], []
    start = time.perf_counter() + 0.1
    with concurrent.futures.ThreadPoolExecutor(max_workers=CALLERS) as pool:
        futures = [pool.submit(connect_and_login, host, uid, pw, start + i * RAMP_MS / 1000.0)
                   for i, (uid, _, pw) in enumerate(users)]
        for f in futures:
            try:
                fb, lt, c = f.result()
            except Exception as e:  # one failed session is reported, the run goes on
                print("session failed at login: %r" % e)
                failed += 1
                continue
            first_byte_ramp.append(fb)
            login_time.append(lt)
            callers.append(c)
    overflows = benchutil.listen_overflows() - overflows0
    time.sleep(0.5)
    rss_on = benchutil.rss_mib(pid)
    threads_on = benchutil.proc_status(pid, "Threads")

    cpu0 = benchutil.cpu_seconds(pid)
    time.sleep(IDLE_SECONDS)
    cpu_idle = (benchutil.cpu_seconds(pid) - cpu0) / IDLE_SECONDS

    typists = [Typist(c) for c in callers]
    rss_samples = [rss_on]
    profiler = benchutil.profile_start(pid)
    cpu0 = benchutil.cpu_seconds(pid)
    t0 = time.perf_counter()
    problems = typing_phase(typists, seconds, pid, rss_samples)
    cpu_used = benchutil.cpu_seconds(pid) - cpu0
    benchutil.profile_stop(profiler)
    elapsed = time.perf_counter() - t0
    for p in problems:
        print("session failed while typing: %s" % p)
    failed += len(problems)
    echoes = [x for t in typists for x in t.latencies]
    rss_typing = max(rss_samples)

    with concurrent.futures.ThreadPoolExecutor(max_workers=CALLERS) as pool:
        closed = list(pool.map(logout, typists)) if not problems else []
    not_closed = sum(1 for ok in closed if not ok)
    if not_closed:
        print("%d sessions did not end after bye" % not_closed)
        failed += not_closed
    time.sleep(0.5)
    rss_after = benchutil.rss_mib(pid)
    alive = host.console.isalive()

    print()
    benchutil.report_latency("connect to first byte, all at once", burst_fb)
    print("  refused: %d; listen queue overflows: %d (system-wide count); lines free again after %.1f s"
          % (burst_refused, burst_overflows, free_after))
    benchutil.report_latency("connect to first byte, %d ms apart" % RAMP_MS, first_byte_ramp)
    print("  listen queue overflows while they logged in: %d" % overflows)
    benchutil.report_latency("first byte to prompt (login)", login_time)
    benchutil.report_latency("keystroke to echo", echoes)
    benchutil.report_latency("  character (1-byte echo)", [x for t in typists for x in t.char_latencies])
    benchutil.report_latency("  backspace (3-byte echo)", [x for t in typists for x in t.erase_latencies])
    print("keys typed: %d by %d callers in %.1f s (%.0f keys/s); host CPU %.2f s (%.0f%% of one core)"
          % (len(echoes), len(typists), elapsed, len(echoes) / elapsed, cpu_used, 100 * cpu_used / elapsed))
    print("host CPU with %d callers logged in and idle: %.1f%% of one core" % (len(callers), 100 * cpu_idle))
    print("resident memory: %.1f MiB idle (%d threads), %.1f MiB with %d callers (%d threads), "
          "%.1f MiB max while typing, %.1f MiB after logout"
          % (rss0, threads0, rss_on, len(callers), threads_on, rss_typing, rss_after))
    print("load average of the machine: %s on %d cores" % (benchutil.load_average(), os.cpu_count()))
    print()
    benchutil.target("keystroke echo p99", benchutil.ms(benchutil.percentile(echoes, 99)), 5, "ms")
    benchutil.target("resident memory with %d callers" % CALLERS, max(rss_on, rss_typing), 40, "MiB")
    host.stop()
    if not alive:
        print("the host died during the run")
        return 1
    if failed:
        print("%d sessions failed" % failed)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
