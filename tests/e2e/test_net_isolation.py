"""Connections stay apart under concurrent telnet and web traffic: no telnet
caller ever receives bytes of another connection (a web answer, another
caller's text), a web session started right after another's logout is alive,
output queued before a close reaches a refused caller, and a caller who
vanishes or stays silent before login frees the line."""

import base64
import http.client
import re
import socket
import struct
import threading
import time

from kavohost import PROMPT, Caller, read_until

NEGOTIATION = bytes.fromhex("fffe18fffe1ffffe01fffb01fffd03fffb03fffe05")
RUN_SECONDS = 20
TELNET_CALLERS = 6
WEB_CALLERS = 6


def users(prefix, count):
    return [("%s%d" % (prefix, i), 1, "pw%s%d" % (prefix, i)) for i in range(count)]


def web_request(port, path, user=None):
    """One HTTP/1.0 request: (status, headers text, body)."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=15)
    headers = {}
    if user:
        headers["Authorization"] = "Basic " + base64.b64encode(("%s:%s" % user).encode()).decode()
    conn.request("GET", path, headers=headers)
    r = conn.getresponse()
    body = r.read()
    conn.close()
    return r.status, str(r.headers), body


class Failures:
    def __init__(self):
        self.lock = threading.Lock()
        self.items = []

    def add(self, text):
        with self.lock:
            self.items.append(text)


def telnet_loop(host, uid, password, stop, failures, counts):
    """Log in, run a command, log out, again and again; every byte received
    must belong to this caller's own session."""
    while not stop.is_set():
        try:
            c = Caller(host, timeout=15)
        except OSError as e:
            failures.add("telnet connect: %r" % e)
            continue
        try:
            try:
                first = c.expect(rb"login: |too many connections\r\n")
            except EOFError:
                first = b"too many connections\r\n"  # refused unanswered while refusals pile up
            if first.endswith(b"too many connections\r\n"):
                time.sleep(0.2)  # every line busy for a moment: call again
                continue
            if not first.startswith(NEGOTIATION):
                failures.add("%s: session did not start with the negotiation: %r" % (uid, first[:80]))
            c.send(uid)
            c.expect(rb"Password: ")
            c.send(password)
            c.expect(PROMPT)
            c.command("who")
            c.send("bye")
            c.closed()
            counts["telnet"] += 1
        except (AssertionError, EOFError, OSError) as e:
            failures.add("%s: %s" % (uid, e))
        finally:
            seen = c.buf
            c.close()
        everything = seen
        for foreign in (b"HTTP/", b"&session=", b"Location:"):
            if foreign in everything:
                failures.add("%s received foreign bytes: %r" % (uid, everything[:200]))


def web_loop(host, user, stop, failures, counts):
    """Log in, open the first page, log out, with no pause between sessions."""
    port = host.web_port
    while not stop.is_set():
        try:
            status, head, _ = web_request(port, "/bbs/", user)
            m = re.search(r"Location: http://[^/]+(/bbs\?cmd=login(&session=\d+&r=[A-Za-z0-9+/]{5}))", head)
            if status != 302 or not m:
                failures.add("%s: login answered %d %r" % (user[0], status, head[:200]))
                continue
            s = m.group(2)
            status, _, body = web_request(port, m.group(1))
            if status != 200:
                failures.add("%s: first page of a new session answered %d" % (user[0], status))
                continue
            status, _, _ = web_request(port, "/bbs/?cmd=cd" + s)
            if status != 200:
                failures.add("%s: second page answered %d" % (user[0], status))
            web_request(port, "/bbs/?cmd=logout" + s)
            counts["web"] += 1
        except (OSError, http.client.HTTPException) as e:
            failures.add("%s: %r" % (user[0], e))


