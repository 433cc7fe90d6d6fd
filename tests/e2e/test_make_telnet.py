"""The README's way to call from a UTF-8 terminal: `make telnet`, run in a
pseudo-terminal as a caller would. What the host sends in Shift-JIS reaches
the terminal as UTF-8, Japanese typed in UTF-8 is stored in Shift-JIS, every
byte value of Shift-JIS goes through whole (CP932's everyday characters too),
and files go both ways with lrzsz."""

import glob
import os
import re
import struct

import pexpect

from kavohost import ROOT_PASSWORD
from sitecopy import SOURCE

PROMPT = r"\[421 defaultprompt\][^\r\n]*> "
# Characters a Shift-JIS table without CP932's rows loses, and kanji whose
# second byte is 0x9D (a telnet client's escape key).
EVERYDAY = "①㈱髙～－∥￢管理持つ増える統一◎"


def round_trips(b):
    try:
        return b.decode("cp932").encode("cp932") == b
    except UnicodeDecodeError:
        return False


def byte_cover():
    """Double-byte characters among which every trail byte value of CP932
    occurs, and every lead byte value that leads a character."""
    leads = list(range(0x81, 0xA0)) + list(range(0xE0, 0xFD))
    trails = list(range(0x40, 0x7F)) + list(range(0x80, 0xFD))
    pairs = set()
    for t in trails:
        pairs.add(next(bytes([l, t]) for l in leads if round_trips(bytes([l, t]))))
    for l in leads:
        pairs.add(next((bytes([l, t]) for t in trails if round_trips(bytes([l, t]))), b""))
    return "".join(p.decode("cp932") for p in sorted(pairs))


def make_telnet(host, cwd=SOURCE, uid="root", password=ROOT_PASSWORD):
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="vt100")
    term = pexpect.spawn("make", ["-s", "-f", os.path.join(SOURCE, "Makefile"), "--no-print-directory",
                                  "telnet", "TELNET_PORT=%d" % host.telnet_port],
                         cwd=cwd, env=env, timeout=20, dimensions=(40, 120),
                         encoding="utf-8", codec_errors="replace")
    term.expect("KAVO-BBS へようこそ")  # the banner, in the terminal's UTF-8
    term.expect("login: ")
    term.send(uid + "\r")
    term.expect("Password: ")
    term.send(password + "\r")
    term.expect(PROMPT)
    return term


def test_make_telnet_converts_both_ways(host_factory):
    host = host_factory(users=[])
    host.start()
    term = make_telnet(host)
    try:
        term.send("board/general\r")
        term.expect(PROMPT)
        term.send("write\r")
        term.expect(r"\[301 title\] ")
        term.send("日本語の題名\r")
        term.expect(r"\[100 editor_add\]")
        term.expect(r"\d+: ")
        term.send("かなと漢字の本文 " + EVERYDAY + "\r")
        term.expect(r"\d+: ")
        term.send(".\r")
        term.expect("EDITOR>> ")
        term.send("w\r")
        term.expect(PROMPT)
        term.send("r\r")
        term.expect(re.escape(EVERYDAY))
        term.expect(r"\[279 bdpromptend\] ")
        term.send("q\r")
        term.expect(PROMPT)
        term.send("bye\r")
        term.expect(pexpect.EOF)
    finally:
        term.close(force=True)
    stored = b"".join(open(p, "rb").read() for p in glob.glob(host.path("board", "general", "*"))
                      if os.path.isfile(p))
    assert "日本語の題名".encode("cp932") in stored
    assert ("かなと漢字の本文 " + EVERYDAY).encode("cp932") in stored
    assert "日本語".encode("utf-8") not in stored and b"??" not in stored


def test_every_shift_jis_byte_value_goes_through_whole(host_factory):
    host = host_factory(users=[])
    host.start()
    term = make_telnet(host)
    # Half-width kana are the single bytes above ASCII.
    single = bytes(range(0xA1, 0xE0)).decode("cp932")
    texts = [single[i:i + 38] for i in range(0, len(single), 38)]
    cover = byte_cover() + EVERYDAY
    texts += [cover[i:i + 19] for i in range(0, len(cover), 19)]
    try:
        for text in texts:
            # The memo comes back in the list of who is on.
            term.send("memo " + text + "\r")
            term.expect(PROMPT)
            term.send("who\r")
            term.expect(r"\|" + re.escape(text) + r"\]")
            term.expect(PROMPT)
        term.send("bye\r")
        term.expect(pexpect.EOF)
    finally:
        term.close(force=True)


