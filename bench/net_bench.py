#!/usr/bin/python3
"""One host hands a spool of 1000 mails to its neighbour over TCP/IP: host A
calls host B (console W), sends its spool with the session's transfer
protocol, and both halves of the session run to "*success". Beside it, lrzsz
moves the same spool file with Y-modem (sz | rz over a socket pair).

    /usr/bin/python3 bench/net_bench.py build/release/kavobbs

Both runs pass through this script's counting relay, which reports the bytes
each way. The host's time runs from the W key to the result line of the
caller (it includes the connect, the login, the handshake, the host-list
exchange, the answerer's half and the hang-up; the spool transfer is most of
it). The spool's content is opaque to the session (it is handed on as a
file), so a synthetic spool of the right size and byte mix stands in.

Target: host / lrzsz time <= 1.5 for Y-modem (the session's keyword
dialogue and its fixed waits cost a little on top of the file). Every run
must deliver the spool byte for byte; a failed run exits 1.

Seen on a release build (shared machine, load average near 30): Y-modem
6.6 s against lrzsz's 5.7 s (1.17 x), 690 KB sent for a 686 KB spool; S-JIS
ISH 3.6 s and 813 KB. Most of the host's time is the session's own
dialogue and waits (a second after each received file).
"""

import glob
import os
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import benchutil  # noqa: E402
from benchutil import kavohost  # noqa: E402
from kavohost import free_port, set_keywords  # noqa: E402
from test_network_call import network_host, log_text  # noqa: E402

MAILS = int(os.environ.get("KAVO_BENCH_MAILS", "1000"))
TEXT = ("ネットワークのベンチマーク用のメール本文です。" * 12).encode("cp932")


def spool_bytes():
    out = bytearray(b"\xff")
    for i in range(MAILS):
        head = bytes(64) + ("mail %04d from alpha" % i).encode() + bytes(44)
        out += len(head).to_bytes(2, "little") + head + len(TEXT).to_bytes(4, "little") + TEXT
    return bytes(out)


class Relay:
    """Accepts one connection on its port and joins it to target, counting
    the bytes each way."""

    def __init__(self, target_port):
        self.port = free_port()
        self.target = target_port
        self.up = self.down = 0
        self.listener = socket.create_server(("127.0.0.1", self.port))
        threading.Thread(target=self.run, daemon=True).start()

    def pump(self, src, dst, attr):
        while True:
            try:
                data = src.recv(65536)
            except OSError:
                data = b""
            if not data:
                try:
                    dst.shutdown(socket.SHUT_WR)
                except OSError:
                    pass
                return
            setattr(self, attr, getattr(self, attr) + len(data))
            dst.sendall(data)

    def run(self):
        conn, _ = self.listener.accept()
        far = socket.create_connection(("127.0.0.1", self.target))
        for s in (conn, far):  # the relay must not hold small packets back
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        threading.Thread(target=self.pump, args=(conn, far, "up"), daemon=True).start()
        self.pump(far, conn, "down")


def host_run(work, protocol, spool):
    """A calls B through the relay; seconds, bytes up, bytes down."""
    tag = "p%d" % protocol
    root = os.path.join(work, tag)
    os.makedirs(root)
    from pathlib import Path
    b_port = free_port()
    relay = Relay(b_port)
    a = network_host(Path(root), "a", 101, "alpha", 202, "beta", "127.0.0.1:%d" % relay.port, "linkpw")
    b = network_host(Path(root), "b", 202, "beta", 101, "alpha", "127.0.0.1:1", "linkpw")
    set_keywords(b.path("bbsdata", "net.def"), {"net_port": str(b_port)})
    with open(a.path("velk", "host.dat"), "r+b") as f:
        f.seek(131)
        f.write(bytes([protocol]))
    with open(a.path("velk", "snd001.dat"), "wb") as f:
        f.write(spool)
    hosts = [b, a]
    try:
        b.start()
        benchutil.drain_console(b)
        a.start()
        t0 = time.perf_counter()
        a.console.send("w")
        benchutil.drain_console(a)
        end = time.time() + 600
        while not any(k in log_text(a) for k in (" *success", " !error on", " !carrieroff on")):
            if time.time() > end:
                raise SystemExit("host run (protocol %d) did not finish" % protocol)
            time.sleep(0.02)
        spent = time.perf_counter() - t0
        if " *success" not in log_text(a):
            print(log_text(a))
            sys.exit(1)
        got = glob.glob(os.path.join(b.temp, "*", "k_rm*_01.tmp"))
        if len(got) != 1 or open(got[0], "rb").read() != spool:
            print("protocol %d: the spool did not arrive whole" % protocol)
            sys.exit(1)
        return spent, relay.up, relay.down
    finally:
        for h in hosts:
            h.stop()


def lrzsz_run(work, spool):
    """sz --ymodem to rz --ymodem through the counting relay."""
    src = os.path.join(work, "src")
    dst = os.path.join(work, "dst")
    os.makedirs(src)
    os.makedirs(dst)
    with open(os.path.join(src, "m_mail"), "wb") as f:
        f.write(spool)
    a1, a2 = socket.socketpair()
    b1, b2 = socket.socketpair()
    counts = {"up": 0, "down": 0}

    def pump(s, d, key):
        while True:
            data = s.recv(65536)
            if not data:
                d.shutdown(socket.SHUT_WR)
                return
            counts[key] += len(data)
            d.sendall(data)

    threading.Thread(target=pump, args=(a2, b2, "up"), daemon=True).start()
    threading.Thread(target=pump, args=(b2, a2, "down"), daemon=True).start()
    t0 = time.perf_counter()
    tx = subprocess.Popen(["sz", "--ymodem", "-q", "m_mail"], cwd=src, stdin=a1.fileno(), stdout=a1.fileno(),
                          stderr=subprocess.DEVNULL)
    rx = subprocess.Popen(["rz", "--ymodem", "-q", "-y"], cwd=dst, stdin=b1.fileno(), stdout=b1.fileno(),
                          stderr=subprocess.DEVNULL)
    ok = tx.wait(timeout=300) == 0 and rx.wait(timeout=300) == 0
    spent = time.perf_counter() - t0
    path = os.path.join(dst, "m_mail")
    if not ok or not os.path.exists(path) or open(path, "rb").read() != spool:
        print("lrzsz did not move the spool whole")
        sys.exit(1)
    return spent, counts["up"], counts["down"]


def main():
    benchutil.binary_from_argv()
    work = benchutil.work_dir("kvnet")
    spool = spool_bytes()
    print("spool: %d mails, %d bytes" % (MAILS, len(spool)))
    rows = []
    for protocol, name in ((2, "host S-JIS ISH"), (4, "host Y-modem")):
        rows.append((name,) + host_run(work, protocol, spool))
    rows.append(("lrzsz Y-modem",) + lrzsz_run(os.path.join(work, "lrzsz"), spool))
    for name, spent, up, down in rows:
        print("%-18s %8.3f s  %9d bytes sent  %7d bytes back" % (name, spent, up, down))
    benchutil.target("host Y-modem / lrzsz time", rows[1][1] / rows[2][1], 1.5, "x")


if __name__ == "__main__":
    main()
