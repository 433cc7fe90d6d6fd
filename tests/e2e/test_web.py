"""Web sessions against the real host: Basic authorization and the login
form, the session number and key on every request, the double-login rules,
the idle watchdog, logout, the verbs with their rights and error pages,
traversal probes, a board read and written with curl, and headless
Chromium logging in with the form and posting an article."""

import base64
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import time
import urllib.parse

import pytest

from kavohost import ROOT_PASSWORD, Caller, user_record
from sitecopy import SOURCE

TEMPLATES = os.path.join(SOURCE, "site", "www", "bbs")
POLICY = b"Referrer-Policy: no-referrer\r\n"


def template(name):
    with open(os.path.join(TEMPLATES, name), "rb") as f:
        return f.read()


def curl(*args, data=None):
    """One request; the raw answer (status line, headers and body)."""
    cmd = ["curl", "-s", "-i", "--path-as-is", "-m", "15"]
    if data is not None:
        cmd += ["--data-binary", "@-", "-H", "Content-Type: application/x-www-form-urlencoded"]
    r = subprocess.run(cmd + list(args), input=data, capture_output=True, timeout=30)
    return r.stdout


def split(answer):
    head, _, body = answer.partition(b"\r\n\r\n")
    return head + b"\r\n", body


def error_page(status, reason, detail):
    return (b"HTTP/1.0 %d %s\r\nContent-Type: text/html\r\n" % (status, reason) + POLICY +
            b"\r\n<html><body><h1>HTTP/1.0 %d %s</h1>\r\n<pre>%s</pre>\r\n</body></html>" %
            (status, reason, detail))


def notlogin_page():
    return b"HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n" + POLICY + b"\r\n" + template("NOTLOGIN.HTM")


def form(**fields):
    return "&".join("%s=%s" % (k, urllib.parse.quote_from_bytes(v.encode("cp932") if isinstance(v, str) else v))
                    for k, v in fields.items()).encode()


class Web:
    """A web caller of one host."""

    def __init__(self, host):
        self.host = host
        self.base = "http://127.0.0.1:%d" % host.web_port

    def url(self, path):
        return self.base + path

    def basic_login(self, user, password):
        """Basic authorization: the redirect's session string."""
        head, _ = split(curl("-u", "%s:%s" % (user, password), self.url("/bbs/")))
        m = re.search(rb"Location: http://127\.0\.0\.1:\d+/bbs\?cmd=login(&session=\d+&r=[A-Za-z0-9+/]{5})\r\n",
                      head)
        assert m, head
        return m.group(1).decode()

    def session(self, user="root", password=ROOT_PASSWORD):
        """A session that has run its login page: (session string, page)."""
        s = self.basic_login(user, password)
        answer = self.verb("", "login", s)
        assert answer.startswith(b"HTTP/1.0 200 OK\r\n"), answer[:200]
        return s, answer

    def verb(self, area, verb, s, data=None):
        return curl(self.url("/bbs%s?cmd=%s%s" % (area, verb, s)), data=data)


@pytest.fixture
def web(host_factory):
    host = host_factory()
    host.start()
    return Web(host)


def test_committed_pages_match_their_generator():
    r = subprocess.run([sys.executable, os.path.join(SOURCE, "tests", "site", "gen_www.py"), "--check"],
                       capture_output=True, text=True)
    assert r.returncode == 0, r.stderr


