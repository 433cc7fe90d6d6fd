#!/usr/bin/python3
"""A mixed load against one host for a set time: telnet logins, wrong
passwords, board reads and writes, outputs the caller walks away from, web
logins and posts, and junk on both ports. Meant for the sanitizer build.

    /usr/bin/python3 tests/soak/soak.py build/test/kavobbs [seconds]

Reports the count of each kind of call (done and failed), the first
failures, the host's resident memory (at the start, its peak, at the end of
the load and after it settled), its threads, and the sanitizer reports it
wrote. Exits 1 when the host ended under the load or a sanitizer reported
anything.
"""

import glob
import http.client
import os
import random
import re
import shutil
import socket
import sys
import tempfile
import threading
import time
import urllib.parse

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import kavohost  # noqa: E402
from kavohost import Caller, KavoHost, PROMPT  # noqa: E402

WORKERS = int(os.environ.get("SOAK_WORKERS", "12"))
READER = rb"\[2(78|79|80|81) bdprompt\w*\] "
BD_OR_PROMPT = PROMPT + b"|" + READER


# ---- the calls -------------------------------------------------------------

def telnet_login(host, uid, password):
    c = Caller(host, timeout=20)
    c.login(uid, password)
    return c


def enter_board(c):
    """Moves to the board; True when inside it (empty), False when its
    articles were read at once (the reader is left with q)."""
    c.command("board")
    c.send("general")
    got = c.expect(BD_OR_PROMPT)
    if re.search(READER + b"$", got):
        c.send("q")
        c.expect(PROMPT)
        return False
    return True


def bye(c):
    c.send("bye")
    if not c.closed(20):
        raise AssertionError("bye did not end the session")
    c.close()


def call_read(host, user, rnd):
    c = telnet_login(host, *user["telnet"])
    c.command("board")
    c.send("general")
    got = c.expect(BD_OR_PROMPT)
    for _ in range(rnd.randint(0, 3)):
        if not re.search(READER + b"$", got):
            break
        c.send(rnd.choice(["-", "+", "=", "*", "."]))
        got = c.expect(BD_OR_PROMPT)
    if re.search(READER + b"$", got):
        c.send("q")
        c.expect(PROMPT)
    bye(c)


def call_wrong_password(host, user, rnd):
    c = Caller(host, timeout=20)
    c.expect(rb"login: ")
    c.send(user["telnet"][0])
    c.expect(rb"Password: ")
    c.send("wrong%d" % rnd.randint(0, 999))
    c.expect(rb"\[152 incorrect\]")
    c.close()


def call_write(host, user, rnd):
    c = telnet_login(host, *user["telnet"])
    c.command("board")
    c.send("general")
    got = c.expect(BD_OR_PROMPT)
    in_reader = bool(re.search(READER + b"$", got))
    c.send("w" if in_reader else "write")
    c.expect(rb"\[301 title\] ")
    c.send("soak %s %d" % (user["telnet"][0], rnd.randint(0, 1 << 30)))
    c.expect(rb"\[100 editor_add\]")
    for i in range(rnd.randint(1, 8)):
        c.expect(rb"\d+: ")
        c.send("line %d of a soak article" % i)
    c.expect(rb"\d+: ")
    c.send(".")
    c.expect(rb"EDITOR>> ")
    c.send("w")
    got = c.expect(rb"\[244 typekey\] |" + BD_OR_PROMPT)
    if got.endswith(b"[244 typekey] "):
        c.sock.sendall(b" ")
        got += c.expect(BD_OR_PROMPT)
    if b"[36 bd_writing]" not in got or b"[443 failed]" in got or b"[245 diskfull]" in got:
        raise AssertionError("write not stored: %r" % got[-200:])
    if re.search(READER + b"$", got):
        c.send("q")
        c.expect(PROMPT)
    bye(c)


def call_aborted_output(host, user, rnd):
    """A caller who asks for a long output and hangs up at once."""
    c = telnet_login(host, *user["telnet"])
    c.send(rnd.choice(["help", "board", "who", "ver"]))
    if rnd.random() < 0.5:
        c.sock.sendall(b"\x03")
    c.close()


