"""Web callers in crowds against the real host: guests who log in by the
hundred never keep a member or the sysop out, guesses sent side by side at
one ID are checked one at a time, a burst from one address is counted as
it comes, and answers let go together after their delay leave every other
caller served."""

import base64
import re
import threading
from concurrent.futures import ThreadPoolExecutor

from kavohost import ROOT_PASSWORD, Caller
from test_web import raw_request, read_answer


def request(port, data, source="127.0.0.1"):
    return read_answer(raw_request(port, data, source))


def basic(uid, password):
    return (b"GET /bbs/ HTTP/1.0\r\nAuthorization: Basic " +
            base64.b64encode(("%s:%s" % (uid, password)).encode()) + b"\r\n\r\n")


def session_of(answer):
    """The session string of a login's redirect, or None."""
    m = re.search(rb"\r\nLocation: http://[^/]+/bbs\?cmd=login(&session=\d+&r=[A-Za-z0-9+/]{5})\r\n", answer)
    return m.group(1).decode() if m else None


def verb(port, name, s, source="127.0.0.1"):
    return request(port, ("GET /bbs?cmd=%s%s HTTP/1.0\r\n\r\n" % (name, s)).encode(), source)


def login(port, uid, password, source="127.0.0.1"):
    """A session that has run its login page: its string."""
    answer = request(port, basic(uid, password), source)
    s = session_of(answer)
    assert s, answer[:300]
    assert verb(port, "login", s, source).startswith(b"HTTP/1.0 200 OK\r\n")
    return s


def test_guests_by_the_hundred_leave_members_a_line(host_factory):
    members = [("m%d" % i, 1, "mpw%d" % i) for i in range(3)]
    host = host_factory(users=[("guest", 0, ""), ("m3", 1, "mpw3")] + members)
    host.start()
    port = host.web_port

    def guest(source):
        answer = request(port, basic("guest", ""), source)
        s = session_of(answer)
        if s:
            assert verb(port, "login", s, source).startswith(b"HTTP/1.0 200 OK\r\n")
        return source, answer, s

    # Fifty guest logins from one address and one from each of fifty more.
    sources = ["127.0.0.2"] * 50 + ["127.0.1.%d" % i for i in range(1, 51)]
    with ThreadPoolExecutor(8) as pool:
        results = list(pool.map(guest, sources))
    held = [(source, s) for source, _, s in results if s]
    # Of the sixteen web lines twelve take guests, four of them from one address.
    assert len(held) == 12
    assert [source for source, _ in held].count("127.0.0.2") == 4
    for _, answer, s in results:
        if not s:
            assert re.fullmatch(rb"HTTP/1\.0 503 Service Unavailable\r\n.*<pre>Too many guests( from your address)?"
                                rb"\. Try later\.</pre>\r\n</body></html>", answer, re.S), answer[:300]

    # The sysop and members find the lines left...
    sessions = [login(port, "root", ROOT_PASSWORD)]
    sessions += [login(port, uid, pw) for uid, _, pw in members]
    # ... and once every line is in use, a member's login ends the guest
    # session idle longest.
    sessions.append(login(port, "m3", "mpw3"))
    for s in sessions:
        assert verb(port, "cd", s).startswith(b"HTTP/1.0 200 OK\r\n")
    ended = [s for source, s in held if verb(port, "cd", s, source).startswith(b"HTTP/1.0 403 Forbidden\r\n")]
    assert len(ended) == 1
    # A guest finds no line now, though guests hold fewer than their share.
    answer = request(port, basic("guest", ""), "127.0.2.1")
    assert answer.startswith(b"HTTP/1.0 503 ") and b"<pre>Too many connections. Try later.</pre>" in answer


