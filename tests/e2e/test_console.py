"""The console line: the status screen, the EXIT prompt and the exit codes."""

import re

import pexpect


def test_ctrl_c_asks_to_exit_and_y_ends_with_code_0(host_factory):
    host = host_factory()
    con = host.start()
    con.expect(r"ttyN00: standby")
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


def test_third_exit_request_asks_while_a_line_is_busy(host_factory):
    from kavohost import Caller
    host = host_factory()
    con = host.start()
    caller = Caller(host)
    caller.expect(rb"login: ")
    for _ in range(2):
        con.send("\x1b")
        # A bell, and no question.
        con.expect("\x07")
        assert con.expect([r"EXIT\?", pexpect.TIMEOUT], timeout=1) == 1
    con.send("q")
    con.expect(r"EXIT\? \(exit: Y or CR\)")
    con.send("n")
    con.expect("Q:Quit  Enter:login")
    # The count starts again after the question.
    con.send("\x1b")
    con.expect("\x07")
    caller.sock.close()


def test_summary_row_shows_lines_and_listeners(host_factory):
    host = host_factory(net={"net_tasks": "3"})
    con = host.start()
    con.expect(r" 0\(20\) \[3tty\(127\.0\.0\.1:%d\)/16www\(127\.0\.0\.1:%d\)\]" % (host.telnet_port, host.web_port))


def test_missing_definition_file_ends_with_code_1(host_factory):
    import os
    host = host_factory()
    os.remove(host.path("bbsdata", "velk.def"))
    con = host.start(wait_ready=False)
    con.expect(r"Fatal error: 'Read open error:bbsdata/velk\.def'")
    con.expect(pexpect.EOF)
    con.close()
    assert con.exitstatus == 1


def test_definition_file_name_too_long_is_refused_at_its_option(host_factory):
    # The longest name whose path in the data directory fits is read; a
    # longer one is named at its option, before anything tries to read it.
    import os
    host = host_factory()
    longest = "s" * 71
    os.rename(host.path("bbsdata", "system.def"), host.path("bbsdata", longest))
    host.start(args=["-s", longest])
    host.stop()
    con = host.start(args=["-s", longest + "x"], wait_ready=False)
    con.expect(r"file name too long for option 's'")
    con.expect(pexpect.EOF)
    con.close()
    assert con.exitstatus == 1


def test_first_start_takes_single_keys_and_hides_the_root_password(host_factory):
    from kavohost import Caller
    host = host_factory()
    con = host.start(wait_ready=False, env={"KAVOBBS_ROOT_PASSWORD": ""})
    con.expect(r"Do you want to make a new one <Y/N>\?")
    con.send("y")  # the key alone answers
    con.expect("Password for root: ")
    con.send("pass1234\r")
    con.expect("Again: ")
    con.send("pass1234\r")
    con.expect("Q:Quit  Enter:login")
    assert b"pass1234" not in con.before
    caller = Caller(host)
    caller.expect(rb"login: ")
    caller.send("root")
    caller.expect(rb"Password: ")
    caller.send("pass1234")
    # A new root record has no terminal settings yet: they are asked first.
    caller.expect(rb"\[254 width\]")


def test_port_in_use_names_the_port_the_setting_and_the_file(host_factory):
    import socket
    host = host_factory(users=[])
    with socket.socket() as busy:
        busy.bind(("127.0.0.1", host.telnet_port))
        busy.listen(1)
        con = host.start(wait_ready=False)
        con.expect(r"Can't listen on port %d: Address already in use\. Set net_port in "
                   r"bbsdata/net\.def to a free port" % host.telnet_port)
        con.expect(pexpect.EOF)
    con.close()
    assert con.exitstatus == 1


def test_temp_dir_open_to_others_is_named_with_what_is_wrong(host_factory):
    import os
    host = host_factory()
    priv = os.path.join(host.path("temp"), "kavobbs-%d" % os.geteuid())
    os.mkdir(priv, 0o755)
    os.chmod(priv, 0o755)
    con = host.start(wait_ready=False)
    con.expect(r"Can't create directory:\S*kavobbs-%d has mode 0755; others must have no access to it "
               r"\(chmod 700\)" % os.geteuid())
    con.expect(pexpect.EOF)
    con.close()
    assert con.exitstatus == 1


def test_three_exit_requests_typed_at_once_ask_while_a_line_is_busy(host_factory):
    from kavohost import Caller
    host = host_factory()
    con = host.start()
    con.expect(r"ttyN00: standby")
    caller = Caller(host)
    caller.expect(rb"login: ")
    # Typed faster than the bells ring: none of the three is lost.
    con.send("q\x1bq")
    con.expect("\x07")
    con.expect("\x07")
    con.expect(r"EXIT\? \(exit: Y or CR\)")
    con.send("n")
    con.expect("Q:Quit  Enter:login")
    caller.sock.close()


def test_a_web_line_freed_after_a_logout_shows_standby(host_factory):
    import subprocess
    from kavohost import ROOT_PASSWORD
    host = host_factory(users=[])
    con = host.start()
    con.expect(r"ttyW00: standby")

    def curl(*args):
        return subprocess.run(["curl", "-s", "-i", "--max-time", "20"] + list(args),
                              capture_output=True, check=True).stdout

    base = "http://127.0.0.1:%d" % host.web_port
    head = curl("-u", "root:" + ROOT_PASSWORD, base + "/bbs/")
    session = re.search(rb"(&session=\d+&r=[A-Za-z0-9+/]{5})", head).group(1).decode()
    curl(base + "/bbs?cmd=login" + session)
    con.expect(r"ttyW00:[ \d:]+root")
    curl(base + "/bbs?cmd=logout" + session)
    con.expect(r"ttyW00: standby")


def test_unanswered_exit_prompt_says_so_on_the_status_screen(host_factory):
    host = host_factory()
    con = host.start()
    con.expect(r"ttyN00: standby")
    con.send("q")
    con.expect(r"EXIT\? \(exit: Y or CR\)")
    # No answer: after its 5 seconds the status screen is back and tells why.
    con.expect("Q:Quit  Enter:login", timeout=30)
    con.expect(r"ttyN00: standby")
    con.expect(r"EXIT\? was not answered within 5 seconds: the host goes on")
    assert con.isalive()
