"""The sysop's dialogs hold no lock while the sysop types: a sysop left at
the prompt of the area modify dialog, of a new board's dialog or of the user
editor holds up no other caller's login or article, and the write at the end
keeps what the others stored meanwhile or, where another sysop changed the
same record, is refused and stores nothing."""

import struct

from kavohost import ROOT_PASSWORD, Caller, PROMPT
from test_board import board_range, enter_board, write_article

USERS = [("taro", 2, "taropw"), ("jiro", 9, "jiropw")]  # serials 2 and 3
MODIFY = rb"\[modify\(general\)\]"


def board_title(host, index=0):
    with open(host.path("bbsdata", "board.dat"), "rb") as f:
        data = f.read()
    return data[index * 256 + 24:index * 256 + 56].split(b"\0")[0]


def open_modify(caller):
    """The modify dialog of the board general, from the board category."""
    caller.command("board")
    caller.send("w general")
    caller.expect(MODIFY)


def retitle(caller, title):
    caller.send("t")
    caller.expect(rb"Title           : ")
    caller.send("\x15" + title)  # ^U clears the title offered
    caller.expect(MODIFY)


def taro_posts(host, title):
    """taro logs in and stores an article in general; both complete."""
    taro = Caller(host)
    taro.login("taro", "taropw")
    enter_board(taro)
    taro.expect(PROMPT)
    got = write_article(taro, title, ["body"])
    assert b"[36 bd_writing]" in got
    taro.close()


def test_a_sysop_at_the_modify_prompt_holds_up_no_other_caller(host_factory):
    host = host_factory(users=USERS)
    host.start()
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    open_modify(root)
    retitle(root, "Renamed")

    # While the sysop sits at the prompt, another caller logs in and stores
    # an article.
    taro_posts(host, "while the sysop types")
    assert board_range(host) == (1, 1, 2)

    # The sysop's write keeps the article the board holds now.
    root.send("w")
    root.expect(PROMPT)
    assert board_title(host) == b"Renamed"
    assert board_range(host) == (1, 1, 2)
    root.close()


def test_a_write_over_another_sysops_change_is_refused(host_factory):
    host = host_factory(users=USERS)
    host.start()
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    open_modify(root)
    retitle(root, "Mine")

    jiro = Caller(host)
    jiro.login("jiro", "jiropw")
    open_modify(jiro)
    retitle(jiro, "Theirs")
    jiro.send("w")
    jiro.expect(PROMPT)

    root.send("w")
    got = root.expect(PROMPT)
    assert b"[447 changedmeanwhile]" in got
    assert board_title(host) == b"Theirs"

    # Started again, the dialog begins from the record as it is now.
    root.send("w general")
    root.expect(MODIFY)
    root.send("l")
    assert b"Title           : Theirs" in root.expect(MODIFY)
    retitle(root, "Mine")
    root.send("w")
    got = root.expect(PROMPT)
    assert b"[447 changedmeanwhile]" not in got
    assert board_title(host) == b"Mine"
    root.close()
    jiro.close()


def test_a_new_board_is_stored_while_others_write(host_factory):
    host = host_factory(users=USERS)
    host.start()
    general = board_title(host, 0)
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    root.command("board")
    root.send("add")
    root.expect(rb"Adding board")
    root.send("y")
    root.expect(rb"MNOTES")
    root.send("n")
    for prompt, answer in [(rb"Name            : ", "news"), (rb"Title           : ", "News"),
                           (rb"Directory       : ", "board/news"), (rb"Make directory", "y")]:
        root.expect(prompt)
        root.send(answer)
    for level in range(9):
        root.expect(rb"Guest : |Level\d: ")
        root.send("2")
    root.expect(rb"\[modify\(news\)\]")

    taro_posts(host, "during the creation")

    root.send("w")
    root.expect(PROMPT)
    assert board_title(host, 0) == general
    assert board_range(host) == (1, 1, 2)
    assert b"News" in [board_title(host, i) for i in range(1, 4)]
    root.close()


def user_fields(host, serial):
    """level and handle of a user in user.dat."""
    with open(host.path("user", "user.dat"), "rb") as f:
        data = f.read()
    rec = data[(serial - 1) * 2048:serial * 2048]
    return struct.unpack_from("<h", rec, 554)[0], rec[32:50].split(b"\0")[0]


def test_the_user_editor_keeps_what_the_user_changed_meanwhile(host_factory):
    host = host_factory(users=USERS)
    host.start()
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    root.command("system")
    root.command("user")
    root.send("w taro")
    root.expect(rb"\[modify\(taro\)\]")
    root.send("v")
    root.expect(rb"leVel: 2")
    root.send("4")
    root.expect(rb"\[modify\(taro\)\]")

    # taro, logged in meanwhile, changes his handle.
    taro = Caller(host)
    taro.login("taro", "taropw")
    taro.send("handle")
    taro.expect(rb"Handle:")
    taro.send("\x15Taro Two")
    taro.expect(PROMPT)

    root.send("w")
    root.expect(PROMPT)
    assert user_fields(host, 2) == (4, b"Taro Two")
    root.close()
    taro.close()
