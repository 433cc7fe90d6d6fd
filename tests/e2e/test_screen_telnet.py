"""The README's way to call from a UTF-8 terminal: telnet inside screen with
tools/screenrc-sjis. What the host sends in Shift-JIS reaches the terminal
as UTF-8, and Japanese typed in UTF-8 is stored by the host in Shift-JIS."""

import glob
import os

import pexpect

from kavohost import ROOT_PASSWORD
from sitecopy import SOURCE

PROMPT = r"\[421 defaultprompt\][^\r\n]*> "


def test_screen_with_the_shipped_settings_converts_both_ways(host_factory, tmp_path):
    host = host_factory(users=[])
    host.start()
    screens = tmp_path / "screens"
    screens.mkdir(mode=0o700)
    env = dict(os.environ, LANG="C.UTF-8", LC_ALL="C.UTF-8", TERM="vt100", SCREENDIR=str(screens))
    # The command of the README, run from the source tree.
    term = pexpect.spawn("screen", ["-U", "-c", "tools/screenrc-sjis", "telnet", "127.0.0.1",
                                    str(host.telnet_port)],
                         cwd=SOURCE, env=env, timeout=20, dimensions=(40, 120), encoding="utf-8",
                         codec_errors="replace")
    try:
        term.expect("KAVO-BBS へようこそ")  # the banner, in the terminal's UTF-8
        term.expect("login: ")
        term.send("root\r")
        term.expect("Password: ")
        term.send(ROOT_PASSWORD + "\r")
        term.expect(PROMPT)
        term.send("board/general\r")
        term.expect(PROMPT)
        term.send("write\r")
        term.expect(r"\[301 title\] ")
        term.send("日本語の題名\r")
        term.expect(r"\[100 editor_add\]")
        term.expect(r"\d+: ")
        term.send("かなと漢字の本文\r")
        term.expect(r"\d+: ")
        term.send(".\r")
        term.expect("EDITOR>> ")
        term.send("w\r")
        term.expect(PROMPT)
        term.send("bye\r")
        term.expect(pexpect.EOF)
    finally:
        term.close(force=True)
    stored = b"".join(open(p, "rb").read() for p in glob.glob(host.path("board", "general", "*"))
                      if os.path.isfile(p))
    assert "日本語の題名".encode("cp932") in stored
    assert "かなと漢字の本文".encode("cp932") in stored
    assert "日本語".encode("utf-8") not in stored
