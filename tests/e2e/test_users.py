"""Users and groups against the real host: a group with an automatic-ID
header and a user made in it who logs in; a group's read right on a board,
and a deleted group's number that opens nothing when it is reused; handle
and password changes at the terminal and on the web (stored at once); a
handle with markup that stays text in Chromium; the finder's CSV export;
the data sheet shown from the finder and from the modify menu."""

import csv
import os
import re
import shutil
import struct
import subprocess
import time
import urllib.parse

import pytest

from kavohost import ROOT_PASSWORD, Caller, PROMPT, user_record

GROUP = struct.Struct("<hh10s6shh1000hh22s")
USER_AREA = "/system/user"


def group_record(host, n):
    with open(host.path("group", "group.dat"), "rb") as f:
        data = f.read()
    g = GROUP.unpack_from(data, (n - 1) * 2048)
    members = [m for m in g[6:1006] if m]
    return {"deleted": g[1], "name": g[2].split(b"\0")[0], "header": g[3].split(b"\0")[0],
            "next": g[4], "members": members}


def board_groups(host):
    """readonly, read/write group of the board "general" (record 0)."""
    with open(host.path("bbsdata", "board.dat"), "rb") as f:
        data = f.read(256)
    return struct.unpack_from("<hh", data, 168)


def set_board_rights(host, level_flag, readonly_group):
    path = host.path("bbsdata", "board.dat")
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        struct.pack_into("<h", data, 56 + 2 * 2, level_flag)  # level 2
        struct.pack_into("<h", data, 168, readonly_group)
        f.seek(0)
        f.write(data)


def write_users(host, users):
    """user.dat with root and (id, level, password, handle) users, serials from 2."""
    records = [user_record(1, "root", 9, ROOT_PASSWORD)]
    for i, (uid, level, password, handle) in enumerate(users):
        records.append(user_record(i + 2, uid, level, password, handle=handle))
    with open(host.path("user", "user.dat"), "wb") as f:
        f.write(b"".join(records))


def enter(caller, *path):
    for name in path:
        got = caller.command(name)
    return got


def add_group(root, name, header, members=(), counter=None):
    """The group dialog of a new group: name, header, members, the counter
    of automatic IDs, write."""
    enter(root, "system", "group")
    root.send("add")
    root.expect(rb"Name:")
    root.send(name)
    root.expect(rb"Header \('-' for none\):")
    root.send(header)
    root.expect(rb"\[modify\(%s\)\]" % name.encode())
    for m in members:
        root.send("a")
        root.expect(rb"\[53 user_request\]")
        root.send(m)
        root.expect(rb"\[modify\(%s\)\]" % name.encode())
    if counter is not None:
        root.send("x")
        root.expect(rb"      :")
        root.send(str(counter))
        root.expect(rb"\[modify\(%s\)\]" % name.encode())
    root.send("w")
    root.expect(PROMPT)
    root.command("q")
    root.command("q")


def first_login(caller, uid, password):
    """A first login: the terminal questions take their defaults or yes."""
    caller.expect(rb"login: ")
    caller.send(uid)
    caller.expect(rb"Password: ")
    caller.send(password)
    while True:
        got = caller.expect(rb"\): |\[305 Y/N\] ?|" + PROMPT)
        if re.search(PROMPT, got):
            return got
        caller.send("" if got.endswith(b"): ") else "y")


def can_read_board(caller):
    caller.command("board")
    got = caller.command("general")
    if b"[44 denied]" in got:
        caller.command("q")
        return False
    got = caller.command("r 1")
    caller.command("q")
    caller.command("q")
    return b"[44 denied]" not in got


