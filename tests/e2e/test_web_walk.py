"""Every web page of every area, walked as the sysop and as a caller on a
site with entries in it (an article, a mail, a sign-up, a pool file): each
link a page offers inside the host is followed, breadth first, and every
answer must be a whole page, in time, without a 5xx and without a new line
in the error log. A page that waits for a key never answers and fails the
walk by its time-out."""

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
    """(status, headers, body) of one request; raises on a time-out."""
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


def walk(web, session, errors):
    """Follows every link inside the host from the session's login page;
    the pages with their faults. Logout links are left for the end."""
    port = web.host.web_port
    start = "/bbs?cmd=login" + session
    queue = collections.deque([start])
    seen = {start}
    faults = []
    logouts = set()
    visited = 0
    while queue and visited < PAGE_LIMIT:
        target = queue.popleft()
        visited += 1
        try:
            status, headers, body = fetch(port, target)
        except (TimeoutError, OSError) as e:
            faults.append((target, "no answer (%s)" % e))
            break  # the session's line is held now: nothing after it would answer
        logged = errors.new_lines()
        if logged:
            faults.append((target, "error log: %r" % logged))
        if status >= 500:
            faults.append((target, "status %d" % status))
        if status == 403 and b"busy" in body:
            faults.append((target, "session busy"))
        if not body:
            faults.append((target, "empty body (%d)" % status))
            continue
        if "text/html" in headers.get("content-type", "") and status == 200 and \
                not body.rstrip().lower().endswith(b"</html>"):
            faults.append((target, "page cut short: %r" % body[-200:]))
        if "text/html" not in headers.get("content-type", ""):
            continue
        for link in links_of(body):
            u = urllib.parse.urlsplit(urllib.parse.urljoin("http://127.0.0.1:%d%s" % (port, target), link))
            if u.netloc != "127.0.0.1:%d" % port:
                continue
            nxt = u.path + ("?" + u.query if u.query else "")
            if "cmd=logout" in nxt:
                logouts.add(nxt)
                continue
            if nxt not in seen:
                seen.add(nxt)
                queue.append(nxt)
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
