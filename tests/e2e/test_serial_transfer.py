"""Pool files over a serial line: a caller on the far side of the modem's
pseudo-terminal uploads with sz and downloads with rx."""

import hashlib
import os
import subprocess

from fakemodem import FakeModem
from kavohost import PROMPT

QUICK_MODEM = {"interval": "0", "ringcnt": "1", "erwait": "0", "beforecmd": "0", "ringwait": "0",
               "cwait": "0", "cmnpwait": "0", "afterring": "20", "flow": "N"}
USERS = [("taro", 2, "taropw")]
PL_PROMPT = rb"\[27[45] plprompt"


def sha(data):
    return hashlib.sha256(data).hexdigest()


def type_line(modem, text, then):
    modem.send(text + b"\r\n")
    return modem.expect(then, timeout=30)


def run_on_port(modem, argv, cwd):
    """Runs an lrzsz program on the modem's side of the pty, through socat
    on a socket pair: on the pty's master itself, the modes it sets on its
    terminal would be the host port's own (a pty's two ends share them), and
    on a pty of its own the answer it writes just before it exits can be
    lost when that pty closes. Its status is not looked at: socat fails
    when it cannot hand the host's next text to an lrzsz already gone; the
    files and the host's prompt tell."""
    fd = modem.master
    proc = subprocess.Popen(["socat", "FD:%d" % fd, "EXEC:%s" % " ".join(argv)], cwd=cwd,
                            pass_fds=(fd,), stderr=subprocess.DEVNULL)
    try:
        proc.wait(timeout=90)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def test_pool_files_cross_a_serial_line_both_ways(host_factory, tmp_path):
    # Every byte value (XON, XOFF, CAN, 0xFF among them) in whole 1 KiB
    # blocks, so X-modem's padding adds nothing.
    data = bytes(range(256)) * 8 + os.urandom(4096)
    src, dst = tmp_path / "src", tmp_path / "dst"
    src.mkdir()
    dst.mkdir()
    (src / "data.bin").write_bytes(data)
    modem = FakeModem()
    try:
        host = host_factory(modem=QUICK_MODEM, users=USERS)
        con = host.start(args=["-1", "modem.def"], env={"KAVOBBS_COM1": modem.device})
        modem.answer_commands(2)
        con.expect(r"ttyR00: standby")
        modem.send(b"\r\nRING\r\n")
        modem.expect(rb"ATA\r")
        modem.send(b"\r\nCONNECT 9600\r\n")
        modem.expect(rb"login: ", timeout=30)
        type_line(modem, b"taro", rb"Password: ")
        type_line(modem, b"taropw", PROMPT)
        type_line(modem, b"cd /pool", PROMPT)
        type_line(modem, b"down", PL_PROMPT)

        # Upload: Y-modem from sz, stored whole as file 4.
        type_line(modem, b"w", rb"File name: ")
        type_line(modem, b"data.bin", rb"Comment  : ")
        type_line(modem, b"serial upload", rb"\d+: ")
        type_line(modem, b"a file over the modem", rb"\d+: ")
        type_line(modem, b".", rb"EDITOR>> ")
        type_line(modem, b"w", rb"\[135 upselect[^\n]*\n(?:.*\n)*?>")
        # The host waits before its first request: sz is started first. (The
        # modem's flow command goes out on the line before the transfer.)
        type_line(modem, b"6", rb"\[292 receiving [^\]]*\][^\[]*\[12[23] [a-z]+\]\r\n")
        run_on_port(modem, ["sz", "--ymodem", "-q", "data.bin"], str(src))
        modem.expect(PL_PROMPT, timeout=30)
        with open(host.path("pool", "files", "f01_0004.lib"), "rb") as f:
            assert sha(f.read()) == sha(data)

        # Download: X-modem-1K to rx.
        type_line(modem, b"4", PL_PROMPT)
        type_line(modem, b"x 4", rb"\[124 xinfo[^\]]*\]\r\n")
        run_on_port(modem, ["rx", "-c", "-q", "data.bin"], str(dst))
        modem.expect(PL_PROMPT, timeout=30)
        assert sha((dst / "data.bin").read_bytes()) == sha(data)
    finally:
        modem.close()