def test_group_with_automatic_ids_makes_a_user_who_logs_in(host_factory):
    host = host_factory(users=[])
    host.start()
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    # The counter at its limit: the next ID takes its last four digits and
    # the counter starts again at 0, never below.
    add_group(root, "staff", "stf", counter=32767)
    g = group_record(host, 3)
    assert (g["name"], g["header"], g["next"]) == (b"staff", b"stf", 32767)

    enter(root, "system", "user")
    root.send("add staff")
    got = root.expect(rb"Handle:")
    assert b"ID:stf2767\r\n" in got
    password = re.search(rb"Password:([2-9A-HJ-NP-TW-Y]{8})\r\n", got).group(1).decode()
    root.send("Newbie")
    root.expect(rb"\[modify\(stf2767\)\]")
    # An ID with a character IDs may not hold is refused.
    root.send("i")
    root.expect(rb"ID :")
    root.send("\x15bad_id")
    root.expect(rb"\[188 name_illegal\]")
    root.expect(rb"\[modify\(stf2767\)\]")
    root.send("w")
    root.expect(PROMPT)
    g = group_record(host, 3)
    assert g["members"] == [2] and g["next"] == 0

    newbie = Caller(host)
    first_login(newbie, "stf2767", password)
    enter(newbie, "system", "group")
    assert b"staff" in newbie.command("r")
    # The list shows the new user under the ID it was given.
    assert re.search(rb"stf2767\s+\(Newbie\)", root.command("list"))
    root.close()
    newbie.close()


def test_sysop_add_into_a_group_without_automatic_ids_is_refused(host_factory):
    host = host_factory(users=[])
    host.start()
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    members = group_record(host, 1)["members"]
    with open(host.path("user", "user.dat"), "rb") as f:
        users = f.read()
    enter(root, "system", "user")
    # "member" has no automatic IDs: the record would get none.
    root.send("add member")
    assert b"[186 user_cantadd]" in root.expect(PROMPT)
    assert group_record(host, 1)["members"] == members
    with open(host.path("user", "user.dat"), "rb") as f:
        assert f.read() == users
    root.close()


def test_group_read_right_and_a_deleted_number_reused(host_factory):
    host = host_factory(users=[("taro", 2, "taropw"), ("hana", 2, "hanapw")], net={"net_tasks": "8"})
    # Level 2 may only list the board; group 3 may read it.
    set_board_rights(host, 1, 3)
    host.start()
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    add_group(root, "club", "-", members=["taro"])
    assert group_record(host, 3)["members"] == [2]

    taro = Caller(host)
    taro.login("taro", "taropw")
    hana = Caller(host)
    hana.login("hana", "hanapw")
    assert can_read_board(taro)
    assert not can_read_board(hana)
    taro.close()
    hana.close()

    enter(root, "system", "group")
    root.send("del club")
    root.expect(rb"club 1 members\r\n")
    root.expect(rb"\[303 askdelete\]")
    root.send("y")
    root.expect(PROMPT)
    root.command("q")
    root.command("q")
    # The board no longer names the number, so the next group of that
    # number inherits nothing.
    assert board_groups(host)[0] == 0
    add_group(root, "other", "-", members=["hana"])
    assert group_record(host, 3)["name"] == b"other"
    taro = Caller(host)
    taro.login("taro", "taropw")
    hana = Caller(host)
    hana.login("hana", "hanapw")
    assert not can_read_board(hana)
    assert not can_read_board(taro)
    for c in (root, taro, hana):
        c.close()


def test_handle_and_password_at_the_terminal(host_factory):
    host = host_factory(users=[("taro", 2, "taropw")])
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    taro.send("handle")
    taro.expect(rb"Handle:")
    taro.send("\x15Taro Two")  # ^U clears the old handle offered
    taro.expect(PROMPT)

    taro.send("passwd")
    taro.expect(rb"\[153 user_typeold\]")
    taro.send("wrong")
    taro.expect(rb"\[152 incorrect\]")
    taro.expect(PROMPT)
    taro.send("passwd")
    taro.expect(rb"\[153 user_typeold\]")
    taro.send("taropw")
    taro.expect(rb"\[154 user_typenew\]")
    taro.send("ab")
    taro.expect(rb"\[183 pwlong\]")
    taro.expect(rb"\[154 user_typenew\]")
    taro.send("newpass")
    taro.expect(rb"\[156 user_typenew2\]")
    taro.send("newpass")
    taro.expect(rb"\[157 user_pwend\]")
    taro.expect(PROMPT)

    # Another line sees both at once, while the first session goes on.
    again = Caller(host)
    got = again.login("taro", "newpass")
    assert b"[421 defaultprompt]" in got
    enter(again, "system", "user")
    assert re.search(rb"taro\s+\(Taro Two\)", again.command("list"))
    taro.close()
    again.close()


