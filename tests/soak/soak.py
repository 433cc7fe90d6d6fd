#!/usr/bin/python3
"""A mixed load against one host for a set time: telnet logins, wrong
passwords, board reads and writes, mail, mnotes, pool uploads with lrzsz's
sz, outputs the caller walks away from, web logins, posts and sign-ups, and
junk on both ports. Runs against the sanitizer build or the release build.

    /usr/bin/python3 tests/soak/soak.py build/test/kavobbs [seconds]

Every caller comes from 127.0.0.1 but the wrong-password calls, which come
from addresses of their own (127.0.1.x and up, a few calls each, so the
per-address login lock they trip refuses only them), the sign-ups, one
address each (the host takes three sign-ups an hour from one address), and
the junk, one address each (junk can read as a failed login).

Reports the count of each kind of call (done, failed, refused as expected),
the first failures, the host's resident memory (at the start, its peak, at
the end of the load and after it settled), its threads and the sanitizer
reports it wrote. After the host has ended, every write the host
acknowledged (board articles from the terminal and the web, mails, notes,
uploads, sign-ups) is looked up in its files: each must be there exactly
once, and no write may be there twice.

Exits 1 when a call failed beyond the refusals it expects, when the host
ended under the load, when a sanitizer reported anything, when an
acknowledged write is missing or twice, when a kind of call never succeeded
in a run of a minute or more, or when the resident memory still grows in
the last part of the load. The environment can change it:

    SOAK_WORKERS=12          callers at once
    SOAK_MAX_FAILURES=0      unexpected failures tolerated
    SOAK_WRONG_FROM=addr     every wrong password from this one address (to
                             show that the soak fails when the host refuses
                             its callers: SOAK_WRONG_FROM=127.0.0.1)
    SOAK_TELNET_PORT=n       the host's telnet port (free ports are picked
    SOAK_WEB_PORT=n          when these are unset or empty)
"""

import base64
import glob
import hashlib
import http.client
import itertools
import os
import pathlib
import random
import re
import shutil
import socket
import struct
import sys
import tempfile
import threading
import time
import urllib.parse
from collections import Counter

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))

import kavohost  # noqa: E402
from kavohost import Caller, KavoHost, PROMPT, edit_text, write_mail  # noqa: E402
from test_pool import run_over_line  # noqa: E402

WORKERS = int(os.environ.get("SOAK_WORKERS", "12"))
MAX_FAILURES = int(os.environ.get("SOAK_MAX_FAILURES", "0"))
WRONG_FROM = os.environ.get("SOAK_WRONG_FROM", "")
TELNET_PORT = os.environ.get("SOAK_TELNET_PORT", "")
WEB_PORT = os.environ.get("SOAK_WEB_PORT", "")
RECIPIENTS = 20  # mail recipients per worker: no box fills in a long soak
READER = rb"\[2(78|79|80|81) bdprompt\w*\] "
BD_OR_PROMPT = PROMPT + b"|" + READER
NOTE_PAGE = rb"\[285 pgprompt\] "
NOTE_INDEX = rb"\[284 idxprompt\] "
INDEX = struct.Struct("<iihhiibbBBIIi64s10s18s")  # one 128-byte record of an index file
SIGNUP = "/system/signup"


class Refused(Exception):
    """A refusal the soak expects: the host said so and lost nothing."""


class Acks:
    """The writes the host acknowledged, by store, and the unique names
    (titles, IDs, file names) that every write carries."""

    def __init__(self):
        self.lock = threading.Lock()
        self.stores = {}
        self.seq = itertools.count(1)

    def token(self, prefix):
        return "%s%06d" % (prefix, next(self.seq))

    def add(self, store, key):
        with self.lock:
            self.stores.setdefault(store, []).append(key)


# ---- where the calls come from ---------------------------------------------

class Address:
    """The host as seen from one source address (for Caller)."""

    def __init__(self, host, address):
        self.host = host
        self.address = address

    def connect(self, timeout=10):
        s = socket.create_connection(("127.0.0.1", self.host.telnet_port), timeout=timeout,
                                     source_address=(self.address, 0))
        s.settimeout(timeout)
        return s


