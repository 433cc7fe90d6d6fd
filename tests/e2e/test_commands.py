"""General commands over telnet: who, time, ver, help, su with a wrong
password, and the shutdown countdown that ends in single-user mode."""

import os
import re
import time

import pexpect

from kavohost import ROOT_PASSWORD, Caller, PROMPT


def test_who_time_ver_and_help(host_factory):
    host = host_factory(users=[("taro", 2, "taropw")])
    host.start()
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    taro = Caller(host)
    taro.login("taro", "taropw")

    got = taro.command("memo at lunch")
    assert b"at lunch" in got
    got = root.command("who")
    assert b"[246 who 2]" in got
    assert re.search(rb"\[247 wholist ttyN\d\d\| \|root\|", got)
    assert re.search(rb"\[247 wholist ttyN\d\d\| \|taro\|[^\r\n]*\|at lunch\]", got)

    assert re.search(rb"\[199 time [^\]]+\]", root.command("time"))
    assert b"KAVO-BBS ver 2.0b7" in root.command("ver")
    assert b"[262 nohelp]" in root.command("help no-such")
    assert b"[262 nohelp]" in root.command("help ../user")
    got = root.command("help")
    assert b"[262 nohelp]" not in got and b"[43 typeoff]" not in got
    # profileit asks whose profile; an empty answer ends it.
    taro.send("profileit")
    taro.expect(rb"\[53 user_request\] ")
    taro.command("")
    # Sysop commands are refused to others.
    assert b"[43 typeoff]" in taro.command("shutdown 5")
    root.close()
    taro.close()


def test_su_with_a_wrong_password_drops_the_line(host_factory):
    host = host_factory(users=[("taro", 2, "taropw")])
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    taro.send("su root")
    taro.expect(rb"\[201 susure\] \(y/\[n\]\)")
    taro.send("y")
    taro.expect(rb"Password:")
    taro.send("wrong")
    assert taro.closed()
    # The host goes on serving.
    again = Caller(host)
    again.login("taro", "taropw")
    again.close()


def test_shutdown_countdown_cuts_callers_then_terminate(host_factory):
    host = host_factory(users=[("taro", 2, "taropw")])
    host.start()
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    taro = Caller(host)
    taro.login("taro", "taropw")
    # A caller left at the login prompt is cut at the deadline as well.
    stranger = Caller(host)
    stranger.expect(rb"login: ")

    assert b"shutdown [minutes]" in root.command("shutdown")
    root.send("shutdown 0")
    root.expect(rb"\[321 askshutdown 0\] \(y/\[n\]\)")
    root.send("y")
    root.expect(PROMPT)
    # The other caller is warned and cut once the deadline has passed.
    taro.expect(rb"\[324 forceshutdown\]", timeout=20)
    assert taro.closed(timeout=20)
    assert stranger.closed(timeout=20)
    # The sysop's line goes to single-user mode ...
    root.expect(rb"\[322 singleuser\]", timeout=20)
    # A web visitor reads that the host is closing, not an empty reply.
    from test_users import curl
    answer = curl("http://127.0.0.1:%d/bbs/" % host.web_port)
    assert answer.startswith(b"HTTP/1.0 503 ") and b"[426 shuttingdown]" in answer, answer
    root.send("ver")
    root.expect(rb"# ")
    assert b"Already" not in root.buf
    # ... from which shutdown terminates the host with exit code 0.
    root.send("shutdown")
    root.expect(rb"terminate KAVO-BBS")
    root.send("y")
    host.console.expect(pexpect.EOF, timeout=20)
    host.console.close()
    assert host.console.exitstatus == 0


def test_seqset_moves_every_mark_and_the_host_lives_on(host_factory):
    host = host_factory(users=[("taro", 2, "taropw")])
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    taro.send("seqset")
    taro.expect(rb"set sequencer :")
    taro.send("")
    taro.expect(rb"\[300 seq_set [^\]]+\]")
    taro.expect(PROMPT)
    taro.command("who")
    assert host.console.isalive()


def test_a_running_shell_escape_leaves_the_other_lines_answering(host_factory, tmp_path):
    host = host_factory(users=[("taro", 2, "taropw")])
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    gate = str(tmp_path / "gate")
    os.mkfifo(gate)
    # The command runs until the test opens the gate.
    root.send("!cat " + gate)
    # Opening the gate's writing end succeeds once cat has it open to read.
    deadline = time.time() + 20
    while True:
        try:
            fd = os.open(gate, os.O_WRONLY | os.O_NONBLOCK)
            break
        except OSError:
            assert time.time() < deadline, "the shell escape never started"
            time.sleep(0.02)
    newcomer = Caller(host)
    newcomer.expect(rb"login: ")
    assert b"taro" in taro.command("who")
    os.write(fd, b"gate opened\n")
    os.close(fd)
    root.expect(rb"gate opened")
    root.expect(PROMPT)


def test_every_command_the_help_index_lists_has_its_help(host_factory):
    host = host_factory(users=[])
    host.start()
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    index = open(host.path("help", "help.TXT"), "rb").read().decode("cp932")
    # The entries are indented; each column starts with the command word.
    words = {w for line in index.splitlines() if line.startswith("   ")
             for w in re.findall(r"(?:^ {3}|\s{2,})([a-z]+)\b", line)}
    assert {"down", "check", "prof", "read", "bye"} <= words
    missing = [w for w in sorted(words) if b"[262 nohelp]" in root.command("help " + w)]
    assert missing == []


def test_web_visitors_are_told_the_host_is_closing(host_factory):
    # Once a shutdown is under way no new web session starts: a visitor
    # reads why (the words a telnet caller gets), a session already open
    # goes on until the deadline.
    from test_users import curl, web_session
    host = host_factory(users=[("taro", 2, "taropw")])
    host.start()
    base, s = web_session(host, "taro", "taropw")
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    root.send("shutdown 5")
    root.expect(rb"\[321 askshutdown 5\] \(y/\[n\]\)")
    root.send("y")
    root.expect(PROMPT)

    answer = curl(base + "/bbs/")
    assert answer.startswith(b"HTTP/1.0 503 "), answer
    assert b"[426 shuttingdown]" in answer, answer
    assert curl(base + "/bbs?cmd=login" + s).startswith(b"HTTP/1.0 200")
    root.close()
