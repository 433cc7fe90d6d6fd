"""What web callers see on single pages: the logout page after any area's
page, the profile's size limit, a guest's settings page, the sign-up's
summary and its accepted text, and the shape of an article posted from the
web next to one posted from a terminal."""

import os
import time

from kavohost import ROOT_PASSWORD, Caller, PROMPT
from test_board import enter_board, write_article
from test_web import Web, curl, form, split
from test_web_walk import ErrorLog


def test_logout_after_any_area_page_names_the_site_and_the_caller(host_factory):
    host = host_factory()
    host.start()
    web = Web(host)
    errors = ErrorLog(host)
    for area in ("/system/user", "/system/profile", "/system/info", "/system/topic", "/system/voice",
                 "/system/journal", "/board/general"):
        s, _ = web.session()
        assert web.verb(area, "read,i,$", s).startswith(b"HTTP/1.0 200 OK\r\n"), area
        errors.new_lines()
        head, page = split(web.verb("", "logout", s))
        assert head.startswith(b"HTTP/1.0 200 OK\r\n"), area
        assert b"<h1>KAVO-BBS</h1>" in page, (area, page)
        assert b"<p>" + "さん".encode("cp932") not in page, (area, page)  # the handle is there
        assert not errors.new_lines(), area


def test_profile_of_the_promised_size_is_taken(host_factory):
    host = host_factory()
    host.start()
    web = Web(host)
    s, _ = web.session()
    assert b"1023" in web.verb("/system/profile", "write,w", s)
    for size, taken in ((1023, True), (1024, False)):
        page = web.verb("/system/profile", "post,p", s, data=form(text="a" * size))
        assert (b"updatesuccess" in page) == taken, (size, page[-400:])
    # The whole text is kept, and nothing more than was typed.
    page = web.verb("/system/profile", "read,r,1", s)
    assert b"a" * 1023 in page and b"a" * 1024 not in page


def test_a_guest_is_told_why_there_is_no_settings_form(host_factory):
    host = host_factory(users=[("guest", 0, "")])
    host.start()
    web = Web(host)
    errors = ErrorLog(host)
    s, _ = web.session("guest", "")
    for area in ("/system/user", "/system/profile"):
        head, page = split(web.verb(area, "write,w", s))
        assert head.startswith(b"HTTP/1.0 200 OK\r\n")
        assert b"denied" in page and b"<h1>KAVO-BBS</h1>" in page, (area, page)
        assert b"<FORM" not in page, area
    assert not errors.new_lines()


def test_web_sign_up_shows_its_summary_and_its_acceptance(host_factory):
    host = host_factory(echo=False, users=[("guest", 0, "")])
    host.start()
    web = Web(host)
    errors = ErrorLog(host)
    s, _ = web.session("guest", "")
    fields = dict(id="hanako", handle="Hanako", password1="hanapw", password2="hanapw", realname="Hana",
                  country="81", zip="100", state="Tokyo", address1="1-1", address2="", tel="03",
                  gender="2", email="h@example.org", F_1="a friend")
    _, checked = split(web.verb("/system/signup", "post,p", s, data=form(**fields)))
    text = checked.decode("cp932").replace("\r\n", "\n")
    assert "ハンドル名: Hanako\n" in text and "氏名: Hana\n" in text and "性別（M:男性 F:女性）: 女性\n" in text, text
    assert "電子メール: h@example.org\n" in text
    assert "name:" not in text and "gender:" not in text and "handle:" not in text
    assert "申し込む" in text and "入力し直す" not in text
    _, filed = split(web.verb("/system/signup", "post,c", s, data=b""))
    text = filed.decode("cp932")
    assert "申し込みを受け付けました" in text, text
    assert "入力し直す" not in text
    assert not errors.new_lines()


def test_an_article_posted_on_the_web_has_the_shape_of_a_terminal_post(host_factory):
    host = host_factory(users=[])
    host.start()
    caller = Caller(host)
    caller.login("root", ROOT_PASSWORD)
    enter_board(caller)
    caller.expect(PROMPT)
    write_article(caller, "from telnet", ["the body"])
    caller.send("logout")
    assert caller.closed(20)
    web = Web(host)
    s, _ = web.session()
    assert b"writesuccess" in web.verb("/board/general", "post,p,0", s,
                                       data=form(title="from web", text="the body\r\n"))
    _, terminal = split(web.verb("/board/general", "read,r,1", s))
    _, posted = split(web.verb("/board/general", "read,r,2", s))
    # Both show their header, an empty line, then the body.
    t = terminal[terminal.index(b"<pre"):].split(b"the body")[0]
    p = posted[posted.index(b"<pre"):].split(b"the body")[0]
    assert t.endswith(b"\n\n") and p.endswith(b"\n\n"), (t, p)


def test_web_chat_reloads_by_default_and_by_choice(host_factory):
    host = host_factory()  # a new user file: root is made as every new user is
    host.start()
    web = Web(host)
    s, _ = web.session()
    _, log = split(web.verb("/system/voice", "post,p,1", s))
    assert b'<meta http-equiv="refresh" content="10">' in log, log
    _, panel = split(web.verb("/system/voice", "write,w,1", s))
    assert b'<select name="refresh">' in panel and b'<option value="10" selected>' in panel
    # The panel's choice is kept: off, then 30 seconds.
    for choice, meta in ((b"0", None), (b"30", b'<meta http-equiv="refresh" content="30">')):
        web.verb("/system/voice", "write,g,1", s, data=b"reload=1&refresh=" + choice)
        _, log = split(web.verb("/system/voice", "post,p,1", s))
        if meta is None:
            assert b"http-equiv" not in log
        else:
            assert meta in log


def test_an_idle_web_session_frees_its_line_by_the_web_setting(host_factory):
    # The terminal lines' idle cut-off stays at ten minutes.
    host = host_factory(users=[("taro", 1, "taropw")], system={"cutoff0": "600"},
                        net={"net_wwwtasks": "1", "net_wwwidle": "2"})
    host.start()
    web = Web(host)
    s, _ = web.session()
    busy = curl("-u", "taro:taropw", web.url("/bbs/"))
    assert busy.startswith(b"HTTP/1.0 503"), busy[:100]
    deadline = time.time() + 40  # two idle seconds, then the watchdog's next pass
    while curl("-u", "taro:taropw", web.url("/bbs/")).startswith(b"HTTP/1.0 503"):
        assert time.time() < deadline, "the idle session kept the web line"
        time.sleep(0.5)
    assert web.verb("/", "cd", s).startswith(b"HTTP/1.0 403")
