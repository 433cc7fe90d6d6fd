"""Information pages, topics, profiles, sign-up and the journal's web page
against the real host: the info menu before login, a topic posted at the
terminal that stays inert markup on the web (curl and Chromium), a profile
post too long for its block refused with the neighbour's profile intact, a
web sign-up filed for the sysop, the per-address sign-up
limit, an account made at sign-up never left without its entry, a user
file cut short whose lost users' serials, mail and profiles go to no one
else, and the journal page."""

import os
import re
import shutil
import subprocess

import pytest

from kavohost import ROOT_PASSWORD, Caller, PROMPT, set_keywords
from test_users import curl, first_login, form, web_session
from test_web_walk import ErrorLog

TOPIC = "/system/topic"
PROFILE = "/system/profile"
SIGNUP = "/system/signup"
JOURNAL = "/system/journal"


def test_info_menu_before_login_on_a_fresh_site(host_factory):
    host = host_factory(users=[("guest", 0, "")])
    host.start()
    c = Caller(host)
    c.expect(rb"login: ")
    c.send("info")
    got = c.expect(rb"\[242 infoselect\] ")
    assert "お知らせの目次".encode("cp932") in got
    c.send("1")
    got = c.expect(rb"\[242 infoselect\] ")
    assert "この掲示板について".encode("cp932") in got
    c.send("7")
    assert b"[143 info_nosuch]" in c.expect(rb"\[242 infoselect\] ")
    c.send("q")
    assert c.closed()


def test_an_empty_login_name_opens_the_menu_only_when_no_info_id_is_set(host_factory):
    plain = host_factory(users=[("guest", 0, "")], system={"info_id": ""})
    plain.start()
    c = Caller(plain)
    c.expect(rb"login: ")
    c.send("")
    c.expect(rb"\[242 infoselect\] ")
    c.send("q")
    assert c.closed()
    plain.stop()

    named = host_factory(users=[("guest", 0, "")])  # the default site's info_id
    named.start()
    c = Caller(named)
    c.expect(rb"login: ")
    c.send("")
    assert b"infoselect" not in c.expect(rb"login: ")
    c.close()


def post_topic(caller, text):
    caller.send("topic -w")
    caller.expect(rb"\[39 topic_write\]")
    return caller.command(text)


def test_topic_from_the_terminal_is_inert_on_the_web(host_factory, tmp_path):
    host = host_factory(users=[("taro", 2, "taropw"), ("hana", 2, "hanapw")])
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    post_topic(taro, "<script>alert(1)</script> hello")
    listing = taro.command("topic")
    assert b"[175 topic_header 1|" in listing and b"<script>alert(1)</script> hello" in listing
    taro.close()

    hana = Caller(host)
    got = hana.login("hana", "hanapw")
    assert b"[116 havetopic" in got
    # Another user's topic cannot be deleted.
    assert b"[13 topic_notyours]" in hana.command("topic -d1")
    hana.close()

    base, s = web_session(host, "hana", "hanapw")
    url = base + "/bbs%s?cmd=read,r,1%s" % (TOPIC, s)
    page = curl(url)
    assert b"&lt;script&gt;alert(1)&lt;/script&gt; hello" in page
    assert b"<script>alert" not in page
    binary = shutil.which("chromium") or shutil.which("chromium-browser")
    if binary is None:
        pytest.skip("chromium is not installed")
    dom = subprocess.run([binary, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                          "--no-first-run", "--user-data-dir=%s" % (tmp_path / "profile"), "--dump-dom", url],
                         capture_output=True, timeout=60).stdout
    assert b"&lt;script&gt;alert(1)&lt;/script&gt; hello" in dom and b"<script>alert" not in dom


