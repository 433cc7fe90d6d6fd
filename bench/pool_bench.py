#!/usr/bin/python3
"""Pool downloads under load: 20 telnet callers download the same 4 MiB
file at once with lrzsz's rz (Y-modem batch), beside one sz | rz pair on
the same machine for comparison.

    /usr/bin/python3 bench/pool_bench.py build/release/kavobbs

Reports the throughput of each caller (lowest, median, highest) and of all
of them together, the pair's throughput, and the host's resident memory.
Every download must arrive whole (SHA-256 equal); a failed one exits 1.
"""

import hashlib
import os
import socket
import struct
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import benchutil  # noqa: E402
from benchutil import kavohost  # noqa: E402
from test_pool import TelnetDecoder, run_over_line  # noqa: E402

CALLERS = int(os.environ.get("KAVO_BENCH_CALLERS", "20"))
SIZE = 4 * 1024 * 1024
NUMBER = 4  # after the default pool's three files
REC = struct.Struct("<iihhiibbBBIIi64s10s18s")
PL_PROMPT = rb"\[27[45] plprompt"


def add_file(host, data):
    """File 4 of the default pool, written into the site copy."""
    directory = host.path("pool", "files")
    with open(os.path.join(directory, "f01_%04d.lib" % NUMBER), "wb") as f:
        f.write(data)
    idx = os.path.join(directory, "p01_0000.idx")
    with open(idx, "r+b") as f:
        f.seek(0, os.SEEK_END)
        offset = f.tell()
        f.write(b"bench\n")
        f.seek((NUMBER - 1) * 128)
        f.write(REC.pack(NUMBER, offset, 1, 0, 6, len(data), 0, 0, 1, 0, int(time.time()), 0, 0,
                         b"big.bin\0bench", b"root", b"SYSOP"))
    with open(host.path("bbsdata", "pool.dat"), "r+b") as f:
        f.seek(82)
        f.write(struct.pack("<iii", 1, NUMBER, NUMBER + 1))


def download(host, uid, pw, work, want, results):
    c = kavohost.Caller(host, timeout=120)
    try:
        c.login(uid, pw)
        c.command("cd /pool")
        c.send("down")
        c.expect(PL_PROMPT)
        c.send(str(NUMBER))
        c.expect(PL_PROMPT)
        os.makedirs(work)
        c.send("x 6")
        t0 = time.perf_counter()
        rc = run_over_line(c, ["rz", "--ymodem", "-q", "-y"], work, limit=600)
        spent = time.perf_counter() - t0
        with open(os.path.join(work, "big.bin"), "rb") as f:
            ok = rc == 0 and hashlib.sha256(f.read()).hexdigest() == want
        results.append((uid, ok, spent))
    except Exception as e:  # noqa: BLE001 - a failed caller is reported
        results.append((uid, False, float("nan")))
        print("%s: %s" % (uid, e), flush=True)
    finally:
        c.close()


def pair_rate(data, work):
    """One sz | rz pair over a local socket pair, in bytes per second."""
    src = os.path.join(work, "pair-src")
    dst = os.path.join(work, "pair-dst")
    os.makedirs(src)
    os.makedirs(dst)
    with open(os.path.join(src, "big.bin"), "wb") as f:
        f.write(data)
    a, b = socket.socketpair()
    t0 = time.perf_counter()
    sz = subprocess.Popen(["sz", "--ymodem", "-q", "big.bin"], cwd=src, stdin=a.fileno(), stdout=a.fileno(),
                          stderr=subprocess.DEVNULL)
    rz = subprocess.Popen(["rz", "--ymodem", "-q", "-y"], cwd=dst, stdin=b.fileno(), stdout=b.fileno(),
                          stderr=subprocess.DEVNULL)
    ok = sz.wait(timeout=300) == 0 and rz.wait(timeout=300) == 0
    spent = time.perf_counter() - t0
    a.close()
    b.close()
    return (len(data) / spent) if ok else float("nan")


def main():
    binary = benchutil.binary_from_argv()
    work = benchutil.work_dir("kavo-pool-bench-")
    users = [("u%03d" % i, 2, "p%03d" % i) for i in range(1, CALLERS + 1)]
    host = kavohost.KavoHost(os.path.join(work, "site"), echo=True,
                             net={"net_tasks": str(CALLERS + 2), "net_www": "N"}, users=users)
    data = os.urandom(SIZE)
    want = hashlib.sha256(data).hexdigest()
    add_file(host, data)
    benchutil.guard(900, host.stop)
    print("pool benchmark: %d callers download %d MiB at once, binary %s" % (CALLERS, SIZE >> 20, binary))
    host.start()
    benchutil.drain_console(host)
    pid = host.console.pid
    results = []
    threads = [threading.Thread(target=download,
                                args=(host, uid, pw, os.path.join(work, uid), want, results))
               for uid, _, pw in users]
    t0 = time.perf_counter()
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    elapsed = time.perf_counter() - t0
    rss = benchutil.rss_mib(pid)
    alive = host.console.isalive()
    host.stop()

    failed = [uid for uid, ok, _ in results if not ok]
    rates = sorted(SIZE / s / 1024 for _, ok, s in results if ok)
    if rates:
        print("per caller: lowest %.0f KiB/s, median %.0f KiB/s, highest %.0f KiB/s"
              % (rates[0], rates[len(rates) // 2], rates[-1]))
    print("all callers: %.0f KiB/s (%d x %d MiB in %.1f s)"
          % (len(rates) * SIZE / elapsed / 1024, len(rates), SIZE >> 20, elapsed))
    print("one sz | rz pair on this machine: %.0f KiB/s" % (pair_rate(data, work) / 1024))
    print("host resident memory: %.1f MiB" % rss)
    if not alive:
        print("the host has ended")
        return 1
    if failed:
        print("FAILED downloads: %s" % " ".join(failed))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
