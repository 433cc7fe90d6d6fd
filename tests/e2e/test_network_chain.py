"""Three real hosts on loopback in a chain A - B - C (B answers, A and C
call it). When A calls B the two exchange their host lists, so each learns
the other's neighbours; a board article written on A reaches C through B
exactly once, with A as its origin and both hosts in its path line."""

import shutil
import struct
import tempfile
import time

import pytest

from kavohost import KavoHost, free_port, set_keywords
from test_board import index_path, make_articles, record
from test_network_call import host_record, log_text, wait_log

A_ID, B_ID, C_ID, D_ID = 101, 202, 303, 404
NAMES = {A_ID: "alpha", B_ID: "beta", C_ID: "gamma", D_ID: "delta"}
DAY = 86400


def vlink_record(index, host_id, age=DAY):
    rec = bytearray(256)
    t = int(time.time()) - age
    struct.pack_into("<hiII18s", rec, 0, index, host_id, t, t, NAMES[host_id].encode())
    return bytes(rec)


def neighbour(serial, vlink_index, command, calls, board=None):
    """A HOST record; one this host never calls has no connecting days."""
    rec = bytearray(host_record(serial, command, "linkpw", vlink_index, 2, 1 if calls else 0))
    if not calls:
        rec[164:172] = bytes(8)
    if board:
        rec[182] = 1                                  # board transport
        rec[606:628] = board.encode().ljust(22, b"\0")  # local board 1 is the peer's board
    return bytes(rec)


def chain_host(tmp_path, own_id, neighbours):
    """neighbours: (host ID, command, calls, board) per HOST record."""
    root = tmp_path / NAMES[own_id]
    root.mkdir()
    temp = tempfile.mkdtemp(prefix="kt")
    host = KavoHost(root, system={"tempdir": temp})
    set_keywords(host.path("bbsdata", "velk.def"), {"velk_id": str(own_id), "velk_name": NAMES[own_id]})
    with open(host.path("velk", "host.dat"), "wb") as f:
        for serial, (peer, command, calls, board) in enumerate(neighbours, 1):
            f.write(neighbour(serial, serial, command, calls, board))
    with open(host.path("velk", "velklink.dat"), "wb") as f:
        f.write(vlink_record(0, own_id))
        for i, n in enumerate(neighbours, 1):
            f.write(vlink_record(i, n[0]))
    host.temp = temp
    return host


def vlink_table(host):
    """host ID -> (name, links) of every named record of velklink.dat."""
    with open(host.path("velk", "velklink.dat"), "rb") as f:
        data = f.read()
    out = {}
    for off in range(0, len(data) - 255, 256):
        _, host_id, _, _, name = struct.unpack_from("<hiII18s", data, off)
        links = [x for x in struct.unpack_from("<30i", data, off + 74)]
        if name[0]:
            out[host_id] = (name.rstrip(b"\0").decode(), links[:links.index(0)] if 0 in links else links)
    return out


def articles(host):
    with open(index_path(host), "rb") as f:
        data = f.read()
    out = []
    for slot in range(100):
        r = record(data, slot)
        if r["deleted"] == 0 and r["text_length"] > 0:
            out.append((r, data[r["text_offset"]:r["text_offset"] + r["text_length"]]))
    return out


@pytest.fixture
def chain(tmp_path):
    b_port = free_port()
    to_b = "127.0.0.1:%d" % b_port
    a = chain_host(tmp_path, A_ID, [(B_ID, to_b, True, None), (D_ID, "127.0.0.1:1", False, None)])
    b = chain_host(tmp_path, B_ID, [(A_ID, "127.0.0.1:1", False, "general"),
                                    (C_ID, "127.0.0.1:1", False, None)])
    c = chain_host(tmp_path, C_ID, [(B_ID, to_b, True, "general")])
    set_keywords(b.path("bbsdata", "net.def"), {"net_port": str(b_port)})
    b.telnet_port = b_port
    started = []
    yield a, b, c, started
    for h in started:
        h.stop()
    for h in (a, b, c):
        shutil.rmtree(h.temp, ignore_errors=True)


def call_b(caller):
    """W on the caller's console: one pass calls B; returns when the caller
    logged the call's success."""
    before = log_text(caller).count(" *success")
    caller.console.send("w")
    wait_for(lambda: log_text(caller).count(" *success"), lambda n: n > before, timeout=90)
    assert log_text(caller).count(" *success") > before, log_text(caller)


def test_host_lists_spread_and_an_article_crosses_the_chain_once(chain):
    a, b, c, started = chain
    make_articles(a, 1)
    for h in (b, a, c):
        h.start()
        started.append(h)

    call_b(a)
    wait_log(b, " 1 written (0 useless) to general")
    # B learnt A's other neighbour from A's record and A's list
    b_list = vlink_table(b)
    assert sorted(b_list[A_ID][1]) == [B_ID, D_ID]
    assert b_list[D_ID][0] == "delta"
    assert " vlink add (delta)" in wait_log(b, " vlink update (alpha)")
    # and A learnt B's other neighbour in B's half of the call
    a_list = wait_for(lambda: vlink_table(a), lambda t: C_ID in t)
    assert a_list[C_ID][0] == "gamma"
    assert sorted(a_list[B_ID][1]) == [A_ID, C_ID]

    call_b(c)
    wait_log(c, " 1 written (0 useless) to general")
    got = articles(c)
    assert len(got) == 1
    r, text = got[0]
    assert r["origin"] == A_ID
    assert r["title"] == b"title 1"
    assert text == b"From: alpha!beta\n\nbody 1\n"
    # C knows A (through B) without ever having called it
    assert vlink_table(c)[A_ID][0] == "alpha"
    assert log_text(c).count(" written (") == 1


def wait_for(read, ok, timeout=20):
    end = time.time() + timeout
    value = read()
    while not ok(value) and time.time() < end:
        time.sleep(0.2)
        value = read()
    return value