def test_long_profile_post_is_refused_and_the_neighbour_intact(host_factory):
    host = host_factory(users=[("taro", 2, "taropw"), ("hana", 2, "hanapw")])
    host.start()
    base, s = web_session(host, "hana", "hanapw")
    ok = curl(base + "/bbs%s?cmd=post,p%s" % (PROFILE, s), data=form(text="Hana <b>likes</b> tea"))
    assert b"[423 updatesuccess]" in ok
    base, t = web_session(host, "taro", "taropw")
    long = curl(base + "/bbs%s?cmd=post,p%s" % (PROFILE, t), data=form(text="x" * 4000))
    assert b"[317 longprofile 4001|1023|2978]" in long and b"[423 updatesuccess]" not in long
    with open(host.path("profile", "prof.dat"), "rb") as f:
        data = f.read()
    assert len(data) % 1024 == 0
    # Slots: root 0, taro 1, hana 2.
    assert data[2048:2048 + 22] == b"Hana <b>likes</b> tea\n"
    assert data[1024:2048] == b"\0" * 1024
    page = curl(base + "/bbs%s?cmd=read,r,3%s" % (PROFILE, t))
    assert b"Hana &lt;b&gt;likes&lt;/b&gt; tea" in page and b"<b>likes" not in page

    c = Caller(host)
    c.login("taro", "taropw")
    got = c.command("profileit hana")
    assert b"--- Profile of hana" in got and b"Hana <b>likes</b> tea" in got
    c.close()


SIGNUP_FORM = dict(id="jiro", handle="Jiro <i>", password1="jiropw", password2="jiropw", realname="Jiro",
                   country="JP", zip="100", state="", address1="Chiyoda", address2="", tel="03", gender="1",
                   email="jiro@example.jp", F_1="web")


def guest_session(host):
    return web_session(host, "guest", "")


def test_web_signup_is_filed_for_the_sysop(host_factory):
    host = host_factory(users=[("guest", 0, "")], system={"signupreg": "N"})
    host.start()
    base, s = guest_session(host)
    page = curl(base + "/bbs%s?cmd=write,w%s" % (SIGNUP, s))
    assert b'NAME="handle"' in page and b'NAME="F_1"' in page
    bad = curl(base + "/bbs%s?cmd=post,p%s" % (SIGNUP, s), data=form(**dict(SIGNUP_FORM, id="root")))
    assert b"[188 name_illegal]" in bad
    # A confirmation without an accepted post files nothing.
    assert b"[203 signup_registed]" not in curl(base + "/bbs%s?cmd=post,c%s" % (SIGNUP, s), data=b"x=1")
    post = curl(base + "/bbs%s?cmd=post,p%s" % (SIGNUP, s), data=form(**SIGNUP_FORM))
    assert b"[273 gethandle] Jiro &lt;i&gt;" in post and b"[270 getsex] [438 male]" in post and b"jiropw" not in post
    # A handle one character too long is cut whole, and the applicant told.
    long = curl(base + "/bbs%s?cmd=post,p%s" % (SIGNUP, s), data=form(**dict(SIGNUP_FORM, handle="ジロウ（管理補佐）")))
    cut = "ジロウ（管理補佐".encode("cp932")
    assert b"[448 handlecut " + cut + b"]" in long and b"[273 gethandle] " + cut + b"\r" in long
    post = curl(base + "/bbs%s?cmd=post,p%s" % (SIGNUP, s), data=form(**SIGNUP_FORM))
    done = curl(base + "/bbs%s?cmd=post,c%s" % (SIGNUP, s), data=b"x=1")
    assert b"[203 signup_registed]" in done
    # A second application in the same session is refused.
    again = curl(base + "/bbs%s?cmd=post,p%s" % (SIGNUP, s), data=form(**dict(SIGNUP_FORM, id="saburo")))
    assert b"[211 su_cant]" in again

    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    root.command("system")
    root.command("signup")
    listing = root.command("l")
    assert re.search(rb">\s*1 .*jiro\s+Jiro <i>", listing)
    root.close()


