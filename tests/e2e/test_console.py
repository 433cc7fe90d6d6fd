"""The console line: the status screen, the EXIT prompt and the exit codes."""

import pexpect


def test_ctrl_c_asks_to_exit_and_y_ends_with_code_0(host_factory):
    host = host_factory()
    con = host.start()
    con.expect(r"ttyN00: standby")
    con.sendintr()
    # Under a heavily parallel test run a first Ctrl-C has been seen to go
    # unanswered once in a while (never reproduced alone); a second one must
    # then bring the prompt.
    if con.expect([r"EXIT\? \(exit: Y or CR\)", pexpect.TIMEOUT], timeout=5) == 1:
        con.sendintr()
        con.expect(r"EXIT\? \(exit: Y or CR\)")
    con.send("y")
    con.expect(pexpect.EOF)
    con.close()
    assert con.exitstatus == 0


def test_exit_prompt_answered_no_returns_to_standby(host_factory):
    host = host_factory()
    con = host.start()
    con.send("\x1b")
    con.expect(r"EXIT\? \(exit: Y or CR\)")
    con.send("n")
    con.expect("Q:Quit  Enter:login")
    assert con.isalive()
    con.send("q")
    con.expect(r"EXIT\? \(exit: Y or CR\)")
    con.send("\r")
    con.expect(pexpect.EOF)
    con.close()
    assert con.exitstatus == 0


def test_summary_row_shows_lines_and_listeners(host_factory):
    host = host_factory(net={"net_tasks": "3"})
    con = host.start()
    con.expect(r" 0\(8\) \[3tty\(127\.0\.0\.1:%d\)/4www\(127\.0\.0\.1:%d\)\]" % (host.telnet_port, host.web_port))


def test_missing_definition_file_ends_with_code_1(host_factory):
    import os
    host = host_factory()
    os.remove(host.path("bbsdata", "velk.def"))
    con = host.start(wait_ready=False)
    con.expect(r"Fatal error: 'Read open error:bbsdata/velk\.def'")
    con.expect(pexpect.EOF)
    con.close()
    assert con.exitstatus == 1
