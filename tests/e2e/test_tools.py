"""The companion programs: tokmill as a pipe and on files, and the data
converters dmig_user and dmig_host on a copy of the default site, with the
host reading the converted user file."""

import os
import socket
import stat
import struct
import subprocess
import time

from kavohost import ROOT_PASSWORD, Caller, user_record

BUILD = os.environ.get("KAVOBBS_BUILD") or os.path.dirname(os.environ.get("KAVOBBS_BIN", "kavobbs"))
ENV = dict(os.environ, LANG="C", LC_ALL="C")


def tool(name, args, cwd=None, stdin=b""):
    return subprocess.run([os.path.join(BUILD, name)] + list(args), input=stdin, cwd=cwd, env=ENV,
                          capture_output=True, timeout=60)


# ---- tokmill ---------------------------------------------------------------

def local_lookup():
    """What the filter must give for %hostname% and %ip%."""
    name = socket.gethostname()
    try:
        infos = socket.getaddrinfo(name, None, socket.AF_INET, socket.SOCK_STREAM)
    except socket.gaierror:
        return None
    return name, infos[0][4][0]


def test_tokmill_pipe_stamps_date_host_and_address():
    text = b"%year%|%05mday%|%-10day%|%3month%|%hostname%|%ip%|%ip9%|%x.y%|%year"
    before = time.localtime()
    r = tool("tokmill", [], stdin=text)
    after = time.localtime()
    assert r.returncode == 0 and r.stderr == b""
    fields = r.stdout.split(b"|")
    assert len(fields) == 9
    stamps = [[b"%d" % t.tm_year, b"%05d" % t.tm_mday, time.strftime("%a", t).ljust(10).encode(),
               b"%3d" % t.tm_mon] for t in (before, after)]
    assert fields[:4] in stamps
    looked = local_lookup()
    if looked:
        assert fields[4:6] == [looked[0].encode(), looked[1].encode()]
    assert fields[6] in (b"!Illegal IP number!", b"!error!")
    assert fields[7:] == [b"%x.y%", b"%year"]


def test_tokmill_files_usage_and_errors(tmp_path):
    src, dst = tmp_path / "in.txt", tmp_path / "out.txt"
    src.write_bytes(b"\x82\xa0%shortyear% 100%\r\n%%\n")
    r = tool("tokmill", [str(src), str(dst)])
    assert r.returncode == 0 and r.stdout == b""
    yy = time.localtime().tm_year % 100
    assert dst.read_bytes() in (b"\x82\xa0%d 100%%\r\n%%%%\n" % y for y in (yy, (yy + 1) % 100))
    r = tool("tokmill", ["-", str(dst)], stdin=b"%sec%")
    assert r.returncode == 0 and dst.read_bytes().isdigit()

    r = tool("tokmill", ["-h"])
    assert r.returncode == 1 and r.stdout == b""
    assert r.stderr.startswith(b"tokmill Version 1.0\nusage: tokmill [<infile> [<outfile>]]\n  prefixes\n")
    r = tool("tokmill", ["a", "b", "c"])
    assert r.returncode == 1 and r.stderr.count(b"tokmill Version 1.0") == 1
    assert r.stderr.endswith(b"  tokmill -h for more details.\n")
    missing = str(tmp_path / "none.txt")
    r = tool("tokmill", [missing])
    assert r.returncode == 1 and r.stderr == b"can't open %s\n" % missing.encode()


# ---- dmig_user -------------------------------------------------------------

def old_user(serial, uid, level, password):
    """A 1.3x user record (1024 bytes): the head and the settings at the
    offsets the current record has, pool and board marks where the old
    layout kept them."""
    new = user_record(serial, uid, level, password)
    rec = bytearray(1024)
    rec[0:102] = new[0:102]
    rec[552:880] = new[552:880]
    struct.pack_into("<i", rec, 102, 11)   # pool mark 1
    struct.pack_into("<i", rec, 302, 22)   # board mark 1
    return bytes(rec)


def mode(path):
    return stat.S_IMODE(os.stat(path).st_mode)