def test_signup_flood_from_one_address_is_limited(host_factory):
    host = host_factory(users=[("guest%d" % i, 0, "") for i in range(4)], system={"signupreg": "N"})
    host.start()
    results = []
    for i in range(4):
        base, s = web_session(host, "guest%d" % i, "")
        curl(base + "/bbs%s?cmd=post,p%s" % (SIGNUP, s), data=form(**dict(SIGNUP_FORM, id="user%d" % i)))
        results.append(curl(base + "/bbs%s?cmd=post,c%s" % (SIGNUP, s), data=b"x=1"))
    assert all(b"[203 signup_registed]" in r for r in results[:3])
    assert b"[211 su_cant]" in results[3] and b"[203 signup_registed]" not in results[3]
    c = Caller(host)
    c.login("root", ROOT_PASSWORD)
    c.command("system")
    c.command("signup")
    listing = c.command("l")
    assert b"user2" in listing and b"user3" not in listing
    c.close()


def test_journal_page_shows_the_logins(host_factory):
    host = host_factory(users=[("taro", 2, "taropw")])
    host.start()
    c = Caller(host)
    c.login("taro", "taropw")
    c.send("bye")
    c.closed()
    base, s = web_session(host, "root", ROOT_PASSWORD)
    errors = ErrorLog(host)
    page = curl(base + "/bbs%s?cmd=read,i,1%s" % (JOURNAL, s))
    assert re.search(rb"taro\s+\(", page)
    assert b"telnet" in page
    # A start outside the log shows its last page, as the terminal's list does.
    for start in ("-1", "99999"):
        page = curl(base + "/bbs%s?cmd=read,i,%s%s" % (JOURNAL, start, s))
        assert re.search(rb"taro\s+\(", page) and b"** End **" in page, (start, page[-400:])
    assert not errors.new_lines()


def test_sysop_registers_a_web_application_and_the_user_logs_in(host_factory):
    host = host_factory(users=[("guest", 0, "")], system={"signupreg": "N"})
    host.start()
    base, s = guest_session(host)
    curl(base + "/bbs%s?cmd=post,p%s" % (SIGNUP, s), data=form(**SIGNUP_FORM))
    assert b"[203 signup_registed]" in curl(base + "/bbs%s?cmd=post,c%s" % (SIGNUP, s), data=b"x=1")

    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    root.command("system")
    root.command("signup")
    root.send("r")
    got = root.expect(rb"\[28[23] suprompt(end)?\] ")
    assert b"name:Jiro" in got
    root.send("e")
    root.expect(rb"entry group:")
    root.send("")
    got = root.expect(rb"\[modify\(jiro\)\]")
    password = re.search(rb"Password:([2-9A-HJ-NP-TW-Y]{8})\r\n", got).group(1).decode()
    root.send("w")
    root.expect(rb"\[203 signup_registed\]")
    root.expect(rb"\[28[23] suprompt(end)?\] ")
    root.send("q")
    root.expect(PROMPT)
    assert re.search(rb"1\*.*jiro", root.command("l"))
    root.close()

    jiro = Caller(host)
    first_login(jiro, "jiro", password)
    jiro.close()


def test_signup_with_immediate_registration_on_the_web(host_factory):
    host = host_factory(users=[("guest", 0, "")], system={"signupreg": "Y"})
    host.start()
    base, s = guest_session(host)
    post = curl(base + "/bbs%s?cmd=post,p%s" % (SIGNUP, s), data=form(**SIGNUP_FORM))
    assert b"jiropw" not in post
    assert b"[203 signup_registed]" in curl(base + "/bbs%s?cmd=post,c%s" % (SIGNUP, s), data=b"x=1")
    jiro = Caller(host)
    first_login(jiro, "jiro", "jiropw")
    jiro.close()
    # The password is stored hashed, never in the clear.
    with open(host.path("user", "user.dat"), "rb") as f:
        assert b"jiropw" not in f.read()


def users_named(host, uid):
    with open(host.path("user", "user.dat"), "rb") as f:
        data = f.read()
    return [data[i:i + 2048] for i in range(0, len(data), 2048) if data[i + 2:i + 12].split(b"\0")[0] == uid]


