"""Boards over telnet: an article written with the line editor is read back
from another session, a long article pages at "-- more --", ^C stops a
listing, delete and undelete change the index file's bytes, and a board the
sysop creates is listed to other callers."""

import os
import re
import struct
import time


from kavohost import ROOT_PASSWORD, Caller, PROMPT, edit_text

REC = struct.Struct("<iihhiibbBBIIi64s10s18s")  # one 128-byte INDEX record
HEADER = 13200  # 100 records and the time table before the texts
USERS = [("taro", 2, "taropw"), ("hana", 2, "hanapw")]  # serials 2 and 3


def board_dir(host):
    return host.path("board", "general")


def index_path(host):
    return os.path.join(board_dir(host), "b01_0000.idx")


def record(data, slot):
    f = REC.unpack_from(data, slot * 128)
    return {"number": f[0], "text_offset": f[1], "author": f[2], "text_length": f[4], "deleted": f[6],
            "time": f[10], "time2": f[11], "origin": f[12], "title": f[13].split(b"\0")[0],
            "id": f[14].split(b"\0")[0]}


def board_range(host):
    with open(host.path("bbsdata", "board.dat"), "rb") as f:
        data = f.read(256)
    start, end, nxt = struct.unpack_from("<iii", data, 82)
    return start, end, nxt


def enter_board(caller):
    caller.command("board")
    caller.send("general")


def write_article(caller, title, lines):
    caller.send("write")
    got = caller.expect(rb"\[301 title\] |" + PROMPT)
    assert b"[43 typeoff]" not in got
    caller.send(title)
    edit_text(caller, lines)
    return caller.expect(PROMPT)


def make_articles(host, count, seconds_apart=1):
    """An index file holding articles 1..count by taro and the board record
    that names them."""
    now = int(time.time()) - 3600
    recs, texts, times = bytearray(), bytearray(), []
    for i in range(100):
        n = i + 1
        if n <= count:
            body = b"\nbody %d\n" % n
            t = now + n * seconds_apart
            recs += REC.pack(n, HEADER + len(texts), 2, 0, len(body), 0, 0, 0, 0, 0, t, t, 0,
                             b"title %d" % n, b"taro", b"TARO")
            texts += body
            times.append(t)
        else:
            recs += REC.pack(n, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, b"", b"", b"")
            times.append(0)
    with open(index_path(host), "wb") as f:
        f.write(bytes(recs) + struct.pack("<100I", *times) + bytes(texts))
    path = host.path("bbsdata", "board.dat")
    with open(path, "r+b") as f:
        f.seek(82)
        f.write(struct.pack("<iiiI", 1, count, count + 1, now + count * seconds_apart))


def test_article_written_is_read_from_another_session(host_factory):
    host = host_factory(users=USERS)
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    enter_board(taro)
    taro.expect(PROMPT)
    write_article(taro, "hello", ["line one", b"\x8a\xbf\x8e\x9a line"])

    text = b"\nline one\n\x8a\xbf\x8e\x9a line\n"
    with open(index_path(host), "rb") as f:
        data = f.read()
    assert len(data) == HEADER + len(text)
    assert data[HEADER:] == text
    r = record(data, 0)
    assert (r["number"], r["text_offset"], r["text_length"], r["author"], r["deleted"], r["origin"]) == \
        (1, HEADER, len(text), 2, 0, 0)
    assert (r["title"], r["id"]) == (b"hello", b"taro")
    assert r["time"] == r["time2"] == struct.unpack_from("<I", data, 12800)[0]
    assert record(data, 1)["deleted"] == 1
    assert board_range(host) == (1, 1, 2)

    # Another caller enters the board and reads the new article at once.
    hana = Caller(host)
    hana.login("hana", "hanapw")
    enter_board(hana)
    got = hana.expect(rb"\[279 bdpromptend\] ")
    assert b"[169 bd_header " in got and b"|general|1|1|hello|" in got
    assert b"line one\r\n" in got and b"\x8a\xbf\x8e\x9a line" in got
    hana.send("q")
    hana.expect(PROMPT)
    taro.close()
    hana.close()


def test_long_article_pages_at_more(host_factory):
    host = host_factory(users=USERS)
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    enter_board(taro)
    taro.expect(PROMPT)
    write_article(taro, "long", ["row %02d" % i for i in range(1, 41)])

    hana = Caller(host)
    hana.login("hana", "hanapw")
    enter_board(hana)
    got = hana.expect(rb"-- more --")
    assert b"row 01" in got and b"row 40" not in got
    hana.sock.sendall(b" ")
    got = hana.expect(rb"\[279 bdpromptend\] ")
    assert b"row 40" in got
    hana.send("q")
    hana.expect(PROMPT)