def test_guesses_at_one_id_side_by_side_are_checked_one_at_a_time(host_factory):
    host = host_factory(users=[], system={"login_retry": "100"})
    host.start()
    port = host.web_port
    wrong = basic("root", "wrong")
    # Delays of 0, 0.5, 1, 2 and 4 s: the next guess at root waits 8 s.
    for _ in range(5):
        assert request(port, wrong, "127.0.3.1").startswith(b"HTTP/1.0 401 Unauthorized\r\n")
    # Fifteen guesses from twelve addresses: one waits and is checked, the
    # others are answered as failures without a check.
    waiting = [raw_request(port, wrong, "127.0.3.%d" % (2 + i % 12)) for i in range(15)]
    for s in waiting:
        assert read_answer(s).startswith(b"HTTP/1.0 401 Unauthorized\r\n")
    # Root's record counted the wrong passwords that were checked.
    caller = Caller(host, timeout=30)
    assert b"[182 pwfail 6]" in caller.login("root", ROOT_PASSWORD)


def test_a_burst_from_one_address_is_counted_as_it_comes(host_factory):
    host = host_factory(system={"login_retry": "100"})
    host.start()
    port = host.web_port
    source = "127.0.3.41"
    for i in range(15):
        assert request(port, basic("nobody%d" % i, "x"), source).startswith(b"HTTP/1.0 401 ")
    # Fourteen guesses side by side: five more failures reach the limit of
    # twenty, and the rest are refused unchecked.
    burst = [raw_request(port, basic("burst%d" % i, "x"), source) for i in range(14)]
    answers = [read_answer(s) for s in burst]
    assert sum(a.startswith(b"HTTP/1.0 401 Unauthorized\r\n") for a in answers) == 5, answers
    refused = [a for a in answers if a.startswith(b"HTTP/1.0 403 Forbidden\r\n")]
    assert len(refused) == 9
    # The refusal says until when in the site's words.
    assert all(re.search(rb"<pre>\[445 loginagain \d\d/\d\d/\d\d [ \d]\d:\d\d\]</pre>", a) for a in refused)
    assert request(port, basic("root", ROOT_PASSWORD), source).startswith(b"HTTP/1.0 403 Forbidden\r\n")
    assert session_of(request(port, basic("root", ROOT_PASSWORD), "127.0.3.42"))


def test_guesses_let_go_together_leave_other_callers_served(host_factory):
    host = host_factory(users=[("taro", 1, "taropw")], system={"login_retry": "100"})
    host.start()
    port = host.web_port
    ids = ["x%02d" % i for i in range(60)]
    # One failure each, fifteen per address: the next guess at each waits
    # half a second, and they come due together.
    for i, uid in enumerate(ids):
        assert request(port, basic(uid, "a"), "127.0.4.%d" % (1 + i // 15)).startswith(b"HTTP/1.0 401 ")

    stop = threading.Event()
    others = []

    def page_reader(n):
        while not stop.is_set():
            others.append(request(port, b"GET /kavo.css HTTP/1.0\r\n\r\n", "127.0.6.%d" % n))

    def member():
        while not stop.is_set():
            others.append(request(port, basic("taro", "taropw"), "127.0.6.9"))

    callers = [threading.Thread(target=page_reader, args=(n,)) for n in range(1, 6)]
    callers.append(threading.Thread(target=member))
    for t in callers:
        t.start()
    try:
        guesses = [raw_request(port, basic(uid, "b"), "127.0.5.%d" % (1 + i // 15)) for i, uid in enumerate(ids)]
        answers = [read_answer(s) for s in guesses]
    finally:
        stop.set()
        for t in callers:
            t.join(60)
    # A guess that arrives while every worker is busy (a loaded machine) is
    # closed unanswered, as any request past the host's limit is; every
    # answered one is the login failure, and most are answered.
    refused = [a for a in answers if a.startswith(b"HTTP/1.0 401 Unauthorized\r\n")]
    odd = [a[:200] for a in answers if a and not a.startswith(b"HTTP/1.0 401 Unauthorized\r\n")]
    assert not odd and len(refused) >= len(answers) // 2, \
        "%d of %d guesses refused, odd answers: %r" % (len(refused), len(answers), odd)
    empty = [a for a in others if not a]
    assert others and not empty, "%d of %d other requests unanswered" % (len(empty), len(others))
    assert all(a.startswith((b"HTTP/1.0 200 OK\r\n", b"HTTP/1.0 302 ")) for a in others)
