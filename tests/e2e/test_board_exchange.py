"""Two real hosts exchange a board: during a call host A asks host B for the
articles of B's board "general" newer than its mark; they arrive on A's board
once, with B's name in their path line and B as their origin, and A's mark
for the board moves on to B's time; articles of one author in one second all
arrive. An article written on B after B's export,
before A has imported what came, is fetched by the next call."""

import os
import shutil
import struct
import time

import pytest

from kavohost import Caller, ROOT_PASSWORD, edit_text, free_port, set_keywords
from test_board import enter_board, index_path, make_articles, record, HEADER
from test_network_call import network_host, pass_over, start_pass, wait_log, host_field, A_ID, B_ID


def fetch_general(a):
    patch_host(a, 182, b"\x01")                      # A fetches boards from B
    patch_host(a, 606, b"general".ljust(22, b"\0"))  # its board 1 is B's "general"


def patch_host(host, offset, data):
    with open(host.path("velk", "host.dat"), "r+b") as f:
        f.seek(offset)
        f.write(data)


@pytest.fixture
def pair(tmp_path):
    started, made = [], []
    b_port = free_port()
    a = network_host(tmp_path, "a", A_ID, "alpha", B_ID, "beta", "127.0.0.1:%d" % b_port, "linkpw")
    b = network_host(tmp_path, "b", B_ID, "beta", A_ID, "alpha", "127.0.0.1:1", "linkpw")
    made.extend([a, b])
    set_keywords(b.path("bbsdata", "net.def"), {"net_port": str(b_port)})
    b.telnet_port = b_port
    yield a, b, started
    for h in started:
        h.stop()
    for h in made:
        shutil.rmtree(h.temp, ignore_errors=True)


def test_articles_of_a_requested_board_arrive_once_with_their_path(pair):
    a, b, started = pair
    make_articles(b, 3)
    fetch_general(a)
    b.start()
    started.append(b)
    a.start()
    started.append(a)
    before = int(time.time())

    a.console.send("w")
    a_log = wait_log(a, " 3 written (0 useless) to general")
    assert " received 'b_genera" in a_log  # the transfer keeps eight bytes of a name
    b_log = wait_log(b, " *success")
    assert " send 'b_general'" in b_log

    with open(index_path(a), "rb") as f:
        data = f.read()
    texts = []
    for slot in range(3):
        r = record(data, slot)
        assert r["number"] == slot + 1
        assert r["origin"] == B_ID
        assert r["title"] == b"title %d" % (slot + 1)
        assert r["id"] == b"taro"
        assert r["deleted"] == 0
        texts.append(data[r["text_offset"]:r["text_offset"] + r["text_length"]])
    assert texts == [b"From: beta\n\nbody %d\n" % n for n in (1, 2, 3)]
    assert data[HEADER:].count(b"From: beta") == 3

    # the mark is B's export time, stored in A's record of B
    deadline = time.time() + 20
    while host_field(a, 206, "<I") < before - 5 and time.time() < deadline:
        time.sleep(0.1)
    assert before - 5 <= host_field(a, 206, "<I") <= int(time.time())
    # nothing was left behind in A's temporary directory
    leftovers = [n for _, _, files in os.walk(a.temp) for n in files if n.startswith("k_rb")]
    assert leftovers == []


def titles(host):
    with open(index_path(host), "rb") as f:
        data = f.read()
    return [record(data, slot)["title"] for slot in range(100) if record(data, slot)["text_length"] > 0]


def test_articles_of_one_author_in_one_second_all_arrive(pair):
    """Articles that share their author and second differ in title and text:
    every one is stored, none taken for a copy of another."""
    a, b, started = pair
    make_articles(b, 45, seconds_apart=0)
    fetch_general(a)
    for h in (b, a):
        h.start()
        started.append(h)
    a.console.send("w")
    assert " 45 written (0 useless) to general" in wait_log(a, " useless) to general")
    assert titles(a) == [b"title %d" % n for n in range(1, 46)]


def test_an_article_written_between_export_and_import_comes_with_the_next_call(pair):
    a, b, started = pair
    make_articles(b, 3)
    fetch_general(a)
    b.write_users([("taro", 2, "taropw")])
    for h in (b, a):
        h.start()
        started.append(h)
    # A caller on B has an article ready to store at a keystroke.
    writer = Caller(b)
    writer.login("taro", "taropw")
    enter_board(writer)
    writer.expect(rb"\[278 bdprompt\] ")  # the first unread article shows
    writer.send("w")
    writer.expect(rb"\[301 title\] ")
    writer.send("meanwhile")
    writer.expect(rb"\[100 editor_add\]")
    writer.expect(rb"\d+: ")
    writer.send("written during the call")
    writer.expect(rb"\d+: ")
    writer.send(".")
    writer.expect(rb"EDITOR>> ")

    start_pass(a)
    wait_log(b, " send 'b_general'")  # B's export is done and sent
    writer.send("w")                   # stored while A has not imported yet
    writer.expect(rb"\[36 bd_writing\]\r\n\[244 typekey\] ")
    wait_log(a, " 3 written (0 useless) to general")
    assert titles(a) == [b"title 1", b"title 2", b"title 3"]
    pass_over(a)

    patch_host(a, 202, b"\x01")       # call request: the next pass calls B
    start_pass(a)
    wait_log(a, " 1 written (0 useless) to general")
    assert titles(a) == [b"title 1", b"title 2", b"title 3", b"meanwhile"]


def test_an_article_from_another_host_names_its_author_there_and_a_reply_goes_there(pair):
    """Article 1 came from taro on beta: the header shows "taro@beta", and a
    reply mail from alpha goes to that address, not to a local taro."""
    a, b, started = pair
    make_articles(b, 1)
    fetch_general(a)
    a.write_users([("taro", 2, "taropw")])  # a local namesake on alpha
    for h in (b, a):
        h.start()
        started.append(h)
    a.console.send("w")
    wait_log(a, " 1 written (0 useless) to general")

    root = Caller(a)
    root.login("root", ROOT_PASSWORD)
    enter_board(root)
    shown = root.expect(rb"\[279 bdpromptend\] ")
    assert b"|title 1|" in shown and b"|taro@beta|TARO]" in shown
    root.send("r")
    root.expect(rb"Reply mail")
    root.send("y")
    root.expect(rb"\[302 subject\] ")
    root.send("")
    edit_text(root, ["an answer"])
    sent = root.expect(rb"\[279 bdpromptend\] ")
    assert b"[50 mailing taro@beta]" in sent
    assert not os.path.exists(a.path("mbox", "mail0002.idx"))  # local taro got nothing