_wrong_calls = itertools.count()
_signups = itertools.count()
_junk_calls = itertools.count()


def wrong_password_address():
    """Four wrong-password calls from each address: the site's three
    (login_retry) are answered "incorrect" and trip the address's lock, the
    fourth is refused unless it came before the third failed."""
    if WRONG_FROM:
        return WRONG_FROM
    n = next(_wrong_calls) // 4
    return "127.0.%d.%d" % (1 + n // 250, 1 + n % 250)


def signup_address():
    n = next(_signups)
    return "127.1.%d.%d" % (n // 250, 1 + n % 250)


def junk_address():
    """Junk on the telnet port can read as an ID and a password: each junk
    call comes from an address of its own, so the login lock it may trip
    refuses no other caller."""
    n = next(_junk_calls)
    return "127.2.%d.%d" % (n // 250 % 256, 1 + n % 250)


# ---- the calls -------------------------------------------------------------

def telnet_login(host, uid, password):
    c = Caller(host, timeout=20)
    got = c.login(uid, password)
    if got is not None and b"loginfail" in got:
        raise AssertionError("login refused")
    return c


def bye(c):
    c.send("bye")
    if not c.closed(20):
        raise AssertionError("bye did not end the session")
    c.close()


def call_read(host, user, rnd, acks):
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


def call_wrong_password(host, user, rnd, acks):
    c = Caller(Address(host, wrong_password_address()), timeout=20)
    got = c.expect(rb"login: |loginfail\]")
    if got.endswith(b"loginfail]"):
        c.close()
        raise Refused("address locked")
    c.send(user["wrong"])
    c.expect(rb"Password: ")
    c.send("wrong%d" % rnd.randint(0, 999))
    c.expect(rb"\[152 incorrect\]")
    c.close()


def call_write(host, user, rnd, acks):
    c = telnet_login(host, *user["telnet"])
    c.command("board")
    c.send("general")
    got = c.expect(BD_OR_PROMPT)
    in_reader = bool(re.search(READER + b"$", got))
    c.send("w" if in_reader else "write")
    c.expect(rb"\[301 title\] ")
    title = acks.token("bt")
    c.send(title)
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
    acks.add("board", title)
    if re.search(READER + b"$", got):
        c.send("q")
        c.expect(PROMPT)
    bye(c)


def call_mail(host, user, rnd, acks):
    c = telnet_login(host, *user["telnet"])
    to = rnd.choice(user["recipients"])
    title = acks.token("ml")
    got = write_mail(c, to, title, ["a soak mail", "its second line"])
    if b"[50 mailing %s" % to.encode() not in got or b"[443 failed]" in got or b"[48 mail_full" in got:
        raise AssertionError("mail not stored: %r" % got[-200:])
    acks.add("mail", (to, title))
    bye(c)


def call_note(host, user, rnd, acks):
    c = telnet_login(host, *user["telnet"])
    c.command("board")
    c.send("notes")
    c.expect(NOTE_INDEX)
    c.sock.sendall(b"w")
    c.expect(rb"\[327 writebasenote\]")
    c.expect(rb"\[301 title\] ")
    title = acks.token("nt")
    c.send(title)
    edit_text(c, ["a soak note"] * rnd.randint(1, 4))
    if c.expect(rb"\[244 typekey\] |\[224 askonly\]").endswith(b"typekey] "):
        c.sock.sendall(b" ")
        c.expect(rb"\[224 askonly\]")
    c.send("n")
    got = c.expect(NOTE_PAGE)
    if b"[443 failed]" in got or b"[245 diskfull]" in got:
        raise AssertionError("note not stored: %r" % got[-200:])
    acks.add("notes", title)
    c.sock.sendall(b"q")
    c.expect(PROMPT)
    bye(c)


def call_upload(host, user, rnd, acks):
    """An upload into the pool with sz over Y-modem."""
    c = telnet_login(host, *user["telnet"])
    c.command("cd /pool/files")
    name = acks.token("u") + ".bin"
    data = name.encode() + os.urandom(rnd.randint(100, 6000))
    user["files"].mkdir(exist_ok=True)
    (user["files"] / name).write_bytes(data)
    c.send("write")
    c.expect(rb"File name: ")
    c.send(name)
    c.expect(rb"Comment  : ")
    c.send("soak upload")
    edit_text(c, ["uploaded by the soak"])
    c.expect(rb"\[135 upselect[^\n]*\n(?:.*\n)*?>")
    c.send("6")  # Y-modem
    c.expect(rb"\[292 receiving [^\]]*\]\r\n\[12[23] [a-z]+\]\r\n")
    rc = run_over_line(c, ["sz", "--ymodem", "-q", name], str(user["files"]))
    os.remove(user["files"] / name)
    if rc != 0:
        raise AssertionError("sz ended with %d" % rc)
    got = c.expect(PROMPT + b"|" + rb"\[130 upretry\]")
    if b"upretry" in got or name.encode() not in got or b"[443 failed]" in got:
        raise AssertionError("upload not stored: %r" % got[-300:])
    acks.add("pool", hashlib.sha256(data).hexdigest())
    bye(c)


def call_aborted_output(host, user, rnd, acks):
    """A caller who asks for a long output and hangs up at once."""
    c = telnet_login(host, *user["telnet"])
    c.send(rnd.choice(["help", "board", "who", "ver"]))
    if rnd.random() < 0.5:
        c.sock.sendall(b"\x03")
    c.close()


class WebSession:
    def __init__(self, host, uid, password, address="127.0.0.1"):
        self.port = host.web_port
        self.address = address
        auth = "Basic " + base64.b64encode(("%s:%s" % (uid, password)).encode()).decode()
        status, head, _ = self.request("GET", "/bbs/", headers={"Authorization": auth})
        m = re.search(r"/bbs\?cmd=login(&session=\d+&r=[A-Za-z0-9+/]{5})", head.get("Location", ""))
        if status != 302 or not m:
            raise AssertionError("web login answered %d %r" % (status, head))
        self.s = m.group(1)
        self.verb("", "login")

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20, source_address=(self.address, 0))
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


def form(**fields):
    return "&".join("%s=%s" % (k, urllib.parse.quote(v)) for k, v in fields.items()).encode()


def call_web_login(host, user, rnd, acks):
    w = WebSession(host, *user["web"])
    w.verb("/", "cd")
    w.verb("", "logout")


def call_web_post(host, user, rnd, acks):
    w = WebSession(host, *user["web"])
    title = acks.token("wp")
    body = w.verb("/board/general", "post,p,0",
                  data=form(title=title, text="posted from the web\r\nsecond line\r\n"))
    if b"writesuccess" not in body:
        raise AssertionError("post not stored")
    acks.add("board", title)
    w.verb("", "logout")


def call_signup(host, user, rnd, acks):
    """A guest applies on the web and is registered at once."""
    w = WebSession(host, user["guest"], "", signup_address())
    uid = acks.token("n")
    fields = dict(id=uid, handle="Soak " + uid, password1="pw" + uid, password2="pw" + uid, realname="Soak",
                  country="JP", zip="100", state="", address1="Chiyoda", address2="", tel="03", gender="1",
                  email=uid + "@example.jp", F_1="soak")
    try:
        w.verb(SIGNUP, "post,p", data=form(**fields))
        done = w.verb(SIGNUP, "post,c", data=b"x=1")
    finally:
        w.verb("", "logout")  # the guest may log in again: one session at a time
    if b"user_cantadd]" in done:
        raise Refused("the user table has no room left until the host starts again")
    if b"[203 signup_registed]" not in done:
        raise AssertionError("sign-up not filed: %r" % done[-200:])
    acks.add("signup", uid)


def call_junk(host, user, rnd, acks):
    port = rnd.choice([host.telnet_port, host.web_port])
    junk = bytes(rnd.getrandbits(8) for _ in range(rnd.randint(1, 600)))
    if rnd.random() < 0.3:
        junk = b"\xff" + bytes([rnd.choice([250, 251, 252, 253, 254])]) + junk  # telnet options
    with socket.create_connection(("127.0.0.1", port), timeout=5, source_address=(junk_address(), 0)) as s:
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
    ("mail", call_mail, 2),
    ("mnotes", call_note, 2),
    ("pool upload", call_upload, 1),
    ("aborted output", call_aborted_output, 2),
    ("web login", call_web_login, 3),
    ("web post", call_web_post, 2),
    ("sign-up", call_signup, 1),
    ("junk", call_junk, 2),
]


# ---- the acknowledged writes, looked up in the host's files ----------------

def index_records(paths):
    """(title, author ID) of every live record of the index files."""
    out = []
    for path in paths:
        with open(path, "rb") as f:
            data = f.read(100 * INDEX.size)
        for k in range(len(data) // INDEX.size):
            r = INDEX.unpack_from(data, k * INDEX.size)
            if r[6] == 0 and r[4] > 0:
                out.append((r[13].split(b"\0")[0].decode("latin-1"), r[14].split(b"\0")[0].decode("latin-1")))
    return out


def stored_counts(root, serials):
    """Each store's keys as the files hold them, with how often."""
    board = [t for t, _ in index_records(glob.glob(os.path.join(root, "board", "general", "b01_*.idx")))]
    notes = [t for t, _ in index_records(glob.glob(os.path.join(root, "board", "notes", "b02_*.idx")))]
    mail = []
    for uid, serial in serials.items():
        path = os.path.join(root, "mbox", "mail%04d.idx" % serial)
        if os.path.exists(path):
            mail += [(uid, t) for t, _ in index_records([path])]
    pool = []
    for path in glob.glob(os.path.join(root, "pool", "files", "*.lib")):
        with open(path, "rb") as f:
            pool.append(hashlib.sha256(f.read()).hexdigest())
    with open(os.path.join(root, "user", "user.dat"), "rb") as f:
        users = f.read()
    accounts = [users[i + 2:i + 12].split(b"\0")[0].decode("latin-1") for i in range(0, len(users), 2048)]
    entries = [a for _, a in index_records(glob.glob(os.path.join(root, "signup", "*.idx")))]
    return {"board": Counter(board), "notes": Counter(notes), "mail": Counter(mail), "pool": Counter(pool),
            "signup": Counter(accounts), "signup entry": Counter(entries)}


def check_writes(root, acks, serials):
    """Lines naming each acknowledged write that is not there exactly once,
    and each write (of this soak) that is there twice; and the count of
    writes checked."""
    stored = stored_counts(root, serials)
    problems, checked = [], 0
    for store, keys in sorted(acks.stores.items()):
        places = [store, "signup entry"] if store == "signup" else [store]
        for key in keys:
            checked += 1
            for place in places:
                n = stored[place].get(key, 0)
                if n != 1:
                    problems.append("%s %r: stored %d times" % (place, key, n))
    for place, counts in stored.items():
        acked = set(acks.stores.get("signup" if place == "signup entry" else place, []))
        for key, n in counts.items():
            if n > 1 and key not in acked:
                problems.append("%s %r: stored %d times (not acknowledged)" % (place, key, n))
    return problems, checked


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


def still_growing(samples):
    """True when the resident memory of the last fifth of the load lies
    clearly above that of its second fifth (the first fifth warms up): a
    host that keeps what it needs levels off."""
    if len(samples) < 50:
        return False, 0
    fifth = len(samples) // 5
    early = sum(samples[fifth:2 * fifth]) / fifth
    late = sum(samples[-fifth:]) / fifth
    growth = late - early
    return growth > max(32 * 1024, early / 4), growth


def has_sanitizer(binary):
    """True when the binary was built with AddressSanitizer."""
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()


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


def exit_host(host):
    """Asks the host to end from the console; a line still hanging up makes
    it ring instead, and the third request asks all the same."""
    import pexpect
    try:
        for _ in range(3):
            host.console.send("q")
            if host.console.expect([r"EXIT\? \(exit: Y or CR\)", pexpect.TIMEOUT], timeout=10) == 0:
                host.console.send("\r")
                host.console.expect(pexpect.EOF, timeout=60)
                return True
    except (pexpect.EOF, pexpect.TIMEOUT, OSError):
        pass
    return False


def worker(host, user, deadline, counts, failures, lock, acks, seed):
    rnd = random.Random(seed)
    names = [c for c in CALLS for _ in range(c[2])]
    while time.time() < deadline:
        name, fn, _ = rnd.choice(names)
        try:
            fn(host, user, rnd, acks)
            column = 0
        except Refused:
            column = 2
        except Exception as e:  # every failure is counted and shown
            detail = "%s: %s: %s" % (name, type(e).__name__, str(e)[:300])
            # Every line still busy (hanging up the last caller) is a
            # refusal the host states, not a fault.
            column = 2 if "too many connections" in detail else 1
        with lock:
            counts.setdefault(name, [0, 0, 0])[column] += 1
            if column == 1:
                failures.setdefault(name, []).append("%5.0f s %s" % (time.time() - (deadline - SECONDS), detail))


def make_host(work):
    users, records = [], []
    for i in range(WORKERS):
        users.append({"telnet": ("t%02d" % i, "tp%02d" % i), "web": ("v%02d" % i, "vp%02d" % i),
                      "wrong": "x%02d" % i, "guest": "g%02d" % i,
                      "recipients": ["m%02d%02d" % (i, k) for k in range(RECIPIENTS)],
                      "files": pathlib.Path(work, "files%02d" % i)})
        records += [(users[i]["telnet"][0], 2, users[i]["telnet"][1]), (users[i]["web"][0], 2, users[i]["web"][1]),
                    ("x%02d" % i, 2, "xp%02d" % i), ("g%02d" % i, 0, "")]
        records += [(m, 2, "mp" + m) for m in users[i]["recipients"]]
    serials = {uid: n + 2 for n, (uid, _, _) in enumerate(records)}
    net = {"net_tasks": str(WORKERS * 3), "net_wwwtasks": str(WORKERS + 4)}
    if TELNET_PORT:
        net["net_port"] = TELNET_PORT
    if WEB_PORT:
        net.update(net_wwwport=WEB_PORT, net_wwwdomain="127.0.0.1:" + WEB_PORT)
    host = KavoHost(os.path.join(work, "host"), echo=True, users=records, system={"signupreg": "Y"}, net=net)
    host.telnet_port = int(TELNET_PORT or host.telnet_port)
    host.web_port = int(WEB_PORT or host.web_port)
    # The soak's articles stay: no board drops its oldest hundreds.
    with open(host.path("bbsdata", "board.dat"), "r+b") as f:
        data = f.read()
        for off in range(0, len(data) - 255, 256):
            f.seek(off + 174)
            f.write(struct.pack("<h", 0))
    return host, users, serials


SECONDS = 600.0


def main():
    global SECONDS
    if len(sys.argv) < 2:
        sys.exit("usage: %s <kavobbs binary> [seconds]" % sys.argv[0])
    kavohost.BIN = os.path.abspath(sys.argv[1])
    SECONDS = float(sys.argv[2]) if len(sys.argv) > 2 else 600.0
    work = tempfile.mkdtemp(prefix="kavo_soak_")
    logs = os.path.join(work, "sanitizer")
    os.mkdir(logs)
    host, users, serials = make_host(work)
    # A small quarantine: the sanitizer's own cache of freed memory levels
    # off early, so what still grows later is the host's.
    env = {"ASAN_OPTIONS": "log_path=%s/asan:detect_leaks=1:quarantine_size_mb=32" % logs,
           "UBSAN_OPTIONS": "log_path=%s/ubsan:print_stacktrace=1" % logs}
    # The start hashes every clear password of the soak's user file, which
    # takes long on a loaded machine: wait for the ready line while the host
    # lives, however long that is.
    host.start(env=env, ready_timeout=None)
    pid = host.console.pid
    sanitized = has_sanitizer(kavohost.BIN)
    stop = threading.Event()
    console_tail = []
    drainer = threading.Thread(target=drain_console, args=(host, stop, console_tail), daemon=True)
    drainer.start()

    print("soak: %d s, %d workers, %s" % (SECONDS, WORKERS, kavohost.BIN), flush=True)
    rss_start = rss_kib(pid)
    counts, failures, lock, acks = {}, {}, threading.Lock(), Acks()
    started = time.time()
    deadline = started + SECONDS
    threads = [threading.Thread(target=worker, args=(host, users[i], deadline, counts, failures, lock, acks,
                                                     i * 7919 + 1))
               for i in range(WORKERS)]
    for t in threads:
        t.start()
    samples, next_report = [], started + 60
    while any(t.is_alive() for t in threads):
        time.sleep(1)
        if time.time() < deadline:
            samples.append(rss_kib(pid))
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
    rss_peak = max(samples + [rss_start, rss_end])
    threads_end = status_field(pid, "Threads")
    time.sleep(10)
    rss_settled = rss_kib(pid)

    # A clean exit, so the leak checker runs and the files are whole.
    exited_cleanly = False
    if alive:
        stop.set()
        drainer.join(timeout=5)
        exited_cleanly = exit_host(host)
    host.stop()

    print("\n%-16s %8s %8s %8s" % ("call", "done", "failed", "refused"))
    for name, _, _ in CALLS:
        print("%-16s %8d %8d %8d" % ((name,) + tuple(counts.get(name, [0, 0, 0]))))
    total = tuple(sum(c[i] for c in counts.values()) for i in range(3))
    print("%-16s %8d %8d %8d" % (("all",) + total))
    if failures:
        print("\nfirst failures of each kind:")
        for name, _, _ in CALLS:
            for f in failures.get(name, [])[:3]:
                print("  " + f)
    problems, checked = check_writes(host.root, acks, serials)
    print("\nacknowledged writes: %d checked (%s), %d not there exactly once"
          % (checked, ", ".join("%s %d" % (k, len(v)) for k, v in sorted(acks.stores.items())), len(problems)))
    for p in problems[:15]:
        print("  " + p)
    growing, growth = still_growing(samples)
    print("\nresident memory: start %.1f MiB, peak %.1f MiB, end of load %.1f MiB, settled %.1f MiB"
          % (rss_start / 1024.0, rss_peak / 1024.0, rss_end / 1024.0, rss_settled / 1024.0))
    print("growth from the second fifth of the load to the last: %.1f MiB%s"
          % (growth / 1024.0, " (STILL GROWING)" if growing else ""))
    print("threads at the end of the load: %d" % threads_end)
    reports = sorted(glob.glob(os.path.join(logs, "*")))
    print("host: %s, %s" % ("alive at the end" if alive else "ENDED UNDER THE LOAD",
                            "exited cleanly" if exited_cleanly else "killed"))
    if sanitized:
        print("sanitizer reports: %d" % len(reports))
    else:
        print("sanitizer reports: none possible (this build has no sanitizer)")
    for path in reports[:3]:
        with open(path, errors="replace") as f:
            print("---- %s\n%s" % (os.path.basename(path), f.read()[:3000]))
    if not alive:
        print("console tail:", b"".join(console_tail)[-2000:].decode("cp932", "replace"))
    idle = [name for name, _, _ in CALLS if SECONDS >= 60 and counts.get(name, [0])[0] == 0]
    if idle:
        print("never succeeded: %s" % ", ".join(idle))
    verdict = []
    if total[1] > MAX_FAILURES:
        verdict.append("%d calls failed (%d tolerated)" % (total[1], MAX_FAILURES))
    if not alive or not exited_cleanly:
        verdict.append("the host did not end cleanly")
    if reports:
        verdict.append("%d sanitizer reports" % len(reports))
    if problems:
        verdict.append("%d acknowledged writes not there exactly once" % len(problems))
    if idle:
        verdict.append("calls that never succeeded")
    if growing:
        verdict.append("resident memory still growing")
    if verdict:
        print("\nSOAK FAILED: %s (the host's files are kept in %s)" % ("; ".join(verdict), work))
        return 1
    print("\nsoak passed")
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
