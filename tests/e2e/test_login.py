"""Callers log in and out over telnet: user records, access rights, the
access log and the clean-up after a dropped line."""

import glob
import os
import struct
import time

from kavohost import ROOT_PASSWORD, PROMPT, Caller

LOG = struct.Struct("<IIIbbBBbbh10s18s")


def log_records(host):
    """Every written record of the access log, oldest first."""
    out = []
    for path in sorted(glob.glob(host.path("**", "log_*.dat"), recursive=True)):
        data = open(path, "rb").read()
        for off in range(0, len(data) - LOG.size + 1, LOG.size):
            rec = LOG.unpack_from(data, off)
            if rec[9]:
                out.append(rec)
    return out


def wait_for(predicate, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return False


def set_level_flag(host, table, index, level, value):
    """Changes one per-level access value of an area record in a site copy."""
    path = host.path("bbsdata", table)
    with open(path, "r+b") as f:
        f.seek(index * 256 + 56 + 2 * level)
        f.write(struct.pack("<h", value))


def test_root_session_leaves_one_log_record(host_factory):
    host = host_factory(users=[])
    host.start()
    c = Caller(host)
    out = c.login("root", ROOT_PASSWORD)
    assert b"[180 logincount 1]" in out
    c.send("bye")
    assert c.closed()
    assert wait_for(lambda: log_records(host) and log_records(host)[-1][2] != 0)
    (rec,) = log_records(host)
    log_no, login_time, logout_time, _speed, kind, reason, pwfail, _hidden, _chan, serial, uid, _h = rec
    assert (log_no, serial, uid.rstrip(b"\0"), reason, pwfail, kind) == (1, 1, b"root", 0, 0, 100)
    assert logout_time >= login_time > 0


def test_wrong_password_is_counted_and_retried(host_factory):
    host = host_factory(users=[])
    host.start()
    c = Caller(host)
    c.expect(rb"login: ")
    c.send("root")
    c.expect(rb"Password: ")
    c.send("nottheone")
    c.expect(rb"\[152 incorrect\]\r\nlogin: ")
    c.send("root")
    c.expect(rb"Password: ")
    c.send(ROOT_PASSWORD)
    c.expect(PROMPT)
    c.send("bye")
    assert c.closed()
    assert wait_for(lambda: log_records(host) and log_records(host)[-1][2] != 0)
    assert log_records(host)[-1][6] == 1  # one wrong password since the last login


def test_guest_has_no_password_and_sees_only_its_areas(host_factory):
    host = host_factory(users=[("guest", 0, "")])
    set_level_flag(host, "board.dat", 0, 0, 1)  # general: list only for guests
    host.start()
    c = Caller(host)
    c.login("guest", "")
    listing = c.command("system")
    listing = c.command("l")
    assert b"|journal|" in listing
    assert b"|errors|" not in listing  # hidden below level 9
    c.command("..")
    c.command("board")
    listing = c.command("l")
    assert b"|general|" in listing
    assert b"[44 denied]" in c.command("general")  # listed, but not to be read
    assert b"[44 denied]" in c.command("l general")  # nor its articles listed
    c.send("bye")
    assert c.closed()


def test_fresh_site_has_the_guest_its_welcome_offers(host_factory):
    host = host_factory()
    host.start()
    c = Caller(host)
    banner = c.expect(rb"login: ")
    assert b" guest " in banner
    assert b" info " not in banner  # no information pages yet, so not offered
    c.send("guest")
    c.expect(PROMPT)  # no password asked
    # The short command words of the help list have their help.
    for word in ("r", "w", "l", "cd", "q", "k", "f", "bye"):
        assert b"[262 nohelp]" not in c.command("help " + word), word
    c.send("bye")
    assert c.closed()


def test_dropped_line_is_logged_with_reason_1(host_factory):
    host = host_factory(users=[])
    host.start()
    c = Caller(host)
    c.login("root", ROOT_PASSWORD)
    c.close()
    assert wait_for(lambda: log_records(host) and log_records(host)[-1][2] != 0)
    assert log_records(host)[-1][5] == 1


def test_no_password_is_stored_in_the_clear(host_factory):
    host = host_factory(users=[("taro", 1, "secret9")])
    host.start()
    c = Caller(host)
    c.login("taro", "secret9")
    c.send("bye")
    assert c.closed()
    assert wait_for(lambda: log_records(host) and log_records(host)[-1][2] != 0)
    for d, _, names in os.walk(host.root):
        for name in names:
            data = open(os.path.join(d, name), "rb").read()
            assert b"secret9" not in data, name
            assert ROOT_PASSWORD.encode() not in data, name


def test_second_login_of_one_user_ends_the_first(host_factory):
    host = host_factory(users=[])
    host.start()
    first = Caller(host)
    first.login("root", ROOT_PASSWORD)
    second = Caller(host)
    second.login("root", ROOT_PASSWORD)
    assert first.closed()
    out = second.command("l")
    assert b"|system|" in out
    second.send("bye")
    assert second.closed()
    assert wait_for(lambda: len(log_records(host)) == 2 and all(r[2] for r in log_records(host)))