def curl(*args, data=None):
    cmd = ["curl", "-s", "-i", "-m", "15"]
    if data is not None:
        cmd += ["--data-binary", "@-", "-H", "Content-Type: application/x-www-form-urlencoded"]
    return subprocess.run(cmd + list(args), input=data, capture_output=True, timeout=30).stdout


def form(**fields):
    return "&".join("%s=%s" % (k, urllib.parse.quote_from_bytes(v.encode("cp932"))) for k, v in fields.items()).encode()


def web_session(host, uid, password):
    base = "http://127.0.0.1:%d" % host.web_port
    head = curl("-u", "%s:%s" % (uid, password), base + "/bbs/")
    m = re.search(rb"cmd=login(&session=\d+&r=[A-Za-z0-9+/]{5})\r\n", head)
    assert m, head
    s = m.group(1).decode()
    assert curl(base + "/bbs?cmd=login" + s).startswith(b"HTTP/1.0 200")
    return base, s


SETTINGS = dict(handle="Web Taro", country="JP", zip="100-0001", state="", address1="Chiyoda 1", address2="",
                tel="03-0000", gender="1", email="taro@example.jp", width="80", lines="24", showstatus="1",
                forward="", url="example.jp/~taro", birth_year="1990", birth_month="2", birth_day="28")


def test_settings_and_password_on_the_web_are_stored_at_once(host_factory):
    host = host_factory(users=[("taro", 2, "taropw")])
    host.start()
    base, s = web_session(host, "taro", "taropw")
    page = curl(base + "/bbs%s?cmd=write,w%s" % (USER_AREA, s))
    assert b'NAME="handle"' in page and b'VALUE="TARO"' in page

    bad = dict(SETTINGS, width="300", birth_month="2", birth_day="30", url="evil\r\nSet-Cookie: x")
    answer = curl(base + "/bbs%s?cmd=post,p,2%s" % (USER_AREA, s), data=form(**bad))
    assert b"[431 illegalwidth]" in answer and b"[435 illegalbirthday]" in answer
    assert b"[423 updatesuccess]" not in answer
    answer = curl(base + "/bbs%s?cmd=post,p,2%s" % (USER_AREA, s), data=form(**SETTINGS))
    assert b"[423 updatesuccess]" in answer

    answer = curl(base + "/bbs%s?cmd=post,p,2%s" % (USER_AREA, s),
                  data=form(oldpassword="taropw", newpassword1="webpw9", newpassword2="webpw9"))
    assert b"[423 updatesuccess]" in answer
    # The session is still open; a telnet login takes the new password and
    # the new handle already.
    taro = Caller(host)
    taro.login("taro", "webpw9")
    enter(taro, "system", "user")
    assert re.search(rb"taro\s+\(Web Taro\)", taro.command("list"))
    taro.close()
    # The home page redirect takes the stored URL, and nothing else.
    head = curl(base + "/~taro")
    assert b"Location: http://example.jp/~taro\r\n" in head


LONG_HANDLE = "タロウ（管理補佐）"  # 18 columns: one character more than a handle holds


def test_a_handle_too_long_for_the_field_is_cut_at_a_character_and_said(host_factory):
    host = host_factory(users=[("taro", 2, "taropw")])
    host.start()
    base, s = web_session(host, "taro", "taropw")
    answer = curl(base + "/bbs%s?cmd=post,p,2%s" % (USER_AREA, s), data=form(**dict(SETTINGS, handle=LONG_HANDLE)))
    cut = "タロウ（管理補佐".encode("cp932")
    assert b"[448 handlecut " + cut + b"]" in answer and b"[423 updatesuccess]" in answer
    # A handle that fits is stored without a word.
    answer = curl(base + "/bbs%s?cmd=post,p,2%s" % (USER_AREA, s), data=form(**SETTINGS))
    assert b"handlecut" not in answer and b"[423 updatesuccess]" in answer