class WebSession:
    def __init__(self, host, uid, password):
        self.port = host.web_port
        auth = "Basic " + __import__("base64").b64encode(("%s:%s" % (uid, password)).encode()).decode()
        status, head, _ = self.request("GET", "/bbs/", headers={"Authorization": auth})
        m = re.search(r"/bbs\?cmd=login(&session=\d+&r=[A-Za-z0-9+/]{5})", head.get("Location", ""))
        if status != 302 or not m:
            raise AssertionError("web login answered %d %r" % (status, head))
        self.s = m.group(1)
        self.verb("", "login")

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            r = conn.getresponse()
            return r.status, dict(r.getheaders()), r.read()
        finally:
            conn.close()

    def verb(self, area, verb, data=None):
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if data is not None else {}
        status, _, body = self.request("POST" if data is not None else "GET",
                                       "/bbs%s?cmd=%s%s" % (area, verb, self.s), body=data, headers=headers)
        if status != 200:
            raise AssertionError("%s answered %d" % (verb, status))
        return body


def call_web_login(host, user, rnd):
    w = WebSession(host, *user["web"])
    w.verb("/", "cd")
    w.verb("", "logout")


def call_web_post(host, user, rnd):
    w = WebSession(host, *user["web"])
    form = "title=%s&text=%s" % (urllib.parse.quote("web soak %d" % rnd.randint(0, 1 << 30)),
                                 urllib.parse.quote("posted from the web\r\nsecond line\r\n"))
    body = w.verb("/board/general", "post,p,0", data=form.encode())
    w.verb("", "logout")
    if b"writesuccess" not in body:
        raise AssertionError("post not stored")


def call_junk(host, user, rnd):
    port = rnd.choice([host.telnet_port, host.web_port])
    junk = bytes(rnd.getrandbits(8) for _ in range(rnd.randint(1, 600)))
    if rnd.random() < 0.3:
        junk = b"\xff" + bytes([rnd.choice([250, 251, 252, 253, 254])]) + junk  # telnet options
    with socket.create_connection(("127.0.0.1", port), timeout=5) as s:
        s.sendall(junk + (b"\r\n\r\n" if port == host.web_port else b""))
        s.settimeout(1)
        try:
            s.recv(4096)
        except (socket.timeout, OSError):
            pass


CALLS = [
    ("telnet read", call_read, 5),
    ("wrong password", call_wrong_password, 2),
    ("telnet write", call_write, 3),
    ("aborted output", call_aborted_output, 2),
    ("web login", call_web_login, 3),
    ("web post", call_web_post, 2),
    ("junk", call_junk, 2),
]


# ---- the run ---------------------------------------------------------------

def rss_kib(pid):
    return status_field(pid, "VmRSS")


def status_field(pid, key):
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def drain_console(host, stop, seen):
    """Reads the console so the host never waits on it; keeps its tail."""
    import pexpect
    while not stop.is_set() and host.console is not None:
        try:
            seen.append(host.console.read_nonblocking(4096, timeout=0.5))
            del seen[:-50]
        except pexpect.TIMEOUT:
            continue
        except (pexpect.EOF, OSError, ValueError):
            return


def worker(host, user, deadline, counts, failures, lock, seed):
    rnd = random.Random(seed)
    names = [c for c in CALLS for _ in range(c[2])]
    while time.time() < deadline:
        name, fn, _ = rnd.choice(names)
        try:
            fn(host, user, rnd)
            column = 0
        except Exception as e:  # every failure is counted and shown
            detail = "%s: %s: %s" % (name, type(e).__name__, str(e)[:200])
            # Every line still busy (hanging up the last caller) is a
            # refusal the host states, not a fault.
            column = 2 if "too many connections" in detail else 1
        with lock:
            counts.setdefault(name, [0, 0, 0])[column] += 1
            if column == 1:
                failures.append(detail)


