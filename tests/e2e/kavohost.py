"""Runs the real kavobbs binary on a fresh copy of the default site.

    host = KavoHost(tmp_path, echo=True, net={"net_tasks": "2"})
    host.start()                      # console on a pseudo-terminal (pexpect)
    sock = host.connect()             # raw telnet socket to the host
    host.stop()

The telnet and web ports are chosen free on 127.0.0.1 (claimed for the test
process, see free_port) and written into the copy's net.def; other keywords
of net.def or system.def can be replaced.
"""

import atexit
import os
import random
import re
import signal
import socket
import struct
import tempfile
import time

import pexpect

from sitecopy import make_site

BIN = os.environ.get("KAVOBBS_BIN", "kavobbs")
ROOT_PASSWORD = "rootpw1"


PORT_DIR = os.path.join(tempfile.gettempdir(), "kavobbs-e2e-ports")
PORT_LOW = 20000  # the ports handed out lie between this and the kernel's own range
_reserved = []
_rng = random.Random()  # its own: a test that seeds the module's generator does not steer it


def _kernel_port_range():
    try:
        with open("/proc/sys/net/ipv4/ip_local_port_range") as f:
            low, high = (int(v) for v in f.read().split())
        return low, high
    except (OSError, ValueError):
        return 32768, 60999


def _alive(pid):
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except PermissionError:
        pass
    return True


def _reserve(port):
    """Claims a port for this test process by a file named after it; a claim
    whose process is gone is taken over."""
    path = os.path.join(PORT_DIR, str(port))
    for _ in range(2):
        try:
            fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, 0o644)
        except FileExistsError:
            try:
                with open(path) as f:
                    owner = int(f.read() or "0")
            except (OSError, ValueError):
                return False
            if owner == 0 or _alive(owner):
                return False
            try:
                os.remove(path)
            except FileNotFoundError:
                pass
            continue
        with os.fdopen(fd, "w") as f:
            f.write(str(os.getpid()))
        _reserved.append(path)
        return True
    return False


def _release():
    for path in _reserved:
        try:
            os.remove(path)
        except FileNotFoundError:
            pass


atexit.register(_release)


def free_port():
    """A loopback port for a host under test. A port the kernel picked would
    lie in the range it also gives outgoing connections, which may take it
    before the host binds it, and tests running side by side could be handed
    the same one: the port comes from below that range, claimed for this test
    process, and bindable now."""
    low, _ = _kernel_port_range()
    if low - PORT_LOW < 1000:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            return s.getsockname()[1]
    os.makedirs(PORT_DIR, exist_ok=True)
    while True:
        port = _rng.randrange(PORT_LOW, low)
        if not _reserve(port):
            continue
        with socket.socket() as s:
            try:
                s.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue


def set_keywords(path, values):
    """Replaces (or appends) `keyword value` lines of a keyword file."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    for key, value in values.items():
        k = key.encode()
        v = value.encode("cp932") if isinstance(value, str) else value
        hit = [i for i, line in enumerate(lines) if line.split(b" ", 1)[0] == k]
        if hit:
            lines[hit[0]] = k + b" " + v
            for i in reversed(hit[1:]):
                del lines[i]
        else:
            lines.insert(len(lines) - 1, k + b" " + v)
    with open(path, "wb") as f:
        f.write(b"\n".join(lines))


def user_record(serial, uid, level, password="", handle=None):
    """One 2048-byte user record as an old user file or dmig_user would hold
    it: the password in the clear (the host hashes it when it loads the file)."""
    rec = bytearray(2048)
    struct.pack_into("<h10s10s10s18s", rec, 0, serial, uid.encode(), b"", password.encode(),
                     (handle or uid.upper()).encode("cp932"))
    struct.pack_into("<iii", rec, 86, 1, 0, 1)        # mail_first, mail_last, mail_next
    struct.pack_into("<BBh", rec, 552, 24, 0, level)  # lines, tab, level
    struct.pack_into("<I", rec, 564, int(time.time()))  # registered
    struct.pack_into("<hBBB", rec, 568, 80, 1, 0, 1)  # width, more, erase_page, voice_echo
    struct.pack_into("<H", rec, 880, 512)             # version
    return bytes(rec)


class KavoHost:
    def __init__(self, tmp_path, echo=True, net=None, system=None, modem=None, users=None):
        self.root = make_site(tmp_path, echo=echo)
        self.telnet_port = free_port()
        self.web_port = free_port()
        netdef = {"net_port": str(self.telnet_port), "net_wwwport": str(self.web_port),
                  "net_wwwdomain": "127.0.0.1:%d" % self.web_port}
        netdef.update(net or {})
        set_keywords(os.path.join(self.root, "bbsdata", "net.def"), netdef)
        if system:
            set_keywords(os.path.join(self.root, "bbsdata", "system.def"), system)
        if modem:
            set_keywords(os.path.join(self.root, "bbsdata", "modem.def"), modem)
        if users is not None:
            self.write_users(users)
        self.console = None

    def write_users(self, users):
        """A user file with root (serial 1) and the given (id, level, password)
        users, serials from 2."""
        records = [user_record(1, "root", 9, ROOT_PASSWORD)]
        for i, (uid, level, password) in enumerate(users):
            records.append(user_record(i + 2, uid, level, password))
        with open(self.path("user", "user.dat"), "wb") as f:
            f.write(b"".join(records))

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def start(self, args=(), wait_ready=True, env=None, ready_timeout=20):
        """Starts the host; with wait_ready, waits ready_timeout seconds for
        its console menu (None: as long as the host lives)."""
        env = {**os.environ, "KAVOBBS_ROOT_PASSWORD": ROOT_PASSWORD, "LANG": "C", "LC_ALL": "C", "TERM": "dumb",
               **(env or {})}
        self.console = pexpect.spawn(BIN, list(args), cwd=self.root, env=env, timeout=20,
                                     dimensions=(25, 80))
        if wait_ready:
            # A new site has no user file: the sysop is asked to make one
            # (its root password comes from KAVOBBS_ROOT_PASSWORD).
            i = self.console.expect([r"Do you want to make a new one <Y/N>\?", "Q:Quit  Enter:login"],
                                    timeout=ready_timeout)
            if i == 0:
                self.console.send("Y\r")
                self.console.expect("Q:Quit  Enter:login", timeout=ready_timeout)
            # The listeners are up before the console line draws its menu.
        return self.console

    def connect(self, timeout=10):
        s = socket.create_connection(("127.0.0.1", self.telnet_port), timeout=timeout)
        s.settimeout(timeout)
        return s

    def stop(self):
        if self.console is not None and self.console.isalive():
            self.console.kill(signal.SIGKILL)
            try:
                self.console.wait()
            except ChildProcessError:
                pass  # already reaped (the host ended on its own meanwhile)
        self.console = None


def read_until(sock, pattern, timeout=10):
    """Reads from a socket until the bytes match a regular expression."""
    data = b""
    end = time.time() + timeout
    rx = re.compile(pattern)
    while not rx.search(data):
        if time.time() > end:
            raise AssertionError("timed out waiting for %r; got %r" % (pattern, data[-400:]))
        sock.settimeout(max(0.05, end - time.time()))
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            continue
        if not chunk:
            raise AssertionError("connection closed waiting for %r; got %r" % (pattern, data[-400:]))
        data += chunk
    return data


PROMPT = rb"\[421 defaultprompt\][^\r\n]*> "


class Caller:
    """A telnet caller on a raw socket: reads what the host sends and types lines."""

    def __init__(self, host, timeout=10):
        self.sock = host.connect(timeout)
        self.buf = b""
        self.timeout = timeout

    def expect(self, pattern, timeout=None):
        """Reads until pattern matches; returns everything up to the match's
        end and keeps the rest for the next call."""
        rx = re.compile(pattern)
        end = time.time() + (timeout or self.timeout)
        while True:
            m = rx.search(self.buf)
            if m:
                got, self.buf = self.buf[:m.end()], self.buf[m.end():]
                return got
            if time.time() > end:
                raise AssertionError("timed out waiting for %r; got %r" % (pattern, self.buf[-600:]))
            self.sock.settimeout(max(0.05, end - time.time()))
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                continue
            if not chunk:
                raise EOFError("connection closed waiting for %r; got %r" % (pattern, self.buf[-600:]))
            self.buf += chunk

    def send(self, line):
        self.sock.sendall(line + b"\r\n" if isinstance(line, bytes) else line.encode("cp932") + b"\r\n")

    def login(self, uid, password):
        self.expect(rb"login: ")
        self.send(uid)
        got = self.expect(rb"Password: |" + PROMPT)
        if not got.endswith(b"Password: "):
            return got  # an account without a password
        self.send(password)
        return self.expect(PROMPT)

    def command(self, line):
        self.send(line)
        return self.expect(PROMPT)

    def closed(self, timeout=10):
        """True once the host has closed the connection."""
        end = time.time() + timeout
        while time.time() < end:
            self.sock.settimeout(max(0.05, end - time.time()))
            try:
                chunk = self.sock.recv(4096)
            except socket.timeout:
                continue
            except OSError:
                return True
            if not chunk:
                return True
            self.buf += chunk
        return False

    def close(self):
        self.sock.close()


def edit_text(caller, lines):
    """Types lines into the line editor that just opened, ends the text
    with "." and saves it with "w"."""
    caller.expect(rb"\[100 editor_add\]")
    for line in lines:
        caller.expect(rb"\d+: ")
        caller.send(line)
    caller.expect(rb"\d+: ")
    caller.send(".")
    caller.expect(rb"EDITOR>> ")
    caller.send("w")


def write_mail(caller, to, subject, lines):
    """Writes a mail with MAILIT at the prompt: subject, text lines, then
    "w" at the editor; returns what came up to the next prompt."""
    caller.send("mailit " + to)
    caller.expect(rb"\[302 subject\] ")
    caller.send(subject)
    edit_text(caller, lines)
    return caller.expect(PROMPT)
