"""Runs the real kavobbs binary on a fresh copy of the default site.

    host = KavoHost(tmp_path, echo=True, net={"net_tasks": "2"})
    host.start()                      # console on a pseudo-terminal (pexpect)
    sock = host.connect()             # raw telnet socket to the host
    host.stop()

The telnet and web ports are chosen free on 127.0.0.1 and written into the
copy's net.def; other keywords of net.def or system.def can be replaced.
"""

import os
import re
import signal
import socket
import time

import pexpect

from sitecopy import make_site

BIN = os.environ.get("KAVOBBS_BIN", "kavobbs")
ROOT_PASSWORD = "rootpw1"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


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


class KavoHost:
    def __init__(self, tmp_path, echo=True, net=None, system=None, modem=None):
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
        self.console = None

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def start(self, args=(), wait_ready=True, env=None):
        env = dict(os.environ, KAVOBBS_ROOT_PASSWORD=ROOT_PASSWORD, LANG="C", LC_ALL="C", TERM="dumb",
                   **(env or {}))
        self.console = pexpect.spawn(BIN, list(args), cwd=self.root, env=env, timeout=20,
                                     dimensions=(25, 80))
        if wait_ready:
            # A new site has no user file: the sysop is asked to make one
            # (its root password comes from KAVOBBS_ROOT_PASSWORD).
            i = self.console.expect([r"Do you want to make a new one <Y/N>\?", "Q:Quit  Enter:login"])
            if i == 0:
                self.console.send("Y\r")
                self.console.expect("Q:Quit  Enter:login")
            # The listeners are up before the console line draws its menu.
        return self.console

    def connect(self, timeout=10):
        s = socket.create_connection(("127.0.0.1", self.telnet_port), timeout=timeout)
        s.settimeout(timeout)
        return s

    def stop(self):
        if self.console is not None and self.console.isalive():
            self.console.kill(signal.SIGKILL)
            self.console.wait()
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