def test_dmig_user_output_is_read_by_the_host(host_factory):
    host = host_factory()
    udir = host.path("user")
    old = old_user(1, "root", 9, ROOT_PASSWORD) + old_user(2, "taro", 2, "secret9") + b"tail"
    with open(os.path.join(udir, "user.dat"), "wb") as f:
        f.write(old)
    os.chmod(os.path.join(udir, "user.dat"), 0o644)

    r = tool("dmig_user", [], cwd=udir)
    assert r.returncode == 1 and r.stdout.startswith(b"user data converter from KAVOBBS version 1.3x")
    r = tool("dmig_user", ["go"], cwd=udir)
    assert r.returncode == 0, r.stdout
    assert r.stdout == (b"renaming 'user.dat' to 'user.old'\nopening obsolete user data\n"
                        b"opening new user data file\nconverting 'user.dat'..\n")
    assert sorted(f for f in os.listdir(udir) if not f.startswith(".keep")) == ["user.dat", "user.old"]
    assert open(os.path.join(udir, "user.old"), "rb").read() == old
    assert mode(os.path.join(udir, "user.dat")) == 0o600 and mode(os.path.join(udir, "user.old")) == 0o600
    new = open(os.path.join(udir, "user.dat"), "rb").read()
    assert len(new) == 2 * 2048
    assert struct.unpack_from("<H", new, 2048 + 880)[0] == 512
    assert struct.unpack_from("<i", new, 2048 + 182)[0] == 11
    assert struct.unpack_from("<i", new, 2048 + 882)[0] == 22

    # A second run keeps the first backup.
    r = tool("dmig_user", ["go"], cwd=udir, stdin=b"y\n")
    assert r.returncode == 1 and b"can't rename 'user.dat' to 'user.old'" in r.stdout
    assert open(os.path.join(udir, "user.old"), "rb").read() == old

    host.start()
    c = Caller(host)
    c.login("taro", "secret9")
    c.send("bye")
    assert c.closed()
    # The host sealed the clear passwords when it loaded the file.
    data = open(os.path.join(udir, "user.dat"), "rb").read()
    assert b"secret9" not in data and ROOT_PASSWORD.encode() not in data


def test_dmig_user_question_answered_no_restores_the_file(tmp_path):
    new = user_record(1, "root", 9, "x") + user_record(2, "taro", 1, "y")
    (tmp_path / "user.dat").write_bytes(new)
    r = tool("dmig_user", ["go"], cwd=tmp_path, stdin=b"n\n")
    assert r.returncode == 1
    assert r.stdout.endswith(b"converting 'user.dat'.\nThis file looks like a new data format.  "
                             b"Do anyway <Y/[N]>?Aborted\n")
    assert os.listdir(tmp_path) == ["user.dat"]
    assert (tmp_path / "user.dat").read_bytes() == new


# ---- dmig_host -------------------------------------------------------------

def old_host(serial, command, password, remote):
    rec = bytearray(2048)
    struct.pack_into("<h128sBBBBhhh", rec, 0, serial, command, 0, 4, 0, 3, serial, 30, 24)
    rec[140:164] = b"\x01" * 24
    struct.pack_into("<10s", rec, 190, password)
    struct.pack_into("<i", rec, 202, 1700000000)
    struct.pack_into("<22s", rec, 322, remote)
    rec[1502] = 1
    return bytes(rec)


def test_dmig_host_converts_every_whole_record(tmp_path):
    old = b"".join(old_host(i + 1, b"host%d.example.jp:23" % i, b"pw%d" % i, b"remote%d" % i)
                   for i in range(30)) + b"\0" * 100
    (tmp_path / "host.dat").write_bytes(old)
    r = tool("dmig_host", ["go"], cwd=tmp_path)
    assert r.returncode == 0
    assert r.stdout == (b"renaming 'host.dat' to 'host.old'\nopening obsolete host data\n"
                        b"opening new host data file\nconverting 'host.dat'" + b"." * 30 + b"\n")
    new = (tmp_path / "host.dat").read_bytes()
    assert len(new) == 30 * 5120 and (tmp_path / "host.old").read_bytes() == old
    for i in range(30):
        rec = new[i * 5120:(i + 1) * 5120]
        serial, command = struct.unpack_from("<h128s", rec, 0)
        assert serial == i + 1 and command.rstrip(b"\0") == b"host%d.example.jp:23" % i
        assert struct.unpack_from("<10s", rec, 190)[0].rstrip(b"\0") == b"pw%d" % i
        assert rec[202] == 1 and struct.unpack_from("<H", rec, 204)[0] == 0x200
        assert struct.unpack_from("<i", rec, 206)[0] == 1700000000
        assert struct.unpack_from("<22s", rec, 606)[0].rstrip(b"\0") == b"remote%d" % i
        assert rec[4106:] == b"\0" * 1014
    assert mode(tmp_path / "host.dat") == 0o600 and mode(tmp_path / "host.old") == 0o600
