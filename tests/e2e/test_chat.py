"""The chat over telnet and the web: rooms with several callers, doors,
knocks and reservations, a call answered into a private room from the line
editor, a caller who drops in a room, and the web chat pages with curl."""

import re

from kavohost import ROOT_PASSWORD, Caller, PROMPT

USERS = [("taro", 2, "taropw"), ("hana", 2, "hanapw"), ("jiro", 2, "jiropw")]
LOBBY = rb"\[343 cmdvoice_prompt\] "


def chatter(host, uid):
    c = Caller(host)
    c.login(uid, uid + "pw")
    c.send("voice")
    c.expect(LOBBY)
    return c


def enter(c, n):
    c.send("%d" % n)
    c.expect(rb"\[332 voiceroom_welcome %d\]" % n)


def test_three_callers_see_each_others_lines_in_order(host_factory):
    host = host_factory(users=USERS)
    host.start()
    taro, hana, jiro = (chatter(host, u) for u in ("taro", "hana", "jiro"))
    for c in (taro, hana, jiro):
        enter(c, 3)
    taro.expect(rb"\[344 voice_comesin jiro\|JIRO\]")
    for i in range(5):
        taro.send("line %d from taro" % i)
        hana.send("line %d from hana" % i)
    for c in (taro, hana, jiro):
        got = c.expect(rb"\[HANA\] line 4 from hana\r?\n")
        got += c.expect(rb"\[TARO\] line 4 from taro\r?\n") if b"[TARO] line 4" not in got else b""
        for who in (b"TARO", b"HANA"):
            lines = re.findall(rb"\[%s\] line (\d) from" % who, got)
            assert lines == [b"0", b"1", b"2", b"3", b"4"], (who, got)
    # The room view lists the three members.
    jiro.send("/look")
    got = jiro.expect(rb"\[387 voice_lookwho jiro[^\]]*\]")
    assert b"[386 voice_lookroom 3|IN USE|OPEN|VOICE ROOM #3]" in got
    for c in (taro, hana, jiro):
        c.close()


def test_doors_knocks_and_reservations(host_factory):
    host = host_factory(users=USERS)
    host.start()
    taro, hana, jiro = (chatter(host, u) for u in ("taro", "hana", "jiro"))
    enter(taro, 2)
    taro.send("/door lock")
    taro.expect(rb"\[366 voice_lockdoor taro\|TARO\]")
    hana.send("knock 2")
    hana.expect(rb"\[358 voice_locked\]")
    # A closed door: the knock is heard; an accepted knocker enters.
    taro.send("/door close")
    taro.expect(rb"\[365 voice_closedoor taro\|TARO\]")
    hana.send("2")
    hana.expect(rb"\[359 voice_knock hana\|HANA\]")
    taro.expect(rb"\[359 voice_knock hana\|HANA\]")
    taro.send("/accept hana")
    hana.expect(rb"\[368 voice_accepted taro\|TARO\]")
    taro.expect(rb"\[369 voice_acceptenter taro\|TARO\|hana\|HANA\]")
    enter(hana, 2)
    # jiro is refused; a reservation for him holds a slot through the door.
    jiro.send("en 2")
    jiro.expect(rb"\[359 voice_knock jiro\|JIRO\]")
    taro.send("/refuse jiro")
    jiro.expect(rb"\[372 voice_refused taro\|TARO\]")
    jiro.send("2")
    jiro.expect(rb"\[357 voice_alreadyrefused\]")
    taro.send("/reserve jiro")
    hana.expect(rb"\[377 voice_reserved taro\|TARO\|jiro\]")
    taro.send("/look")
    taro.expect(rb"\[388 voice_lookreserved jiro\]")
    enter(jiro, 2)
    # Unknown commands and numbers in a room.
    jiro.send("/5")
    jiro.expect(rb"\[384 voice_illegalcommand\]")
    jiro.send("/e")
    jiro.expect(rb"\[384 voice_illegalcommand\]")
    # leave keeps a place; the last one out resets the room.
    hana.send("/le")
    hana.expect(rb"\[349 voice_leave\]")
    taro.expect(rb"\[382 voice_left hana\|HANA\]")
    hana.expect(LOBBY)
    hana.send("look 2")
    hana.expect(rb"\[388 voice_lookreserved hana\]")
    for c in (taro, jiro):
        c.send("/quit")
        c.expect(LOBBY)
    hana.send("look all")
    hana.expect(rb"\[386 voice_lookroom 2\|READY\|OPEN\|VOICE ROOM #2\]")
    hana.send("99")
    hana.expect(rb"\[111 illegal\]")
    hana.send("q")
    hana.expect(PROMPT)
    for c in (taro, hana, jiro):
        c.close()


