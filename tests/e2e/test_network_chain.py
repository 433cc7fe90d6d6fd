"""Three real hosts on loopback in a chain A - B - C (B answers, A and C
call it). When A calls B the two exchange their host lists, so each learns
the other's neighbours; a board article written on A reaches C through B
exactly once, with A as its origin and both hosts in its path line. On an
mnotes board, a response written on C to a note begun on A travels back
through B and is stored on A under that note."""

import os
import shutil
import struct
import tempfile
import time

import pytest

from kavohost import Caller, KavoHost, free_port, set_keywords
from test_board import index_path, make_articles, record
from test_mnotes import PAGE, RES, enter_notes, key, leave, note_record, res_path, respond, write_note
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
    """A HOST record; one this host never calls has no connecting days.
    board: the peer's board that local board 1 fetches, or {local board
    number: peer's board name}."""
    rec = bytearray(host_record(serial, command, "linkpw", vlink_index, 2, 1 if calls else 0))
    if not calls:
        rec[164:172] = bytes(8)
    if board:
        rec[182] = 1                                  # board transport
        for n, name in ({1: board} if isinstance(board, str) else board).items():
            off = 606 + (n - 1) * 22
            rec[off:off + 22] = name.encode().ljust(22, b"\0")
    return bytes(rec)


def chain_host(tmp_path, own_id, neighbours, users=None):
    """neighbours: (host ID, command, calls, board) per HOST record."""
    root = tmp_path / NAMES[own_id]
    root.mkdir()
    temp = tempfile.mkdtemp(prefix="kt")
    host = KavoHost(root, system={"tempdir": temp}, users=users)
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


def make_chain(tmp_path, a_boards, b_boards_from_a, b_boards_from_c, c_boards, users=None):
    b_port = free_port()
    to_b = "127.0.0.1:%d" % b_port
    a = chain_host(tmp_path, A_ID, [(B_ID, to_b, True, a_boards), (D_ID, "127.0.0.1:1", False, None)], users)
    b = chain_host(tmp_path, B_ID, [(A_ID, "127.0.0.1:1", False, b_boards_from_a),
                                    (C_ID, "127.0.0.1:1", False, b_boards_from_c)], users)
    c = chain_host(tmp_path, C_ID, [(B_ID, to_b, True, c_boards)], users)
    set_keywords(b.path("bbsdata", "net.def"), {"net_port": str(b_port)})
    b.telnet_port = b_port
    return a, b, c


@pytest.fixture
def chain(tmp_path):
    a, b, c = make_chain(tmp_path, None, "general", None, "general")
    started = []
    yield a, b, c, started
    for h in started:
        h.stop()
    for h in (a, b, c):
        shutil.rmtree(h.temp, ignore_errors=True)


def call_b(caller):
    """W on the caller's console: one pass calls B; returns when the caller
    logged the call's success. The pass runs on the first telnet line, so W
    is pressed again while a caller that just left still holds it."""
    before = log_text(caller).count(" *success")
    tries = log_text(caller).count(" access to beta --")
    with open(caller.path("velk", "host.dat"), "r+b") as f:
        f.seek(202)
        f.write(b"\x01")  # call request: the pass calls B now
    for _ in range(10):
        caller.console.send("w")
        if wait_for(lambda: log_text(caller).count(" access to beta --"), lambda n: n > tries, timeout=5) > tries:
            break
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


USERS = [("taro", 2, "taropw"), ("hana", 2, "hanapw")]  # serials 2 and 3
NOTES = {2: "notes"}  # local board 2, the mnotes board, fetches the peer's "notes"


@pytest.fixture
def notes_chain(tmp_path):
    """Every host fetches "notes" from each neighbour it has in the chain."""
    a, b, c = make_chain(tmp_path, NOTES, NOTES, NOTES, NOTES, users=USERS)
    started = []
    yield a, b, c, started
    for h in started:
        h.stop()
    for h in (a, b, c):
        shutil.rmtree(h.temp, ignore_errors=True)


def responses(host, note):
    """(origin host, author ID, text) of every response of a local note."""
    with open(res_path(host, note), "rb") as f:
        data = f.read()
    out = []
    for k in range(note_record(host, note)["res_count"]):
        table = struct.unpack_from("<I", data, 4 * (k // 100))[0]
        off = struct.unpack_from("<I", data, table + 400 + 4 * (k % 100))[0]
        r = RES.unpack_from(data, off)
        out.append((r[9], r[7].split(b"\0")[0], data[r[2]:r[2] + r[4]]))
    return out


def test_a_response_written_on_c_reaches_a_under_its_note(notes_chain):
    a, b, c, started = notes_chain
    for h in (b, a, c):
        h.start()
        started.append(h)
    taro = Caller(a)
    taro.login("taro", "taropw")
    for n in (1, 2):
        enter_notes(taro)
        write_note(taro, "topic %d" % n, ["base %d" % n])
        respond(taro, ["from alpha %d" % n])
        leave(taro)
    # C has a note of its own, so its numbers differ from A's
    hana = Caller(c)
    hana.login("hana", "hanapw")
    enter_notes(hana)
    write_note(hana, "gamma's own", ["local"])
    leave(hana)
    taro.close()
    hana.close()

    call_b(a)   # B fetches A's notes
    wait_log(b, " 2 written (0 useless) to notes")
    call_b(c)   # C fetches them from B: they become C's notes 2 and 3
    wait_log(c, " 2 written (0 useless) to notes")
    assert note_record(c, 3)["title"] == b"topic 2"
    assert [r[2] for r in responses(c, 3)] == [b"From: alpha!beta\n\nfrom alpha 2\n"]

    hana = Caller(c)
    hana.login("hana", "hanapw")
    enter_notes(hana)
    key(hana, b"3")
    hana.expect(rb"\[328 notenum\] ")
    hana.send("")
    assert b"topic 2" in hana.expect(PAGE)
    respond(hana, ["from gamma"])
    leave(hana)
    hana.close()

    call_b(c)   # B fetches C's response; A's own do not go back to B
    wait_log(b, " 1 written (0 useless) to notes")
    call_b(a)   # A fetches it from B
    wait_log(a, " 1 written (0 useless) to notes")
    assert note_record(a, 1)["res_count"] == 1
    got = responses(a, 2)
    assert len(got) == 2
    assert got[1] == (C_ID, b"hana", b"From: gamma!beta\n\nfrom gamma\n")
    assert note_record(a, 2)["title"] == b"topic 2"
    assert not os.path.exists(res_path(a, 3))  # no new note on A
