"""The host killed (SIGKILL) at random points while callers write articles:
after each restart every article a caller was told is stored is on the
board, whole and in range, and the board takes new articles at once;
temporary files of interrupted area-file rewrites are gone after a start."""

import glob
import os
import random
import struct
import threading
import time

from kavohost import Caller, PROMPT

REC = struct.Struct("<iihhiibbBBIIi64s10s18s")  # one 128-byte INDEX record
WRITERS = [("w%d" % i, 2, "pw%d" % i) for i in range(1, 5)]
KILLS = 6


READER = rb"\[2(78|79|80|81) bdprompt\w*\] "


def enter_board(caller):
    """Goes to the board: an empty board is entered (True), one with articles
    is read at once and the caller writes from the reader (False)."""
    caller.command("board")
    caller.send("general")
    got = caller.expect(PROMPT + b"|" + READER)
    return got.endswith(b"> ") and b"bdprompt" not in got[-40:]


def write(caller, title, body, in_board):
    """Writes one article; True when the host acknowledged it."""
    caller.send("write" if in_board else "w")
    caller.expect(rb"\[301 title\] ")
    caller.send(title)
    caller.expect(rb"\[100 editor_add\]")
    caller.expect(rb"\d+: ")
    caller.send(body)
    caller.expect(rb"\d+: ")
    caller.send(".")
    caller.expect(rb"EDITOR>> ")
    caller.send("w")
    if in_board:
        got = caller.expect(PROMPT)
    else:
        got = caller.expect(rb"\[244 typekey\] |" + READER)
        if got.endswith(b"[244 typekey] "):
            caller.sock.sendall(b" ")
            got += caller.expect(READER)
    return b"[36 bd_writing]" in got and b"[443 failed]" not in got and b"[245 diskfull]" not in got


def writer(host, uid, password, tag, acked, stop):
    """Writes articles until the host goes away; records what was acknowledged."""
    try:
        c = Caller(host, timeout=5)
        c.login(uid, password)
        in_board = enter_board(c)
        i = 0
        while not stop.is_set():
            title = "%s-%s-%d" % (tag, uid, i)
            body = "body of %s" % title
            if write(c, title, body, in_board):
                acked[title] = body
            i += 1
    except (AssertionError, EOFError, OSError):
        pass  # the host was killed


def board_range(host):
    with open(host.path("bbsdata", "board.dat"), "rb") as f:
        return struct.unpack_from("<iii", f.read(256), 82)


def stored_articles(host):
    """title -> (number, deleted, text) from every index file of the board."""
    found = {}
    for path in sorted(glob.glob(host.path("board", "general", "b01_*.idx"))):
        base = int(os.path.basename(path)[4:8]) * 100
        with open(path, "rb") as f:
            data = f.read()
        for slot in range(min(100, len(data) // 128)):
            r = REC.unpack_from(data, slot * 128)
            if r[10] == 0:  # never written
                continue
            title = r[13].split(b"\0")[0].decode()
            text = data[r[1]:r[1] + r[4]]
            found[title] = (base + slot + 1, r[6], text)
    return found


def test_every_acknowledged_article_survives_kills(host_factory):
    host = host_factory(users=WRITERS)
    rnd = random.Random(int(time.time()))
    acked = {}
    for kill in range(KILLS):
        host.start()
        stop = threading.Event()
        threads = [threading.Thread(target=writer, args=(host, uid, pw, "k%d" % kill, acked, stop))
                   for uid, _, pw in WRITERS]
        for t in threads:
            t.start()
        time.sleep(rnd.uniform(0.8, 2.5))
        host.stop()  # SIGKILL, mid-write
        stop.set()
        for t in threads:
            t.join(timeout=20)

        # Restarted, the board takes an article at once ...
        host.start()
        assert glob.glob(host.path("bbsdata", ".board.dat.*")) == []
        assert glob.glob(host.path("board", "general", ".b01_*")) == []
        c = Caller(host)
        c.login("w1", "pw1")
        in_board = enter_board(c)
        probe = "probe-%d" % kill
        assert write(c, probe, "after kill %d" % kill, in_board), "the board refuses writes after kill %d" % kill
        acked[probe] = "after kill %d" % kill
        c.close()

        # ... and holds every article a caller was told is stored.
        start, end, nxt = board_range(host)
        stored = stored_articles(host)
        numbers = set()
        for title, body in acked.items():
            assert title in stored, "acknowledged article %s lost after kill %d" % (title, kill)
            number, deleted, text = stored[title]
            assert deleted == 0, title
            assert body.encode() in text, title
            assert start <= number <= end < nxt, (title, number, start, end, nxt)
            numbers.add(number)
        assert len(numbers) == len(acked)
        print("kill %d: %d articles acknowledged so far, board %d-%d next %d" % (kill, len(acked), start, end, nxt))
        host.stop()
    assert len(acked) > KILLS * 4  # the callers did write between the kills


def test_start_removes_temporary_files_of_interrupted_area_rewrites(host_factory):
    host = host_factory()
    planted = [host.path("bbsdata", ".%s.Ab12Cd" % name) for name in ("pool.dat", "system.dat", "board.dat")]
    for path in planted:
        with open(path, "wb") as f:
            f.write(b"half")
    host.start()
    assert [p for p in planted if os.path.exists(p)] == []
