"""A network call over a serial line: the host dials through a scripted
Hayes modem on a pseudo-terminal, and the test plays the called host's side
of the line protocol byte by byte."""

import shutil
import time

import pytest

from fakemodem import FakeModem
from kavohost import set_keywords
from test_network_call import host_field, network_host, wait_field, wait_log

QUICK_MODEM = {"interval": "0", "ringcnt": "1", "erwait": "0", "beforecmd": "0", "ringwait": "0",
               "cwait": "0", "cmnpwait": "0", "afterring": "20", "flow": "N",
               "afterdial": "15", "atflow": "AT&K3", "atnflow": "AT&K0"}


@pytest.fixture
def dialler(tmp_path):
    modem = FakeModem()
    host = network_host(tmp_path, "a", 101, "alpha", 202, "beta", "ATDT5551234", "linkpw")
    set_keywords(host.path("bbsdata", "modem.def"), QUICK_MODEM)
    host.start(args=["-1", "modem.def"], env={"KAVOBBS_COM1": modem.device})
    modem.answer_commands(2)
    host.console.expect(r"ttyR00: standby")
    yield host, modem
    host.stop()
    modem.close()
    shutil.rmtree(host.temp, ignore_errors=True)


def dial(host, modem):
    host.console.send("w")
    modem.expect(rb"ATDT5551234\r", timeout=30)


def answer_like_getty(modem, wanted):
    """Plays the called host's getty: every lone CR the caller sends gets a
    new login prompt, until `wanted` comes. Returns what came before it."""
    before = b""
    while True:
        m = modem.expect(rb"(?:" + wanted + rb")|\r", timeout=30)
        before += m.string[:m.start()]
        if m.group(0) != b"\r":
            return before
        before += m.group(0)
        modem.send(b"\r\nlogin: ")


def test_busy_number_keeps_the_request_and_the_access_time(dialler):
    host, modem = dialler
    dial(host, modem)
    modem.send(b"\r\nBUSY\r\n")
    log = wait_log(host, " !error on calling (busy)")
    assert "access to beta --" in log
    end = time.time() + 20
    while host_field(host, 176, "<I") == 0 and time.time() < end:
        time.sleep(0.1)
    assert host_field(host, 176, "<I") > 0   # last_try set: the record is written
    assert host_field(host, 202, "<B") == 1  # call request kept
    assert host_field(host, 172, "<I") == 0  # last_access unchanged


def test_connected_call_speaks_the_protocol_on_the_wire(dialler):
    host, modem = dialler
    dial(host, modem)
    modem.send(b"\r\nCONNECT 9600\r\n")
    before_login = answer_like_getty(modem, rb"@alpha\r")
    # online, no modem command reaches the peer: only the wake-up CRs
    assert before_login.strip(b"\r") == b""
    modem.send(b"Password: ")
    modem.expect(rb"linkpw\r")
    modem.send(b"[SEQUENCE]\r")
    modem.expect(rb"0101/2/9\r")
    modem.send(b"[READY7/4]\r")
    modem.expect(rb"\[VLINK\]\r")
    # level 7: the mark alone; one past every record's change, so no list is due
    modem.send(b"%d\r" % (int(time.time()) + 86400))
    modem.expect(rb"\[DONE\]\r")
    modem.expect(rb"\[ASK\]\r")
    log = wait_log(host, " connected 9600bps")
    assert "access to beta --" in log
    # no "[LOGIN]" follows: the call ends without a result line
    assert wait_field(host, 202, "<B", 0) == 0  # call request cleared
    assert host_field(host, 203, "<B") == 4     # the READY line's protocol
    assert host_field(host, 181, "<B") == 0     # busy cleared at READY
    assert "!error" not in log


def test_console_w_during_the_dial_aborts_the_call(dialler):
    host, modem = dialler
    dial(host, modem)
    host.console.send("w")  # a pass is running on line 1: its call stops
    modem.expect(rb"   ")    # the blanks that stop the modem's dialling
    log = wait_log(host, " !error on calling (by abort)")
    assert "access to beta --" in log
    end = time.time() + 20
    while host_field(host, 176, "<I") == 0 and time.time() < end:
        time.sleep(0.1)
    assert host_field(host, 202, "<B") == 0  # an aborted attempt ends the request
    assert host_field(host, 172, "<I") == 0  # but is no access