def test_basic_authorization_gives_a_session_and_its_pages(web):
    # No credentials: the challenge with UNAUTH.HTM.
    assert curl(web.url("/bbs/")) == (b"HTTP/1.0 401\r\nWWW-Authenticate: Basic realm=\"KAVO-BBS\"\r\n" +
                                      POLICY + b"\r\n" + template("UNAUTH.HTM"))
    # Broken authorization.
    bad = base64.b64encode(b"no-colon").decode()
    assert curl("-H", "Authorization: Basic " + bad, web.url("/bbs/")) == error_page(
        400, b"Bad Request", b"Illegal authorization")

    head, body = split(curl("-u", "root:" + ROOT_PASSWORD, web.url("/bbs/")))
    m = re.fullmatch(rb"HTTP/1\.0 302 For some reason\r\nLocation: (http://127\.0\.0\.1:%d/bbs\?cmd=login"
                     rb"&session=(\d+)&r=([A-Za-z0-9+/]{5}))\r\n" % web.host.web_port + POLICY, head)
    assert m, head
    assert 0 < int(m.group(2)) < 2 ** 31
    assert b"New URL is <A HREF=\"%s\">" % m.group(1).replace(b"&", b"&amp;") in body
    s = m.group(1)[m.group(1).index(b"&session"):].decode()

    # Before the login page ran, only "login" is served.
    assert web.verb("/", "cd", s) == notlogin_page()
    head, page = split(web.verb("", "login", s))
    assert head.startswith(b"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\nDate: ")
    assert head.endswith(POLICY + b"Content-Length: %d\r\n" % len(page))
    assert b"(root)" in page.replace("（".encode("cp932"), b"(").replace("）".encode("cp932"), b")")
    # Every link of the page carries the session string.
    links = re.findall(rb'HREF="(/bbs[^"]*)"', page)
    assert links and all(link.endswith(s.encode()) for link in links), links

    # The area list leads on: a directory page, a board's index.
    assert b"/bbs/board/general?cmd=read,i,$" + s.encode() in web.verb("/board", "cd", s)
    index = web.verb("/board/general", "read,i,$", s)
    assert index.startswith(b"HTTP/1.0 200 OK\r\n")
    assert b"** End **" in index


def test_wrong_credentials_are_refused_and_counted(host_factory):
    # Room for three failures from this address and a login after them.
    host = host_factory(system={"login_retry": "4"})
    host.start()
    web = Web(host)
    assert curl("-u", "root:wrong", web.url("/bbs/")) == (
        b"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"KAVO-BBS\"\r\nContent-Type: text/html\r\n" +
        POLICY + b"\r\n" + template("UNAUTH.HTM"))
    assert curl("-u", "nobody:x", web.url("/bbs/")).startswith(b"HTTP/1.0 401 Unauthorized\r\n")
    # The login form: the same page without a challenge.
    answer = curl(web.url("/bbs"), data=form(ID="root", PASSWORD="bad"))
    assert answer == b"HTTP/1.0 403 Forbidden\r\nContent-Type: text/html\r\n" + POLICY + b"\r\n" + template(
        "UNAUTH.HTM")
    # Failed logins are in the command log, and the next login page says so once.
    logs = b"".join(open(os.path.join(d, n), "rb").read()
                    for d, _, names in os.walk(web.host.path("cmdlog")) for n in names)
    assert b"nobody" in logs
    _, page = web.session()
    assert b'class="warn"' in page
    _, page = web.session()
    assert b'class="warn"' not in page


def test_login_form_starts_a_session(web):
    head, _ = split(curl(web.url("/bbs"), data=form(ID="root", PASSWORD=ROOT_PASSWORD)))
    m = re.search(rb"Location: http://127\.0\.0\.1:\d+/bbs\?cmd=login(&session=\d+&r=[A-Za-z0-9+/]{5})\r\n", head)
    assert m, head
    assert web.verb("", "login", m.group(1).decode()).startswith(b"HTTP/1.0 200 OK\r\n")
    # A form without both fields is closed unanswered.
    assert curl(web.url("/bbs"), data=form(ID="root")) == b""


