"""Two real hosts exchange a board: during a call host A asks host B for the
articles of B's board "general" newer than its mark; they arrive on A's board
once, with B's name in their path line and B as their origin, and A's mark
for the board moves on to B's time."""

import os
import shutil
import struct
import time

import pytest

from kavohost import free_port, set_keywords
from test_board import index_path, make_articles, record, HEADER
from test_network_call import network_host, wait_log, host_field, A_ID, B_ID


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
    patch_host(a, 182, b"\x01")                      # A fetches boards from B
    patch_host(a, 606, b"general".ljust(22, b"\0"))  # its board 1 is B's "general"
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