def test_web_logins_never_reach_telnet_callers(host_factory):
    tel = users("t", TELNET_CALLERS)
    www = users("w", WEB_CALLERS)
    host = host_factory(users=tel + www, net={"net_tasks": str(TELNET_CALLERS),
                                              "net_wwwtasks": str(WEB_CALLERS)})
    host.start()
    stop = threading.Event()
    failures = Failures()
    counts = {"telnet": 0, "web": 0}
    threads = [threading.Thread(target=telnet_loop, args=(host, u, p, stop, failures, counts)) for u, _, p in tel]
    threads += [threading.Thread(target=web_loop, args=(host, (u, p), stop, failures, counts)) for u, _, p in www]
    for t in threads:
        t.start()
    time.sleep(RUN_SECONDS)
    stop.set()
    for t in threads:
        t.join(60)
    assert not failures.items, "\n".join(failures.items[:20])
    assert counts["telnet"] > 0 and counts["web"] > 0
    assert host.console.isalive()


def test_a_session_right_after_a_logout_is_alive(host_factory):
    """One web line: every new session claims the line the previous logout
    just gave back."""
    www = users("w", 2)
    host = host_factory(users=www, net={"net_wwwtasks": "1"})
    host.start()
    port = host.web_port
    for i in range(60):
        uid, _, pw = www[i % 2]
        status, head, _ = web_request(port, "/bbs/", (uid, pw))
        assert status == 302, head
        path = re.search(r"Location: http://[^/]+(/bbs\?cmd=login(&session=\d+&r=[A-Za-z0-9+/]{5}))", head)
        status, _, _ = web_request(port, path.group(1))
        assert status == 200, "session %d was dead on arrival" % i
        web_request(port, "/bbs/?cmd=logout" + path.group(2))


def refused_text(c):
    """What the host sends until it closes the connection."""
    assert c.closed(15)
    return c.buf


def test_refused_logins_see_why(host_factory):
    host = host_factory(users=[("u1", 1, "pw1"), ("g0", 0, "pw0")], net={"net_tasks": "3"})
    host.start()
    for _ in range(5):
        # Already logged in elsewhere (a level-0 user is refused, not kicked).
        first = Caller(host)
        first.login("g0", "pw0")
        second = Caller(host)
        second.expect(rb"login: ")
        second.send("g0")
        second.expect(rb"Password: ")
        second.send("pw0")
        text = refused_text(second)
        second.close()
        first.send("bye")
        first.closed()
        first.close()
        assert b"[248 alreadylogin g0]" in text, text[-200:]

    # Three wrong passwords end the call (last and once).
    c = Caller(host)
    for _ in range(3):
        c.expect(rb"login: ")
        c.send("u1")
        c.expect(rb"Password: ")
        c.send("wrong")
    assert b"[181 loginfail]" in refused_text(c)
    c.close()


def banner_call(host):
    """A caller who gets the login prompt, calling again for a few seconds
    while the lines of vanished callers are freed (a loaded test machine
    may need more than the moment it takes)."""
    for _attempt in range(50):
        s = host.connect()
        try:
            data = read_until(s, b"login: |too many connections")
        except AssertionError:
            data = b""  # refused unanswered while earlier refusals linger
        if data.endswith(b"login: "):
            return s
        s.close()
        time.sleep(0.1)
    raise AssertionError("a vanished caller kept its line")


def test_vanished_callers_free_their_lines(host_factory):
    host = host_factory(net={"net_tasks": "2"})
    host.start()
    for round_no in range(4):
        callers = [banner_call(host) for _ in range(2)]
        for s in callers:
            if round_no % 2:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))  # a reset
            s.close()


def test_a_silent_stranger_is_cut_before_login(host_factory):
    host = host_factory(net={"net_tasks": "1"}, system={"login_cutoff": "2", "cutoff1": "2"})
    host.start()
    c = Caller(host)
    c.expect(rb"login: ")
    c.expect(rb"\[177 cutoff\]", timeout=15)
    assert c.closed(15)
    c.close()
    banner_call(host).close()  # the line is free again
