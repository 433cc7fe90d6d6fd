"""Serial lines: the modem is initialised, a ring is answered and a caller
connects, on a pseudo-terminal played by a scripted modem."""

import pytest

from fakemodem import FakeModem

QUICK_MODEM = {"interval": "0", "ringcnt": "1", "erwait": "0", "beforecmd": "0", "ringwait": "0",
               "cwait": "0", "cmnpwait": "0", "afterring": "20", "flow": "N"}


# A modem that reports its port speed answers 115200, above the classic
# modem speeds; the site's "CONNECT %d" row must still take the call.
@pytest.mark.parametrize("speed", [b"9600", b"115200"])
def test_modem_is_initialised_and_answers_a_ring(host_factory, speed):
    modem = FakeModem()
    try:
        host = host_factory(modem=QUICK_MODEM)
        con = host.start(args=["-1", "modem.def"], env={"KAVOBBS_COM1": modem.device})
        commands = modem.answer_commands(2)
        assert commands == [b"AT&F&C1&D2S0=0", b"ATE0V1Q0X4"]
        con.expect(r"ttyR00: standby")
        modem.send(b"\r\nRING\r\n")
        modem.expect(rb"ATA\r")
        modem.send(b"\r\nCONNECT " + speed + b"\r\n")
        # The connected caller reaches the login sequence.
        modem.expect(rb"login")
    finally:
        modem.close()