def test_the_number_and_the_key_are_checked_on_every_request(web):
    s, _ = web.session()
    m = re.fullmatch(r"&session=(\d+)&r=(.{5})", s)
    number, key = m.group(1), m.group(2)
    other = "A" if number[0] != "A" else "B"
    tries = ["&session=%s&r=%s" % (str(int(number) + 1), key), "&session=%s&r=%s" % (number[:-1], key),
             "&session=%s&r=%s" % (number, key[:4])]
    for i in range(5):
        k = key[:i] + ("A" if key[i] != "A" else "B") + key[i + 1:]
        tries.append("&session=%s&r=%s" % (number, k))
    for t in tries:
        assert web.verb("/", "cd", t) == notlogin_page(), t
    assert other
    assert web.verb("/", "cd", "&session=0&r=" + key) == error_page(404, b"Not Found",
                                                                      b"bbs/?cmd=cd&amp;session=0&amp;r=" +
                                                                      key.encode().replace(b"&", b"&amp;"))
    # The right pair still works.
    assert web.verb("/", "cd", s).startswith(b"HTTP/1.0 200 OK\r\n")


def test_verbs_rights_and_error_pages(host_factory):
    host = host_factory(users=[])
    with open(host.path("user", "user.dat"), "ab") as f:
        f.write(user_record(2, "taro", 1, "taropw", handle="<i>Taro</i>"))
    # general: read only for level 1; notes: list only.
    path = host.path("bbsdata", "board.dat")
    data = bytearray(open(path, "rb").read())
    struct.pack_into("<h", data, 0 * 256 + 56 + 2, 2)
    struct.pack_into("<h", data, 1 * 256 + 56 + 2, 1)
    open(path, "wb").write(bytes(data))
    host.start()
    web = Web(host)
    s, page = web.session("taro", "taropw")
    assert b"&lt;i&gt;Taro&lt;/i&gt;" in page and b"<i>Taro" not in page

    assert web.verb("/board/general", "write,w,0", s) == error_page(403, b"Forbidden",
                                                                    b"You don't have permission to write")
    assert web.verb("/board/general", "post,p,0", s, data=form(title="t", text="x")) == error_page(
        403, b"Forbidden", b"You don't have permission to write")
    assert web.verb("/board/notes", "read,i,$", s) == error_page(403, b"Forbidden",
                                                                 b"You don't have permission to read")
    assert web.verb("/board/nosuch", "cd", s) == error_page(404, b"Not Found", b"No such directory")
    assert web.verb("/board", "frobnicate", s) == error_page(400, b"Bad Request", b"Illegal command")
    assert web.verb("/board/general", "read,i,$", s).startswith(b"HTTP/1.0 200 OK\r\n")
    # "login" and "logout" only as whole words.
    assert web.verb("/", "LOGOUT", s) == error_page(400, b"Bad Request", b"Illegal command")


def test_traversal_probes_stay_inside(web):
    s, _ = web.session()
    secret = b"net_wwwport"
    probes = [
        "/../bbsdata/net.def", "/bbs/../bbsdata/net.def", "/%2e%2e/bbsdata/net.def", "/bbs/%2e%2e/%2e%2e/bbsdata/net.def",
        "//etc/passwd", "/bbs//etc/passwd" + s, "/bbs/../../bbsdata/net.def" + s,
        "/bbs/%2e%2e/%2e%2e/bbsdata/net.def" + s, "/bbs/..%5c..%5cbbsdata%5cnet.def" + s,
        "/bbs/%2e%2e?cmd=cd" + s, "/bbs/board/..%2f..%2f..%2fetc?cmd=cd" + s, "/bbs//etc/passwd?cmd=cd" + s,
    ]
    for p in probes:
        answer = curl(web.url(p))
        status = answer.split(b"\r\n", 1)[0]
        assert status in (b"HTTP/1.0 404 Not Found", b"HTTP/1.0 403 Forbidden", b"HTTP/1.0 401"), (p, answer)
        # Inside a session every probe is simply not found.
        if s in p:
            assert status == b"HTTP/1.0 404 Not Found", (p, answer)
        assert secret not in answer and b"root:" not in answer, p
    # A download names its file by number; the last path component is only
    # the name the browser shows.
    assert web.verb("/board/general/..%2f..%2fbbsdata%2fnet.def", "download,1", s) == error_page(
        403, b"Forbidden", b"Illegal parameter")
    # A page file of the template directory is served inside the session.
    assert curl(web.url("/bbs/LOGOUT.HTM" + s)).startswith(b"HTTP/1.0 200 OK\r\n")