def test_files_go_both_ways_with_lrzsz_from_the_same_terminal(host_factory, tmp_path):
    host = host_factory(users=[("hana", 2, "hanapw")])
    host.start()
    files = tmp_path / "files"
    files.mkdir()
    data = os.urandom(5000) + b"\xff\x1d\x9d\r\n\x00" * 20
    (files / "up.bin").write_bytes(data)
    term = make_telnet(host, cwd=str(files), uid="hana", password="hanapw")
    try:
        term.send("cd /pool\r")
        term.expect(PROMPT)
        term.send("down\r")
        term.expect(r"\[27[45] plprompt")
        # Down: file 3 of the default site, with Y-modem from the menu.
        term.send("3\r")
        term.expect(r"\[27[45] plprompt")
        term.send("x 6\r")
        term.expect(r"\[124 xinfo [^\]]*\]")
        term.send("\x1d")
        term.expect(r"r: receive a file")
        term.send("r\r")
        term.expect(r"\[126 counttime")
        term.expect(r"\[27[45] plprompt")
        # Up: the file is named, described, then sent from the menu.
        term.send("w\r")
        term.expect("File name: ")
        term.send("up.bin\r")
        term.expect("Comment  : ")
        term.send("送るファイル\r")
        term.expect(r"\[56 pl_longcomment\]")
        term.expect(r"\d+: ")
        term.send("管理人へ\r")
        term.expect(r"\d+: ")
        term.send(".\r")
        term.expect("EDITOR>> ")
        term.send("w\r")
        term.expect(r"\[135 upselect")
        term.expect(">")
        term.send("6\r")
        term.expect(r"\[292 receiving ")
        term.send("\x1d")
        term.expect(r"r: receive a file")
        term.send("s\r")
        term.expect("file to send: ")
        term.send("up.bin\r")
        term.expect(r"\[27[45] plprompt")
        term.send("q\r")
        term.expect(PROMPT)
        term.send("bye\r")
        term.expect(pexpect.EOF)
    finally:
        term.close(force=True)
    downloaded = [n for n in os.listdir(files) if n != "up.bin"]
    assert len(downloaded) == 1
    assert (files / downloaded[0]).read_bytes() == bytes(range(256))
    stored = [p for p in glob.glob(host.path("pool", "files", "*.lib"))
              if open(p, "rb").read() == data]
    assert len(stored) == 1
    # Stored for others to take, as a plain file is, not owner-only.
    umask = os.umask(0)
    os.umask(umask)
    assert os.stat(stored[0]).st_mode & 0o777 == 0o666 & ~umask


def test_make_telnet_from_another_directory_finds_the_sites_port(tmp_path):
    """`make -f <tree>/Makefile telnet` started elsewhere calls the port of the
    tree's run/ site, else of its site/, never a guess."""
    import shutil
    import subprocess
    tree = tmp_path / "tree"
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    for site, port in (("site", 23456), ("run", 34567)):
        (tree / site / "bbsdata").mkdir(parents=True)
        (tree / site / "bbsdata" / "net.def").write_text("net_tasks 4\nnet_port %d\n" % port)
    shutil.copy(os.path.join(SOURCE, "Makefile"), tree / "Makefile")

    def called_port():
        out = subprocess.run(["make", "-n", "-s", "-f", str(tree / "Makefile"), "telnet"],
                             cwd=elsewhere, capture_output=True, text=True, check=True).stdout
        return re.search(r"sjis_telnet\.py 127\.0\.0\.1 (\S*)", out).group(1)

    assert called_port() == "34567"
    shutil.rmtree(tree / "run")
    assert called_port() == "23456"


def test_a_transfer_started_too_early_ends_with_ctrl_c(host_factory):
    """Ctrl-] r pressed before the host sends leaves rz waiting for a file
    that never comes: Ctrl-C (or Ctrl-] again) ends it, and the call goes on."""
    host = host_factory(users=[])
    host.start()
    term = make_telnet(host)
    try:
        for stop in ("\x03", "\x1d"):
            term.send("\x1d")
            term.expect(r"r: receive a file")
            term.send("r\r")
            term.expect("rz waiting to receive")
            term.send(stop)
            term.expect(r"\[sjis_telnet\] transfer ended", timeout=10)
            term.send("\r")
            term.expect(PROMPT)
        term.send("bye\r")
        term.expect(pexpect.EOF)
    finally:
        term.close(force=True)