def test_a_caller_who_drops_frees_the_slot_at_once(host_factory):
    host = host_factory(users=USERS)
    host.start()
    taro, hana = chatter(host, "taro"), chatter(host, "hana")
    enter(taro, 1)
    enter(hana, 1)
    hana.send("half a li")  # no CR: dropped mid-line
    hana.sock.close()
    taro.expect(rb"\[381 voice_dropped hana\|HANA\]")
    taro.send("/look")
    got = taro.expect(rb"\[387 voice_lookwho taro[^\]]*\]\r?\n")
    assert b"hana" not in got
    taro.close()


def test_a_call_answered_from_the_editor_opens_a_private_room(host_factory):
    host = host_factory(users=USERS)
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    hana = Caller(host)
    hana.login("hana", "hanapw")
    hana.command("board")
    hana.send("general")
    hana.expect(PROMPT)
    hana.send("write")
    hana.expect(rb"\[301 title\] ")
    hana.send("a title")
    hana.expect(rb"\d+: ")
    taro.send("call hana")
    taro.expect(rb"\[398 calling hana\|HANA")
    hana.send(".")
    hana.expect(rb"EDITOR>> ")
    hana.send("!")
    hana.expect(rb"\[332 voiceroom_welcome 0\]")
    taro.expect(rb"\[332 voiceroom_welcome 0\]")
    taro.send("just us")
    hana.expect(rb"\[TARO\] just us")
    hana.send("/quit")
    taro.expect(rb"\[383 voice_goout hana\|HANA\]")
    taro.send("/quit")
    taro.expect(PROMPT)
    # An answer with a text goes back to the caller; nobody calls now.
    assert b"[403 notcalled]" in taro.command("answer")
    taro.close()
    hana.close()


def test_web_chat_mixes_with_telnet_callers_and_escapes_what_is_said(host_factory):
    from test_web import Web, curl, form, split

    host = host_factory(users=USERS)
    host.start()
    web = Web(host)
    s, _ = web.session("hana", "hanapw")
    s2, _ = web.session("jiro", "jiropw")
    area = "/system/voice"
    taro = chatter(host, "taro")
    enter(taro, 4)

    # The index: every room with its enter link, each carrying the session.
    _, page = split(web.verb(area, "read,i,0", s))
    assert b"/bbs/system/voice?cmd=write,g,4" + s.encode() in page
    assert b"[386 voice_lookroom 4|IN USE|OPEN|VOICE ROOM #4]" in page
    assert b"?cmd=read,i,4" + s.encode() in page
    # The room's frames point at the log and the input panel.
    _, frames = split(web.verb(area, "write,g,4", s))
    assert b"?cmd=post,p,4" + s.encode() in frames and b"?cmd=write,w,4" + s.encode() in frames
    # The log panel enters the room.
    _, log = split(web.verb(area, "post,p,4", s))
    assert b"[391 voiceroom_welcomeweb 4]" in log
    taro.expect(rb"\[344 voice_comesin hana\|HANA\]")

    # A terminal line reaches the web log escaped; a web line reaches the
    # terminal without its control bytes and as one line.
    taro.send("<b>hi</b> & bye")
    taro.expect(rb"\[TARO\] <b>hi</b> & bye")
    _, log = split(web.verb(area, "post,p,4", s))
    assert b"[TARO] &lt;b&gt;hi&lt;/b&gt; &amp; bye" in log
    assert b"<b>hi" not in log
    web.verb(area, "write,g,4", s, data=form(message="\x1b[2Jhello\r\n[TARO] fake\x07"))
    got = taro.expect(rb"\[HANA\] [^\r\n]*\r?\n")
    assert got.endswith(b"[HANA] [2Jhello[TARO] fake\r\n") or got.endswith(b"[HANA] [2Jhello[TARO] fake\n")
    # Settings are clamped; a reload sends nothing.
    web.verb(area, "write,g,4", s, data=form(reload="1", message="not sent", refresh="3", loglines="-5"))
    _, log = split(web.verb(area, "post,p,4", s))
    assert b"not sent" not in log
    assert b'content="5"' in log
    # The index leaves the room.
    web.verb(area, "read,i,0", s)
    taro.expect(rb"\[383 voice_goout hana\|HANA\]")
    # Settings posted in no room count too.
    web.verb(area, "write,g,4", s, data=form(reload="1", refresh="7"))
    # A web caller who logs out in a room leaves it.
    _, log = split(web.verb(area, "post,p,4", s))
    assert b'content="7"' in log
    taro.expect(rb"\[344 voice_comesin hana\|HANA\]")
    web.verb("", "logout", s)
    taro.expect(rb"\[381 voice_dropped hana\|HANA\]")
    # Bad arguments are refused.
    _, page = split(web.verb(area, "read,i,21", s2))
    assert b"voice_lookroom" not in page
    taro.close()