def chromium_binary():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def test_a_handle_with_markup_stays_text_in_chromium(host_factory, tmp_path):
    binary = chromium_binary()
    if binary is None:
        pytest.skip("chromium is not installed")
    host = host_factory()
    write_users(host, [("taro", 2, "taropw", "<b>Bold</b>"), ("hana", 2, "hanapw", "<img src=x>")])
    host.start()
    base, s = web_session(host, "hana", "hanapw")
    url = base + "/bbs%s?cmd=read,i,1%s" % (USER_AREA, s)
    dom = subprocess.run([binary, "--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                          "--no-first-run", "--user-data-dir=%s" % (tmp_path / "profile"), "--dump-dom", url],
                         capture_output=True, timeout=60).stdout
    assert b"taro" in dom and b"hana" in dom
    assert b"&lt;b&gt;Bold&lt;/b&gt;" in dom and b"<b>" not in dom
    assert b"&lt;img src=x&gt;" in dom and b"<img" not in dom


def test_finder_exports_csv_with_every_field_intact(host_factory, tmp_path):
    host = host_factory()
    handles = ['say "hi", ok', "=1+2", "-minus", "@at"]
    write_users(host, [("u%d" % i, 2, "pw%d00" % i, h) for i, h in enumerate(handles)])
    host.start()
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    enter(root, "system", "user")
    root.send("search find")
    root.expect(rb"5 users\r\nFIND>>")
    root.send("i u")
    root.expect(rb"4 users\r\nFIND>>")
    out = str(tmp_path / "users.csv")
    root.send("w " + out)
    root.expect(rb"4 users\r\nFIND>>")
    root.send("w " + out)
    root.expect(rb"\[425 askoverwrite")
    root.send("y")
    root.expect(rb"4 users\r\nFIND>>")
    # Levels stay within 0..9; the sysop's own record is never deleted.
    root.send("c 12")
    root.expect(rb"\[111 illegal\]")
    root.send("a")
    root.expect(rb"5 users\r\nFIND>>")
    root.send("i root")
    root.expect(rb"1 users\r\nFIND>>")
    root.send("d")
    root.expect(rb"\[303 askdelete\]")
    root.send("y")
    root.expect(rb"\[9 cantdel\]")
    root.expect(rb"1 users\r\nFIND>>")
    root.send("q")
    root.expect(PROMPT)
    with open(out, newline="", encoding="cp932") as f:
        rows = list(csv.reader(f))
    assert [r[:2] for r in rows] == [["u0", handles[0]], ["u1", "'=1+2"], ["u2", "'-minus"], ["u3", "'@at"]]
    assert all(len(r) == 7 for r in rows)
    root.close()


def test_data_sheet_from_the_finder_and_the_modify_menu(host_factory):
    host = host_factory()
    write_users(host, [("taro", 2, "taropw", "Taro")])
    host.start()
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    enter(root, "system", "user")
    root.send("search find")
    root.expect(rb"2 users\r\nFIND>>")
    root.send("r taro")
    root.expect(rb"\[165 user_list taro\|Taro\|")
    root.expect(rb"2 users\r\nFIND>>")
    root.send("q")
    root.expect(PROMPT)
    root.close()

    taro = Caller(host)
    taro.login("taro", "taropw")
    enter(taro, "system", "user")
    taro.send("write")
    taro.expect(rb"\[modify\]")
    taro.send("l")
    taro.expect(rb"\[165 user_list taro\|Taro\|")
    taro.expect(rb"\[modify\]")
    taro.send("q")
    taro.expect(PROMPT)
    taro.close()