def test_logout_ends_the_session(web):
    s, _ = web.session()
    head, page = split(web.verb("", "logout", s))
    assert head.startswith(b"HTTP/1.0 200 OK\r\n")
    assert "ログアウトしました".encode("cp932") in page
    assert web.verb("/", "cd", s) == notlogin_page()
    assert web.verb("", "login", s) == notlogin_page()


def test_second_logins(host_factory):
    host = host_factory(users=[("guest", 0, ""), ("taro", 1, "taropw")])
    host.start()
    web = Web(host)
    # A second web login of a user ends the first, idle session.
    first, _ = web.session()
    second, _ = web.session()
    assert web.verb("/", "cd", first) == notlogin_page()
    assert web.verb("/", "cd", second).startswith(b"HTTP/1.0 200 OK\r\n")
    # A terminal login of the same user ends the web session too.
    caller = Caller(host)
    caller.login("root", ROOT_PASSWORD)
    assert web.verb("/", "cd", second) == notlogin_page()
    # And a guest on a terminal keeps a guest off the web.
    guest = Caller(host)
    guest.login("guest", "")
    assert curl("-u", "guest:", web.url("/bbs/")) == error_page(403, b"Forbidden", b"This session is busy, try again")
    taro, _ = web.session("taro", "taropw")
    assert web.verb("/", "cd", taro).startswith(b"HTTP/1.0 200 OK\r\n")



def test_guests_share_the_web(host_factory):
    host = host_factory(users=[("guest", 0, "")])
    host.start()
    web = Web(host)
    # Each guest in a browser gets a session of his own; none ends another.
    guests = [web.session("guest", "")[0] for _ in range(3)]
    for s in guests:
        assert web.verb("/", "cd", s).startswith(b"HTTP/1.0 200 OK\r\n")
    web.verb("", "logout", guests[0])
    assert web.verb("/", "cd", guests[1]).startswith(b"HTTP/1.0 200 OK\r\n")
    # The terminal keeps its rule: the guest is in use, so a guest there
    # is refused.
    caller = Caller(host)
    caller.expect(rb"login: ")
    caller.send("guest")
    caller.expect(rb"\[248 alreadylogin guest\]")
    assert web.verb("/", "cd", guests[2]).startswith(b"HTTP/1.0 200 OK\r\n")

def test_no_free_web_line(host_factory):
    host = host_factory(net={"net_wwwtasks": "1"})
    host.start()
    web = Web(host)
    s, _ = web.session()
    assert curl("-u", "root:" + ROOT_PASSWORD, web.url("/bbs/")) == error_page(
        503, b"Service Unavailable", b"Too many connections. Try later.")
    # A wrong password is refused before any line is looked for.
    assert curl("-u", "root:wrong", web.url("/bbs/")).startswith(b"HTTP/1.0 401 Unauthorized\r\n")
    assert web.verb("/", "cd", s).startswith(b"HTTP/1.0 200 OK\r\n")