def test_a_call_reaches_the_chat_and_is_answered_with_a_text(host_factory):
    host = host_factory(users=USERS)
    host.start()
    taro = chatter(host, "taro")
    hana = Caller(host)
    hana.login("hana", "hanapw")
    hana.send("call taro")
    hana.expect(rb"\[398 calling taro\|TARO")
    # The call shows in the chat at the next activity.
    taro.send("date")
    taro.expect(rb"\[395 call_voice hana\|HANA\]")
    taro.send("! see you later")
    hana.expect(rb"\[405 answer taro\|TARO\|see you later\]")
    hana.expect(PROMPT)
    # Nothing is pending any more.
    taro.send("answer again")
    taro.expect(rb"# \[403 notcalled\]")
    taro.send("quit")
    taro.expect(PROMPT)
    taro.close()
    hana.close()


def test_chromium_shows_markup_said_in_a_room_as_text(host_factory, tmp_path):
    import subprocess

    import pytest
    from test_web import Web, chromium_binary

    binary = chromium_binary()
    if binary is None:
        pytest.skip("chromium is not installed")
    host = host_factory(users=USERS)
    host.start()
    web = Web(host)
    s, _ = web.session("hana", "hanapw")
    taro = chatter(host, "taro")
    enter(taro, 5)
    web.verb("/system/voice", "post,p,5", s)
    taro.expect(rb"\[344 voice_comesin hana\|HANA\]")
    taro.send("<img src=x onerror=alert(1)> hello")
    taro.expect(rb"\[TARO\] <img")
    url = web.url("/bbs/system/voice?cmd=post,p,5%s" % s)
    dom = subprocess.run([binary, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                          "--no-first-run", "--user-data-dir=%s" % (tmp_path / "profile"), "--dump-dom", url],
                         capture_output=True, timeout=60).stdout
    assert b"[TARO] &lt;img src=x onerror=alert(1)&gt; hello" in dom
    assert b"<img" not in dom
    taro.close()


def test_memo_call_and_answer_texts_reach_others_without_control_bytes(host_factory):
    host = host_factory(users=USERS)
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    hana = Caller(host)
    hana.login("hana", "hanapw")
    # ESC [2J would clear the screen of everyone who lists the lines.
    hana.command("memo \x1b[2J\x07管理人です")
    got = taro.command("who")
    assert "[2J管理人です".encode("cp932") in got
    assert b"\x1b" not in got and b"\x07" not in got

    hana.send("call taro \x1b[2J統一")
    hana.expect(rb"\[398 calling taro\|TARO")
    got = taro.command("date")
    assert "[2J統一".encode("cp932") in got
    assert b"\x1b" not in got
    taro.send("answer \x1b[H持つ")
    taro.expect(PROMPT)
    got = hana.expect(rb"\[405 answer taro\|TARO\|[^\]]*\]")
    assert "[H持つ".encode("cp932") in got and b"\x1b" not in got
    taro.close()
    hana.close()
