"""Every web page of every area, walked as the sysop, as a caller and as a
guest on a site with entries in it (an article, a mail, a sign-up, a pool
file): each link a page offers inside the host is followed and every form
posted once, breadth first, and every answer must be a whole page, in time,
with status 200 and without a new line in the error log. A page that waits
for a key never answers and fails the walk by its time-out."""

import collections
import http.client
import os
import re
import urllib.parse

from kavohost import ROOT_PASSWORD, Caller, write_mail
from test_web import Web, form

REQUEST_TIMEOUT = 30
PAGE_LIMIT = 400


def fetch(port, target, data=None):
    """(status, headers, body) of one request (a POST with data); raises on
    a time-out."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=REQUEST_TIMEOUT)
    try:
        headers = {"Content-Type": "application/x-www-form-urlencoded"} if data is not None else {}
        conn.request("POST" if data is not None else "GET", target, body=data, headers=headers)
        r = conn.getresponse()
        return r.status, {k.lower(): v for k, v in r.getheaders()}, r.read()
    finally:
        conn.close()


class ErrorLog:
    def __init__(self, host):
        self.path = host.path("errors", "errors.txt")
        self.seen = self.size()

    def size(self):
        try:
            return os.path.getsize(self.path)
        except FileNotFoundError:
            return 0

    def new_lines(self):
        size = self.size()
        if size <= self.seen:
            return b""
        with open(self.path, "rb") as f:
            f.seek(self.seen)
            got = f.read()
        self.seen = size
        return got


def links_of(body):
    for m in re.finditer(rb'(?:HREF|SRC)\s*=\s*"([^"]*)"', body, re.I):
        yield m.group(1).decode("latin-1").replace("&amp;", "&")


def attr(tag, name):
    m = re.search(rb'\b' + name + rb'\s*=\s*(?:"([^"]*)"|([^\s>"]+))', tag, re.I)
    if not m:
        return None
    return (m.group(1) if m.group(1) is not None else m.group(2)).decode("latin-1").replace("&amp;", "&")


def forms_of(body):
    """The posted forms of a page: (action, urlencoded body) with every
    field filled as a caller who types little would fill it."""
    for m in re.finditer(rb"<FORM\b([^>]*)>(.*?)</FORM>", body, re.I | re.S):
        if (attr(m.group(1), rb"METHOD") or "").upper() != "POST":
            continue
        action, inner = attr(m.group(1), rb"ACTION"), m.group(2)
        fields = []
        for tag in re.finditer(rb"<INPUT\b[^>]*>", inner, re.I):
            name, kind = attr(tag.group(0), rb"NAME"), (attr(tag.group(0), rb"TYPE") or "text").lower()
            if name and kind not in ("submit", "checkbox"):
                fields.append((name, attr(tag.group(0), rb"VALUE") or ("" if kind == "password" else "x")))
        for tag in re.finditer(rb"<TEXTAREA\b[^>]*>", inner, re.I):
            fields.append((attr(tag.group(0), rb"NAME"), "a line typed on the walk\r\n"))
        for sel in re.finditer(rb"<SELECT\b([^>]*)>(.*?)</SELECT>", inner, re.I | re.S):
            option = re.search(rb'<OPTION\b[^>]*VALUE\s*=\s*"([^"]*)"', sel.group(2), re.I)
            fields.append((attr(sel.group(1), rb"NAME"), option.group(1).decode("latin-1") if option else ""))
        yield action, urllib.parse.urlencode([(n, v) for n, v in fields if n]).encode()


def walk(web, session, errors):
    """Follows every link inside the host from the session's login page and
    posts every form once; the pages with their faults. Logout links are
    left for the end."""
    port = web.host.web_port
    start = ("/bbs?cmd=login" + session, None)
    queue = collections.deque([start])
    seen = {start[0]}
    faults = []
    logouts = set()
    visited = 0

    def inside(target, link):
        u = urllib.parse.urlsplit(urllib.parse.urljoin("http://127.0.0.1:%d%s" % (port, target), link))
        if u.netloc != "127.0.0.1:%d" % port:
            return None
        return u.path + ("?" + u.query if u.query else "")

    while queue and visited < PAGE_LIMIT:
        target, data = queue.popleft()
        visited += 1
        shown = target if data is None else "POST %s %r" % (target, data)
        try:
            status, headers, body = fetch(port, target, data)
        except (TimeoutError, OSError) as e:
            faults.append((shown, "no answer (%s)" % e))
            break  # the session's line is held now: nothing after it would answer
        logged = errors.new_lines()
        if logged:
            faults.append((shown, "error log: %r" % logged))
        if status != 200:  # what a page offers must work: no refusal, no busy session, no 5xx
            faults.append((shown, "status %d: %r" % (status, body[:200])))
        if not body:
            faults.append((shown, "empty body (%d)" % status))
            continue
        if "text/html" in headers.get("content-type", "") and status == 200 and \
                not body.rstrip().lower().endswith(b"</html>"):
            faults.append((shown, "page cut short: %r" % body[-200:]))
        if "text/html" not in headers.get("content-type", ""):
            continue
        for link in links_of(body):
            nxt = inside(target, link)
            if nxt is None:
                continue
            if "cmd=logout" in nxt:
                logouts.add(nxt)
                continue
            if nxt not in seen:
                seen.add(nxt)
                queue.append((nxt, None))
        for action, fields in forms_of(body):
            nxt = inside(target, action)
            # Each kind of form once: the same form of another number adds nothing.
            kind = "POST " + re.sub(r"\d+", "#", nxt.split("&session=")[0]) if nxt else None
            if kind is not None and kind not in seen:
                seen.add(kind)
                queue.append((nxt, fields))
    assert visited < PAGE_LIMIT, "the walk did not end within %d pages" % PAGE_LIMIT
    return seen, faults, logouts


def fill_site(host, web):
    """An article, a mail to the caller, and a guest's sign-up."""
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    write_mail(root, "taro", "hello", ["a mail for taro"])
    root.send("logout")
    assert root.closed(20)
    s, _ = web.session()
    assert b"writesuccess" in web.verb("/board/general", "post,p,0", s, data=form(title="first", text="an article\r\n"))
    web.verb("", "logout", s)
    g, _ = web.session("guest", "")
    fields = dict(id="hanako", handle="Hanako", password1="hanapw", password2="hanapw", realname="Hana",
                  country="81", zip="100", state="Tokyo", address1="1-1", address2="", tel="03",
                  gender="2", email="h@example.org", F_1="a friend")
    checked = web.verb("/system/signup", "post,p", g, data=form(**fields))
    assert checked.startswith(b"HTTP/1.0 200 OK"), checked[:300]
    filed = web.verb("/system/signup", "post,c", g, data=b"")
    assert filed.startswith(b"HTTP/1.0 200 OK"), filed[:300]
    web.verb("", "logout", g)


def test_every_page_answers_whole_as_sysop_and_caller(host_factory):
    host = host_factory(users=[("guest", 0, ""), ("taro", 2, "taropw")])
    host.start()
    web = Web(host)
    fill_site(host, web)
    assert os.listdir(host.path("signup")), "the sign-up was not filed"
    errors = ErrorLog(host)
    entries = ("/bbs/system/mbox?cmd=read", "/bbs/pool/files?cmd=read,r", "/bbs/board/general?cmd=read,r")
    walks = (("root", ROOT_PASSWORD, entries + ("/bbs/system/signup?",)),
             ("taro", "taropw", entries),
             ("guest", "", ("/bbs/system/signup?cmd=write", "/bbs/system/user?cmd=read")))
    for user, password, parts in walks:
        s, _ = web.session(user, password)
        seen, faults, logouts = walk(web, s, errors)
        assert not faults, "%s: %s" % (user, "\n".join("%s: %s" % f for f in faults))
        # The walk went through the areas that hold entries.
        for part in parts:
            assert any(p.startswith(part) for p in seen), (user, part)
        assert logouts
        status, _, body = fetch(web.host.web_port, sorted(logouts)[0])
        assert status == 200 and body
        assert not errors.new_lines()