def test_an_account_made_at_sign_up_always_has_its_entry(host_factory):
    host = host_factory(users=[("guest", 0, "")], system={"signupreg": "Y"})
    # The sign-up area cannot take an entry: no account may be made either.
    entries = host.path("signup", "s09_0000.idx")
    os.mkdir(entries)
    host.start()
    base, s = guest_session(host)
    curl(base + "/bbs%s?cmd=post,p%s" % (SIGNUP, s), data=form(**SIGNUP_FORM))
    assert b"[203 signup_registed]" not in curl(base + "/bbs%s?cmd=post,c%s" % (SIGNUP, s), data=b"x=1")
    assert users_named(host, b"jiro") == []

    # A stop after the account, before its entry named it: start-up finishes
    # the entry from the account, which names it.
    host.stop()
    os.rmdir(entries)
    host.start()
    base, s = guest_session(host)
    curl(base + "/bbs%s?cmd=post,p%s" % (SIGNUP, s), data=form(**SIGNUP_FORM))
    assert b"[203 signup_registed]" in curl(base + "/bbs%s?cmd=post,c%s" % (SIGNUP, s), data=b"x=1")
    host.stop()
    with open(entries, "r+b") as f:
        rec = bytearray(f.read(128))
        assert rec[21] == 0 and rec[100:105] == b"jiro\0"
        rec[21] = 1  # as the application left it
        rec[8:10] = b"\2\0"  # the guest
        rec[100:110] = b"\0" * 10
        f.seek(0)
        f.write(rec)
    host.start()
    with open(entries, "rb") as f:
        rec = f.read(128)
    serial = users_named(host, b"jiro")[0][0:2]
    assert rec[21] == 0 and rec[8:10] == serial and rec[100:105] == b"jiro\0"
    with open(host.path("errors", "errors.txt"), "rb") as f:
        assert b"sign-up entry 1 completed with the account jiro" in f.read()


def test_a_sign_up_stopped_before_its_account_loses_nothing_and_is_replaced(host_factory):
    """A stop after the application was filed and the serial noted, before
    the account was written: the start reports no lost user, and the same
    ID signing up again replaces the waiting application."""
    host = host_factory(users=[("guest", 0, "")], system={"signupreg": "N"})
    host.start()
    base, s = guest_session(host)
    curl(base + "/bbs%s?cmd=post,p%s" % (SIGNUP, s), data=form(**SIGNUP_FORM))
    assert b"[203 signup_registed]" in curl(base + "/bbs%s?cmd=post,c%s" % (SIGNUP, s), data=b"x=1")
    host.stop()
    # As the stop leaves it: the application waits without an account, and
    # the serial the account was to get is noted.
    with open(host.path("user", "serials.txt"), "ab") as f:
        f.write(b"3 jiro pending\n")
    set_keywords(host.path("bbsdata", "system.def"), {"signupreg": "Y"})
    host.start()
    errors = host.path("errors", "errors.txt")
    if os.path.exists(errors):
        with open(errors, "rb") as f:
            assert b"user 3" not in f.read()

    base, s = guest_session(host)
    curl(base + "/bbs%s?cmd=post,p%s" % (SIGNUP, s), data=form(**SIGNUP_FORM))
    assert b"[203 signup_registed]" in curl(base + "/bbs%s?cmd=post,c%s" % (SIGNUP, s), data=b"x=1")
    assert users_named(host, b"jiro")[0][0:2] == b"\4\0"  # 3 is not given again
    with open(host.path("signup", "s09_0000.idx"), "rb") as f:
        first, second = f.read(128), f.read(128)
    assert first[20] == 1 and first[21] == 1      # withdrawn, never had an account
    assert second[20] != 1 and second[21] == 0    # the account's application
    assert second[100:105] == b"jiro\0"
    jiro = Caller(host)
    first_login(jiro, "jiro", "jiropw")
    jiro.close()