def test_guessing_from_one_address_is_refused_for_a_while(host_factory):
    host = host_factory()
    host.start()
    web = Web(host)
    # A few slips behind one address (a family, an office) lock nobody out.
    for guess in ("a", "b", "c"):
        assert curl("-u", "taro:" + guess, web.url("/bbs/")).startswith(b"HTTP/1.0 401 Unauthorized\r\n")
    assert curl("-u", "root:" + ROOT_PASSWORD, web.url("/bbs/")).startswith(b"HTTP/1.0 302")
    # Twenty failures across IDs within minutes are a guesser.
    for n in range(17):
        assert curl("-u", "user%d:x" % n, web.url("/bbs/")).startswith(b"HTTP/1.0 401 Unauthorized\r\n")
    got = curl("-u", "root:" + ROOT_PASSWORD, web.url("/bbs/"))
    # Now even the right password is refused from this address, saying until when...
    assert got.startswith(b"HTTP/1.0 403")
    assert re.search(rb"<pre>\[445 loginagain \d\d/\d\d/\d\d [ \d]\d:\d\d\]</pre>", got)
    # ... and a telnet caller from it gets no login prompt, but the time.
    caller = Caller(host)
    seen = b""
    while True:
        chunk = caller.sock.recv(4096)
        if not chunk:
            break
        seen += chunk
    assert b"login: " not in seen
    assert re.search(rb"\[181 loginfail\]\r\n\[445 loginagain \d\d/\d\d/\d\d [ \d]\d:\d\d\]", seen)
    with open(host.path("errors", "errors.txt"), "rb") as f:
        assert b"Logins from 127.0.0.1 refused for 10 minutes after 20 failures" in f.read()


def test_redirect_names_only_a_host_name_from_the_host_header(web):
    for host_value, shown in (("evil.example/steal?", "127.0.0.1:%d" % web.host.web_port),
                              ("a@evil.example", "127.0.0.1:%d" % web.host.web_port),
                              ("bbs.example:8080", "bbs.example:8080")):
        head, _ = split(curl("-H", "Host: " + host_value, "-u", "root:" + ROOT_PASSWORD, web.url("/bbs/")))
        assert re.search(rb"\r\nLocation: http://" + re.escape(shown.encode()) + rb"/bbs\?cmd=login&session=",
                         head), (host_value, head)


def test_control_bytes_in_a_request_path_are_refused(web):
    with open(web.host.path("www", "a.txt"), "wb") as f:
        f.write(b"plain text")
    for path in (b"/a.txt\0.html", b"/a.txt\t.html"):
        with socket.create_connection(("127.0.0.1", web.host.web_port), timeout=10) as s:
            s.sendall(b"GET " + path + b" HTTP/1.0\r\n\r\n")
            answer = b""
            while True:
                chunk = s.recv(4096)
                if not chunk:
                    break
                answer += chunk
        assert answer.startswith(b"HTTP/1.0 400 Bad Request\r\n"), (path, answer)
        assert b"plain text" not in answer
    assert curl(web.url("/a.txt")).endswith(b"plain text")


def test_home_page_has_the_stylesheet(web):
    head, page = split(curl(web.url("/")))
    assert head.startswith(b"HTTP/1.0 200 OK\r\n")
    assert b'<link rel="stylesheet" href="/kavo.css">' in page


def test_console_status_screen_counts_web_connections(web):
    """The console's status screen shows the connections open now and their
    peak in its summary row; its own refresh redraws the field once requests
    have come and gone."""
    web.host.console.expect(r"WWW   0\(   0\)")
    for _ in range(3):
        curl(web.url("/"))
    web.host.console.expect(r"WWW   0\(   [1-3]\)", timeout=10)


def test_idle_session_is_ended_by_the_watchdog(host_factory):
    host = host_factory(system={"cutoff0": "2"})
    host.start()
    web = Web(host)
    s, _ = web.session()
    time.sleep(14)  # two seconds idle, then at most one ten-second watchdog pass
    assert web.verb("/", "cd", s) == notlogin_page()