def main():
    if len(sys.argv) < 2:
        sys.exit("usage: %s <kavobbs binary> [seconds]" % sys.argv[0])
    kavohost.BIN = os.path.abspath(sys.argv[1])
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 600.0
    work = tempfile.mkdtemp(prefix="kavo_soak_")
    logs = os.path.join(work, "sanitizer")
    os.mkdir(logs)
    users = []
    for i in range(WORKERS):
        users.append({"telnet": ("t%02d" % i, "tp%02d" % i), "web": ("v%02d" % i, "vp%02d" % i)})
    records = [(u["telnet"][0], 2, u["telnet"][1]) for u in users] + [(u["web"][0], 2, u["web"][1]) for u in users]
    host = KavoHost(work, echo=True, users=records,
                    net={"net_tasks": str(WORKERS * 3), "net_wwwtasks": str(WORKERS + 4)})
    env = {"ASAN_OPTIONS": "log_path=%s/asan:detect_leaks=1" % logs,
           "UBSAN_OPTIONS": "log_path=%s/ubsan:print_stacktrace=1" % logs}
    host.start(env=env)
    pid = host.console.pid
    stop = threading.Event()
    console_tail = []
    drainer = threading.Thread(target=drain_console, args=(host, stop, console_tail), daemon=True)
    drainer.start()

    print("soak: %d s, %d workers, %s" % (seconds, WORKERS, kavohost.BIN), flush=True)
    rss_start = rss_kib(pid)
    counts, failures, lock = {}, [], threading.Lock()
    started = time.time()
    deadline = started + seconds
    threads = [threading.Thread(target=worker, args=(host, users[i], deadline, counts, failures, lock, i * 7919 + 1))
               for i in range(WORKERS)]
    for t in threads:
        t.start()
    rss_peak, next_report = rss_start, started + 60
    while any(t.is_alive() for t in threads):
        time.sleep(1)
        rss_peak = max(rss_peak, rss_kib(pid))
        if time.time() >= next_report:
            with lock:
                done = sum(c[0] for c in counts.values())
                failed = sum(c[1] for c in counts.values())
            print("  %4d s: %d calls done, %d failed, resident %.1f MiB" %
                  (time.time() - started, done, failed, rss_kib(pid) / 1024.0), flush=True)
            next_report += 60
        if not host.console.isalive():
            break
    for t in threads:
        t.join(timeout=60)
    alive = host.console.isalive()
    rss_end = rss_kib(pid)
    threads_end = status_field(pid, "Threads")
    time.sleep(10)
    rss_settled = rss_kib(pid)

    # A clean exit, so the leak checker runs.
    exited_cleanly = False
    if alive:
        stop.set()
        drainer.join(timeout=5)
        try:
            host.console.send("q")
            host.console.expect(r"EXIT\? \(exit: Y or CR\)", timeout=10)
            host.console.send("\r")
            host.console.expect(__import__("pexpect").EOF, timeout=60)
            exited_cleanly = True
        except Exception:
            pass
    host.stop()

    print("\n%-16s %8s %8s %8s" % ("call", "done", "failed", "refused"))
    for name, _, _ in CALLS:
        print("%-16s %8d %8d %8d" % ((name,) + tuple(counts.get(name, [0, 0, 0]))))
    print("%-16s %8d %8d %8d" % (("all",) + tuple(sum(c[i] for c in counts.values()) for i in range(3))))
    if failures:
        print("\nfirst failures:")
        for f in failures[:15]:
            print("  " + f)
    print("\nresident memory: start %.1f MiB, peak %.1f MiB, end of load %.1f MiB, settled %.1f MiB"
          % (rss_start / 1024.0, rss_peak / 1024.0, rss_end / 1024.0, rss_settled / 1024.0))
    print("threads at the end of the load: %d" % threads_end)
    reports = sorted(glob.glob(os.path.join(logs, "*")))
    print("host: %s, %s" % ("alive at the end" if alive else "ENDED UNDER THE LOAD",
                            "exited cleanly" if exited_cleanly else "killed"))
    print("sanitizer reports: %d" % len(reports))
    for path in reports[:3]:
        with open(path, errors="replace") as f:
            print("---- %s\n%s" % (os.path.basename(path), f.read()[:3000]))
    if not alive:
        print("console tail:", b"".join(console_tail)[-2000:].decode("cp932", "replace"))
    shutil.rmtree(work, ignore_errors=True)
    return 0 if alive and not reports else 1


if __name__ == "__main__":
    sys.exit(main())