def test_ctrl_c_stops_a_listing(host_factory):
    host = host_factory(users=USERS)
    make_articles(host, 60)
    host.start()
    hana = Caller(host)
    hana.login("hana", "hanapw")
    enter_board(hana)
    got = hana.expect(rb"\[278 bdprompt\] |" + PROMPT)
    assert b"bdprompt" in got
    assert b"|general|1|60|title 1|" in got
    hana.send("l")
    got = hana.expect(rb"-- more --")
    assert b"title 2\r\n" in got
    hana.sock.sendall(b"\x03")
    got = hana.expect(rb"\[27[89] bdprompt[^\]]*\] ")
    assert b"title 60" not in got
    hana.send("q")
    hana.expect(PROMPT)
    # The host goes on serving the caller.
    assert b"[43 typeoff]" not in hana.command("ls")


def test_delete_and_undelete(host_factory):
    host = host_factory(users=USERS)
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    enter_board(taro)
    taro.expect(PROMPT)
    write_article(taro, "to go", ["bye"])

    # Another caller may not delete it.
    hana = Caller(host)
    hana.login("hana", "hanapw")
    enter_board(hana)
    hana.expect(rb"\[279 bdpromptend\] ")
    hana.send("d")
    hana.expect(rb"\[11 bd_notyours\]")
    hana.send("q")
    hana.expect(PROMPT)

    # The author deletes it from the reader.
    taro.send("r")
    taro.expect(rb"\[279 bdpromptend\] ")
    taro.send("d")
    taro.expect(rb"\[303 askdelete\]")
    taro.send("y")
    taro.expect(rb"\[6 delete\]")
    taro.expect(PROMPT)
    with open(index_path(host), "rb") as f:
        data = f.read()
    assert record(data, 0)["deleted"] == 1
    assert data[HEADER:] == b"\nbye\n"
    assert board_range(host) == (2, 0, 2)

    # The sysop sees the deleted article and undeletes it.
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    enter_board(root)
    got = root.expect(rb"\[279 bdpromptend\] ")
    assert b"|general|1|0|to go|" in got
    root.send("u")
    root.expect(rb"\[14 repair\]")
    root.send("q")
    root.expect(PROMPT)
    with open(index_path(host), "rb") as f:
        data = f.read()
    assert record(data, 0)["deleted"] == 0
    assert board_range(host) == (1, 1, 2)


def test_sysop_creates_a_board_another_caller_lists(host_factory):
    host = host_factory(users=USERS)
    host.start()
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    root.command("board")
    root.send("add")
    got = root.expect(rb"Adding board|" + PROMPT)
    assert b"Adding board" in got
    root.send("y")
    root.expect(rb"MNOTES")
    root.send("n")
    got = root.expect(rb"Name            : |" + PROMPT)
    assert got.endswith(b"Name            : ")
    root.send("news")
    root.expect(rb"Title           : ")
    root.send("News of the day")
    root.expect(rb"Directory       : ")
    root.send("board/news")
    root.expect(rb"Make directory")
    root.send("y")
    root.expect(rb"Succeeded making directory\.")
    for prompt in [b"Guest : "] + [b"Level%d: " % n for n in range(1, 9)]:
        root.expect(re.escape(prompt))
        root.send("2")
    root.expect(rb"\[modify\(news\)\]")
    root.send("w")
    root.expect(PROMPT)
    assert os.path.isdir(host.path("board", "news"))

    # Another caller finds the new board in the category's list.
    hana = Caller(host)
    hana.login("hana", "hanapw")
    hana.command("board")
    got = hana.command("ls")
    assert b"|news|News of the day|" in got
    root.close()
    hana.close()


def test_cd_enters_a_board_and_what_is_typed_next_is_a_command(host_factory):
    host = host_factory(users=USERS)
    make_articles(host, 2)
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    # cd moves into the board; nothing is read yet.
    got = taro.command("cd /board/general")
    assert b"[169 bd_header " not in got and b"body 1" not in got
    # The next line is a command of the board: r reads it.
    got = taro.command("r 2")
    assert b"|general|2|2|title 2|" in got and b"body 2" in got
    assert b"/board/general> " in got
    # Naming the board still reads it.
    taro.command("cd /board")
    taro.send("general")
    got = taro.expect(rb"\[278 bdprompt\] ")
    assert b"[169 bd_header " in got and b"body 1" in got
    taro.close()