def test_board_written_and_read_with_curl(web):
    s, _ = web.session()
    form_page = web.verb("/board/general", "write,w,0", s)
    assert b'<FORM METHOD=POST ACTION="/bbs/board/general?cmd=post,p,0' + s.encode() + b'">' in form_page
    assert b'<TEXTAREA NAME="text"' in form_page
    posted = web.verb("/board/general", "post,p,0", s,
                      data=form(title="<script>alert(1)</script>", text="本文です\r\n<b>bold</b> & more\r\n"))
    assert b"writesuccess" in posted
    empty = web.verb("/board/general", "post,p,0", s, data=form(title="x", text="\r\n"))
    assert b"editor_nomsg" in empty
    index = web.verb("/board/general", "read,i,$", s)
    assert b"&lt;script&gt;alert(1)&lt;/script&gt;" in index
    assert b"<script>" not in index
    article = web.verb("/board/general", "read,r,1", s)
    assert "本文です".encode("cp932") in article
    assert b"&lt;b&gt;bold&lt;/b&gt; &amp; more" in article
    assert b"<b>bold" not in article and b"<script>" not in article
    follow = web.verb("/board/general", "write,f,1", s)
    assert b"&gt;&lt;b&gt;bold&lt;/b&gt;" in follow
    assert b'VALUE="Re:&lt;script&gt;' in follow


# ---- headless Chromium through the DevTools protocol ----

def chromium_binary():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


class DevTools:
    """A minimal DevTools client: one page, commands and events over a
    websocket spoken with the standard library."""

    def __init__(self, ws_url):
        import socket
        u = urllib.parse.urlparse(ws_url)
        self.sock = socket.create_connection((u.hostname, u.port), timeout=30)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                           "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n"
                           % (u.path, u.hostname, u.port, key)).encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(1)
            if not chunk:
                raise AssertionError("DevTools closed the handshake")
            head += chunk
        assert head.startswith(b"HTTP/1.1 101"), head
        self.next_id = 0
        self.events = []

    def _send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        header = bytes([0x81])
        if n < 126:
            header += bytes([0x80 | n])
        elif n < 65536:
            header += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            header += bytes([0x80 | 127]) + struct.pack(">Q", n)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _exact(self, n):
        buf = b""
        while len(buf) < n:
            chunk = self.sock.recv(n - len(buf))
            if not chunk:
                raise AssertionError("DevTools connection closed")
            buf += chunk
        return buf

    def _message(self):
        import json
        payload = b""
        while True:
            b0, b1 = self._exact(2)
            n = b1 & 0x7F
            if n == 126:
                n = struct.unpack(">H", self._exact(2))[0]
            elif n == 127:
                n = struct.unpack(">Q", self._exact(8))[0]
            payload += self._exact(n)
            if b0 & 0x80:
                return json.loads(payload)

    def call(self, method, **params):
        import json
        self.next_id += 1
        self._send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            msg = self._message()
            if msg.get("id") == self.next_id:
                assert "error" not in msg, msg
                return msg.get("result", {})
            self.events.append(msg)

    def wait_event(self, method, timeout=20):
        end = time.time() + timeout
        while True:
            for i, e in enumerate(self.events):
                if e.get("method") == method:
                    return self.events.pop(i)
            if time.time() > end:
                raise AssertionError("no %s event" % method)
            self.sock.settimeout(max(0.1, end - time.time()))
            self.events.append(self._message())

    def js(self, expression):
        r = self.call("Runtime.evaluate", expression=expression, returnByValue=True)
        return r["result"].get("value")

    def load(self, action):
        """Runs an action that loads a page and waits for the load."""
        self.events = [e for e in self.events if e.get("method") != "Page.loadEventFired"]
        action()
        self.wait_event("Page.loadEventFired")