def test_a_user_file_cut_short_hands_nothing_of_a_lost_user_on(host_factory):
    host = host_factory(users=[("guest", 0, ""), ("taro", 2, "taropw")], system={"signupreg": "Y"})
    # Serials 4 and 5 were given; their records are gone from user.dat (the
    # last whole record is 3), their mailbox and profile are not.
    box = host.path("mbox", "mail0005.idx")
    with open(box, "wb") as f:
        f.write(b"private mail of user 5")
    with open(host.path("profile", "prof.dat"), "wb") as f:
        f.write(b"\0" * 1024 * 3 + b"lost profile".ljust(1024, b"\0"))
    host.start()
    assert not os.path.exists(box)
    with open(host.path("mbox", "lost-mail0005.idx"), "rb") as f:
        assert f.read() == b"private mail of user 5"
    with open(host.path("profile", "prof.dat"), "rb") as f:
        assert b"lost profile" not in f.read()
    with open(host.path("profile", "lost-prof0003.txt"), "rb") as f:
        assert f.read() == b"lost profile"
    with open(host.path("errors", "errors.txt"), "rb") as f:
        assert b"the record of user 5 is lost" in f.read()
    # The next sign-up gets a serial nothing carries, and no one's profile.
    base, s = guest_session(host)
    curl(base + "/bbs%s?cmd=post,p%s" % (SIGNUP, s), data=form(**SIGNUP_FORM))
    assert b"[203 signup_registed]" in curl(base + "/bbs%s?cmd=post,c%s" % (SIGNUP, s), data=b"x=1")
    assert users_named(host, b"jiro")[0][0:2] == b"\6\0"
    jiro = Caller(host)
    first_login(jiro, "jiro", "jiropw")
    assert b"lost profile" not in jiro.command("profileit jiro")
    jiro.close()


def test_damaged_profile_and_topic_files_lose_nothing(host_factory):
    host = host_factory(users=[("taro", 2, "taropw")])
    # A torn prof.dat: root's block is full to its last byte, taro's is cut.
    with open(host.path("profile", "prof.dat"), "wb") as f:
        f.write(b"R" * 1024 + b"taro text\n")
    host.start()
    with open(host.path("profile", "prof.dat"), "rb") as f:
        data = f.read()
    assert len(data) % 1024 == 0 and data[:1024] == b"R" * 1024 and data[1024:1034] == b"taro text\n"
    c = Caller(host)
    c.login("taro", "taropw")
    assert b"taro text" in c.command("profileit taro")
    got = c.command("profileit root")
    assert b"R" * 1023 in got and b"R" * 1024 not in got
    post_topic(c, "first")
    # The topic file cut short: reading it reports the damage, the host goes on.
    idx = [n for n in os.listdir(host.path("topic")) if n.endswith(".idx")][0]
    with open(host.path("topic", idx), "r+b") as f:
        f.truncate(200)
    got = c.command("topic 1")
    assert b"first" not in got
    assert re.search(PROMPT, c.command("who"))
    c.close()


def test_registering_an_account_into_a_group_with_automatic_ids(host_factory):
    from test_users import add_group
    host = host_factory(users=[("guest", 0, "")], system={"signupreg": "Y"})
    host.start()
    base, s = guest_session(host)
    curl(base + "/bbs%s?cmd=post,p%s" % (SIGNUP, s), data=form(**SIGNUP_FORM))
    assert b"[203 signup_registed]" in curl(base + "/bbs%s?cmd=post,c%s" % (SIGNUP, s), data=b"x=1")
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    add_group(root, "staff", "stf")  # ends at the root
    root.command("system")
    root.command("signup")
    root.send("r")
    root.expect(rb"\[28[23] suprompt(end)?\] ")
    root.send("e")
    root.expect(rb"entry group:")
    root.send("staff")
    root.expect(rb"\[203 signup_registed\]")
    root.expect(rb"\[28[23] suprompt(end)?\] ")
    root.send("q")
    root.expect(PROMPT)
    assert re.search(rb"1\*.*stf0000", root.command("l"))
    root.close()
    with open(host.path("user", "user.dat"), "rb") as f:
        data = f.read()
    jiro = [data[i:i + 2048] for i in range(0, len(data), 2048) if data[i + 2:i + 7] == b"jiro\0"]
    assert jiro and jiro[0][12:20] == b"stf0000\0"


