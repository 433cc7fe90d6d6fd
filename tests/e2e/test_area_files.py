"""The default site's area files are exactly what tests/site/make_areas.py
writes, and they hold what the host needs: at least one plain board, one
mnotes board and one pool, each with its directory."""

import os
import struct
import subprocess
import sys

from sitecopy import SOURCE

GEN = os.path.join(SOURCE, "tests", "site", "make_areas.py")
BBSDATA = os.path.join(SOURCE, "site", "bbsdata")


def records(name):
    data = open(os.path.join(BBSDATA, name), "rb").read()
    assert len(data) % 256 == 0, name
    out = []
    for i in range(0, len(data), 256):
        r = data[i:i + 256]
        out.append({
            "name": r[2:24].split(b"\0")[0].decode("ascii"),
            "title": r[24:56].split(b"\0")[0].decode("cp932"),
            "mnotes": struct.unpack_from("<h", r, 76)[0],
            "directory": r[98:164].split(b"\0")[0].decode("ascii"),
            "empty": struct.unpack_from("<h", r, 164)[0],
            "slots": r[212:],
        })
    return out


def test_committed_area_files_match_the_generator():
    r = subprocess.run([sys.executable, GEN, "--check"], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr


def test_the_site_has_a_board_an_mnotes_board_and_a_pool():
    boards = [b for b in records("board.dat") if b["empty"] == 0]
    pools = [p for p in records("pool.dat") if p["empty"] == 0]
    assert any(b["mnotes"] == 0 for b in boards)
    assert any(b["mnotes"] == 1 for b in boards)
    assert pools
    for a in boards + pools + records("system.dat") + records("dir.dat"):
        assert a["slots"] == bytes(44)
        assert os.path.isdir(os.path.join(SOURCE, "site", a["directory"])), a["directory"]
    assert len(records("system.dat")) == 13
    assert os.path.getsize(os.path.join(BBSDATA, "link.dat")) == 1760