def test_chromium_logs_in_reads_and_posts(host_factory, tmp_path):
    binary = chromium_binary()
    if binary is None:
        pytest.skip("chromium is not installed")
    host = host_factory(echo=False)  # the site's own Japanese texts
    host.start()
    web = Web(host)
    profile = tmp_path / "profile"
    proc = subprocess.Popen([binary, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                             "--no-first-run", "--remote-debugging-port=0", "--user-data-dir=%s" % profile,
                             "about:blank"], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    try:
        ws = None
        end = time.time() + 30
        while ws is None and time.time() < end:
            line = proc.stderr.readline().decode(errors="replace")
            m = re.search(r"DevTools listening on (ws://\S+)", line)
            if m:
                ws = m.group(1)
        assert ws, "chromium gave no DevTools address"
        import json
        import urllib.request
        port = urllib.parse.urlparse(ws).port
        targets = json.load(urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=10))
        page = [t for t in targets if t.get("type") == "page"][0]
        dt = DevTools(page["webSocketDebuggerUrl"])
        dt.call("Page.enable")
        dt.call("Runtime.enable")

        dt.load(lambda: dt.call("Page.navigate", url=web.url("/login.html")))
        dt.load(lambda: dt.js("document.querySelector('input[name=ID]').value='root';"
                              "document.querySelector('input[name=PASSWORD]').value=%s;"
                              "document.querySelector('form').submit()" % json.dumps(ROOT_PASSWORD)))
        assert "cmd=login&session=" in dt.js("location.href")
        assert "(root)" in dt.js("document.body.innerText").replace("（", "(").replace("）", ")")

        def click(href_part):
            dt.load(lambda: dt.js("[...document.querySelectorAll('a')].find(a => a.href.includes(%s)).click()"
                                  % json.dumps(href_part)))

        click("/bbs/board?cmd=cd")
        click("/bbs/board/general?cmd=read,i,$")
        click("cmd=write,w,0")
        dt.load(lambda: dt.js("document.querySelector('input[name=title]').value='<script>alert(1)</script>';"
                              "document.querySelector('textarea').value='ブラウザから書きました。\\n<b>太字?</b>';"
                              "document.querySelector('form').submit()"))
        assert "書き込みました" in dt.js("document.body.innerText")
        click("cmd=read,r,0")
        text = dt.js("document.body.innerText")
        assert "<script>alert(1)</script>" in text
        assert dt.js("document.querySelectorAll('pre script').length") == 0
        click("cmd=read,r,1")
        text = dt.js("document.body.innerText")
        assert "ブラウザから書きました。" in text and "<b>太字?</b>" in text
        assert dt.js("document.querySelectorAll('pre b').length") == 0
        assert not [e for e in dt.events if e.get("method") == "Page.javascriptDialogOpening"]
        shot = dt.call("Page.captureScreenshot", format="png")
        out = tmp_path / "board.png"
        out.write_bytes(base64.b64decode(shot["data"]))
        assert out.stat().st_size > 1000
        click("cmd=logout")
        assert "ログアウトしました" in dt.js("document.body.innerText")
    finally:
        proc.kill()
        proc.wait()


def raw_request(port, request, source="127.0.0.1"):
    """A connection from source that has sent the whole request."""
    s = socket.create_connection(("127.0.0.1", port), timeout=60, source_address=(source, 0))
    s.sendall(request)
    return s


def read_answer(s):
    answer = b""
    while True:
        got = s.recv(65536)
        if not got:
            break
        answer += got
    s.close()
    return answer


def test_slowed_guesses_hold_no_worker(host_factory):
    # Guesses at one ID are slowed down more with each failure; as many as
    # there are workers, all waiting out the delay at once, leave every
    # other request served meanwhile, and each is still answered in the end.
    host = host_factory(system={"login_retry": "100"})
    host.start()
    guesser = "127.0.0.31"
    guess = b"GET /bbs/ HTTP/1.0\r\nAuthorization: Basic " + base64.b64encode(b"root:wrong") + b"\r\n\r\n"
    for _ in range(5):  # delays 0, 0.5, 1, 2 and 4 s: the next guesses wait 8 s
        assert read_answer(raw_request(host.web_port, guess, guesser)).startswith(b"HTTP/1.0 401 ")
    waiting = [raw_request(host.web_port, guess, guesser) for _ in range(15)]
    for _ in range(5):
        answer = read_answer(raw_request(host.web_port, b"GET /kavo.css HTTP/1.0\r\n\r\n"))
        assert answer.startswith(b"HTTP/1.0 200 OK\r\n"), answer
    for s in waiting:
        assert read_answer(s).startswith(b"HTTP/1.0 401 Unauthorized\r\n")