def apply_at_the_terminal(host, uid, name):
    """A guest files an application with the terminal form."""
    c = Caller(host)
    c.login("guest", "")
    c.command("cd %s" % SIGNUP)
    c.send("w")
    for prompt, answer in ((rb"ID  :", uid), (rb"Handle:", uid.capitalize()), (rb"\[264 getzip\] ", "100"),
                           (rb"\[267 getstate\] ", "Tokyo"), (rb"\[265 getaddress1\] ", "Chiyoda"),
                           (rb"\[266 getaddress2\] ", ""), (rb"\[263 getname\] ", name),
                           (rb"\[269 gettel\] ", "03"), (rb"\[270 getsex\] ", "m"),
                           (rb"\[271 getemail\] ", uid + "@example.jp"), (rb":", "terminal"),
                           (rb"\[305 Y/N\] ", "y")):
        c.expect(prompt)
        c.send(answer)
    assert b"[203 signup_registed]" in c.expect(PROMPT)
    c.send("w")  # one application per session
    assert b"[211 su_cant]" in c.expect(PROMPT)
    c.send("bye")  # the next guest logs in once this one is gone
    assert c.closed()


def test_terminal_signup_registered_by_the_sysop_who_searches_and_saves_entries(host_factory):
    host = host_factory(users=[("guest", 0, "")], system={"signupreg": "N"})
    host.start()
    for uid, name in (("saburo", "Saburo Sato"), ("jiro", "Jiro Yamada"), ("shiro", "Shiro Kato")):
        apply_at_the_terminal(host, uid, name)

    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    root.command("system")
    root.command("signup")
    listing = root.command("l")
    assert all(uid in listing for uid in (b"saburo", b"jiro", b"shiro"))
    root.send("r 2")
    got = root.expect(rb"\[282 suprompt\] ")
    assert b"name:Jiro Yamada" in got and b"email:jiro@example.jp" in got
    root.send("e")
    root.expect(rb"entry group:")
    root.send("")
    got = root.expect(rb"\[modify\(jiro\)\]")
    password = re.search(rb"Password:([2-9A-HJ-NP-TW-Y]{8})\r\n", got).group(1).decode()
    root.send("r")  # the new record names its application
    assert b"name:Jiro Yamada" in root.expect(rb"\[modify\(jiro\)\]")
    root.send("w")
    root.expect(rb"\[203 signup_registed\]")
    root.expect(rb"\[282 suprompt\] ")

    # A search by applicant: the guests' entries, passing over jiro's.
    root.send("1")
    assert b"name:Saburo Sato" in root.expect(rb"\[282 suprompt\] ")
    root.send("f")
    root.expect(rb"Title :")
    root.send("")
    root.expect(rb"Author:")
    root.send("guest")
    root.expect(rb"\[282 suprompt\] ")
    root.send("")
    got = root.expect(rb"\[283 supromptend\] ")
    assert b"name:Shiro Kato" in got and b"Jiro" not in got
    # Saved to a file: header and text, counted.
    root.send("s entry.txt")
    got = root.expect(rb"\[283 supromptend\] ")
    assert re.search(rb"\[232 saved \d+\]", got)
    with open(host.path("entry.txt"), "rb") as f:
        saved = f.read()
    assert b"[204 su_header" in saved and b"name:Shiro Kato" in saved
    root.send("q")
    root.expect(PROMPT)
    assert re.search(rb"2\*.*jiro", root.command("l"))
    root.close()

    jiro = Caller(host)
    first_login(jiro, "jiro", password)
    jiro.close()
