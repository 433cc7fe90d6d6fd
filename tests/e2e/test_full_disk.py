"""A host whose site lies on a small tmpfs filled to the last byte: no
article is acknowledged that is not on disk (each write answers diskfull),
the editor says when it can take no more lines, the board survives a restart
on the full disk, and takes articles again once there is room."""

import errno
import os
import shutil
import socket
import struct
import subprocess
import tempfile

import pytest

from kavohost import Caller, PROMPT

USERS = [("taro", 2, "taropw")]


@pytest.fixture
def small_disk(tmp_path):
    """A 2 MiB tmpfs (mounting needs root, as CI runs)."""
    mnt = tmp_path / "disk"
    mnt.mkdir()
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(mnt)], capture_output=True)
    if r.returncode != 0:
        pytest.skip("cannot mount a tmpfs here: %s" % r.stderr.decode().strip())
    yield mnt
    subprocess.run(["umount", "-l", str(mnt)], check=False)


def fill(directory):
    """Fills the file system of directory to its last byte; the filler's path."""
    path = os.path.join(str(directory), "filler")
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        for size in (1 << 16, 4096, 1):
            while True:
                try:
                    if os.write(fd, b"\0" * size) < size:
                        break
                except OSError as e:
                    assert e.errno == errno.ENOSPC
                    break
    finally:
        os.close(fd)
    return path


def board_range(host):
    with open(host.path("bbsdata", "board.dat"), "rb") as f:
        return struct.unpack_from("<iii", f.read(256), 82)


def write(caller, title, lines):
    """Writes an article from inside the (empty at first) board; the text
    the host sent back from the title on."""
    caller.send("write")
    caller.expect(rb"\[301 title\] ")
    caller.send(title)
    got = caller.expect(rb"\[100 editor_add\]")
    for line in lines:
        got += caller.expect(rb"\d+: |EDITOR>> ")
        if got.endswith(b"EDITOR>> "):
            break  # the editor takes no more lines
        caller.send(line)
    else:
        got += caller.expect(rb"\d+: ")
        caller.send(".")
        got += caller.expect(rb"EDITOR>> ")
    caller.send("w")
    return got + caller.expect(PROMPT)


def login_in_board(host):
    c = Caller(host)
    c.login("taro", "taropw")
    c.command("board")
    c.send("general")
    c.expect(PROMPT)
    return c


@pytest.fixture
def short_temp():
    """A temporary root whose path fits system.def's tempdir."""
    path = tempfile.mkdtemp(prefix="kt")
    yield path
    shutil.rmtree(path, ignore_errors=True)


def test_full_disk_acknowledges_nothing_it_did_not_store(host_factory, small_disk, short_temp):
    # The editor's work files lie off the small disk: the texts reach the
    # store, which must then fail on the board record.
    host = host_factory(users=USERS, system={"tempdir": short_temp})
    host.root = shutil.move(host.root, str(small_disk / "site"))
    host.start()
    c = login_in_board(host)
    assert b"[245 diskfull]" not in write(c, "before", ["stored before the disk filled"])
    assert board_range(host) == (1, 1, 2)

    filler = fill(small_disk)
    for i in range(6):
        got = write(c, "full %d" % i, ["a short text %d" % i])
        assert b"[245 diskfull]" in got, got
    assert board_range(host) == (1, 1, 2)

    # Restarted on the full disk: the board is as it was and still answers.
    c.close()
    host.stop()
    host.start()
    c = Caller(host)
    c.login("taro", "taropw")
    c.command("board")
    c.send("general")
    got = c.expect(rb"\[279 bdpromptend\] ")
    assert b"|general|1|1|before|" in got
    c.send("w")
    c.expect(rb"\[301 title\] ")
    c.send("still full")
    c.expect(rb"\d+: ")
    c.send("text")
    c.expect(rb"\d+: ")
    c.send(".")
    c.expect(rb"EDITOR>> ")
    c.send("w")
    got = c.expect(rb"\[2(78|79|80|81) bdprompt\w*\] ")
    assert b"[245 diskfull]" in got, got

    # Room again: the next article is stored and follows the first.
    os.remove(filler)
    c.send("w")
    c.expect(rb"\[301 title\] ")
    c.send("after")
    c.expect(rb"\d+: ")
    c.send("room again")
    c.expect(rb"\d+: ")
    c.send(".")
    c.expect(rb"EDITOR>> ")
    c.send("w")
    got = c.expect(rb"\[244 typekey\] ")
    assert b"[245 diskfull]" not in got and b"[443 failed]" not in got, got
    assert board_range(host) == (1, 2, 3)
    c.close()


def test_editor_tells_when_the_disk_takes_no_more_lines(host_factory, small_disk):
    host = host_factory(users=USERS)
    host.root = shutil.move(host.root, str(small_disk / "site"))
    host.start()
    c = login_in_board(host)
    fill(small_disk)
    got = write(c, "long", ["line %03d of a long article that does not fit" % i for i in range(200)])
    head, _, tail = got.partition(b"EDITOR>> ")
    assert b"[245 diskfull]" in head, got
    assert board_range(host)[2] == 1  # nothing stored
    c.close()


def test_a_web_post_on_a_full_disk_is_told_the_disk_is_full(host_factory, small_disk):
    # The body of a post is the first thing the web writes: on a full disk
    # the caller reads what the terminal says, not a server fault.
    host = host_factory(users=USERS)
    host.root = shutil.move(host.root, str(small_disk / "site"))
    host.start()
    fill(small_disk)
    body = b"ID=taro&PASSWORD=taropw"
    with socket.create_connection(("127.0.0.1", host.web_port), timeout=15) as s:
        s.sendall(b"POST /bbs HTTP/1.0\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
        answer = b""
        while True:
            got = s.recv(4096)
            if not got:
                break
            answer += got
    assert answer.startswith(b"HTTP/1.0 500 "), answer
    assert b"[245 diskfull]" in answer and b"get_header" not in answer, answer


def test_a_web_article_posted_on_a_full_disk_is_told_the_disk_is_full(host_factory, small_disk):
    # With the work files inside the site (the default tempdir), the post's
    # body file is the first write to fail: the page says the disk is full,
    # as it does when only the board's files cannot be written.
    from test_users import curl, form, web_session
    host = host_factory(users=USERS)
    host.root = shutil.move(host.root, str(small_disk / "site"))
    host.start()
    base, s = web_session(host, "taro", "taropw")
    before = board_range(host)
    fill(small_disk)
    answer = curl(base + "/bbs/board/general?cmd=post,p,0" + s,
                  data=form(title="full", text="a text on a full disk\r\n" * 20))
    assert b"[245 diskfull]" in answer, answer
    assert board_range(host) == before  # nothing stored
