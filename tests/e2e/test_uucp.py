"""The UUCP side of Internet mail: the sysop's UUCP area, polls whose outside
program is Taylor UUCP (uucico fetches rmail jobs from a mail server over a
pipe and the host delivers them, setting malformed ones aside; a caller's
Internet mail leaves in the same call and the server's uuxqt runs its
rmail), and a poll without a command, which ends the host with exit code
255."""

import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

import pexpect
import pytest

from kavohost import PROMPT, ROOT_PASSWORD, Caller, set_keywords

HERE = os.path.dirname(os.path.abspath(__file__))
UUCICO = "/usr/lib/uucp/uucico"
UUX = "/usr/bin/uux"
UUXQT = "/usr/sbin/uuxqt"


def uucp_site(host, **values):
    keys = {"uucp_mail": "Y", "uucp_domain": "kavo.example.jp", "uucp_mserv": "mailsrv",
            "uucp_spool": "uucp", "uucp_cmd": "", "uucp_intvf": "0", "uucp_intvn": "0"}
    keys.update(values)
    set_keywords(host.path("bbsdata", "uucp.def"), keys)


def ulog(host):
    text = b""
    for name in sorted(os.listdir(host.path("uucp"))):
        if name.startswith("ulog"):
            with open(host.path("uucp", name), "rb") as f:
                text += f.read()
    return text


def known_hosts(host, hosts):
    """This host (ID 100, "home") and the network hosts it knows of."""
    set_keywords(host.path("bbsdata", "velk.def"), {"velk_id": "100", "velk_name": "home"})
    records = b""
    for i, (hid, name) in enumerate([(100, "home")] + hosts):
        rec = bytearray(256)
        struct.pack_into("<hiII18s", rec, 0, i, hid, 0, 0, name.encode())
        records += bytes(rec)
    with open(host.path("velk", "velklink.dat"), "wb") as f:
        f.write(records)


def uucp_records(host):
    with open(host.path("uucp", "uucp.dat"), "rb") as f:
        data = f.read()
    assert len(data) % 256 == 0
    return [struct.unpack_from("<ihh", data, off) for off in range(0, len(data), 256)]


def test_sysop_area_dialog(host_factory):
    host = host_factory(users=[("taro", 2, "taropw")])
    uucp_site(host)
    known_hosts(host, [(200, "beta"), (300, "gamma")])
    host.start()
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    root.command("system")
    got = root.command("uucp")
    assert b"[307 uucp_infono]" in got
    assert b"[308 uucp_help" in root.command("what")
    assert b"[111 illegal]" in root.command("add")
    assert b"[218 velk_nosuch]" in root.command("add nowhere")
    assert b"[218 velk_nosuch]" in root.command("kill beta")

    root.command("add beta")
    root.command("add gamma")
    assert b"[311 uucp_list]\r\n beta\r\n gamma\r\n" in root.command("l")
    root.command("kill beta")  # switched off
    assert b"[311 uucp_list]\r\n-beta\r\n gamma\r\n" in root.command("l")
    root.command("kill beta")  # deleted
    got = root.command("l")
    assert b"beta" not in got and b" gamma\r\n" in got
    assert b"[218 velk_nosuch]" in root.command("kill beta")
    assert uucp_records(host) == [(200, 0, 1), (300, 1, 0)]
    root.command("add beta")  # its old record comes back
    assert uucp_records(host) == [(200, 1, 0), (300, 1, 0)]
    root.command("q")
    assert b"[306 uucp_info 2]" in root.command("uucp")
    root.close()

    # Others do not see the area at all.
    taro = Caller(host)
    taro.login("taro", "taropw")
    taro.command("system")
    got = taro.command("uucp")
    assert b"[306 uucp_info" not in got and b"[307 uucp_infono]" not in got
    assert b"[311 uucp_list]" not in taro.command("l")
    assert uucp_records(host) == [(200, 1, 0), (300, 1, 0)]
    taro.close()
    host.stop()


def test_poll_without_command_ends_host_with_255(host_factory):
    host = host_factory()
    uucp_site(host)
    console = host.start()
    console.send("U")
    console.expect(pexpect.EOF, timeout=20)
    console.close()
    assert console.exitstatus == 255
    assert b"-- uucp polling " in ulog(host)


def taylor_node(base, name, sys_text, port_text=""):
    """A Taylor UUCP configuration of its own in base/name (world-writable,
    since the programs switch to the uucp user)."""
    d = os.path.join(base, name)
    for sub in ("spool", "pub", "lock"):
        os.makedirs(os.path.join(d, sub))
    conf = {"nodename": name}
    for key in ("spool", "pubdir", "lockdir"):
        conf[key] = os.path.join(d, {"pubdir": "pub", "lockdir": "lock"}.get(key, key))
    for key, f in (("logfile", "Log"), ("statfile", "Stats"), ("debugfile", "Debug"), ("sysfile", "sys"),
                   ("portfile", "port"), ("dialfile", "dial"), ("callfile", "call"), ("passwdfile", "passwd")):
        conf[key] = os.path.join(d, f)
    with open(os.path.join(d, "config"), "w") as f:
        f.write("".join("%s %s\n" % kv for kv in conf.items()))
    for f, text in (("sys", sys_text), ("port", port_text), ("dial", ""), ("call", ""), ("passwd", "")):
        with open(os.path.join(d, f), "w") as fh:
            fh.write(text)
    for root, dirs, files in os.walk(base):
        for n in dirs + files:
            os.chmod(os.path.join(root, n), 0o777)
    os.chmod(base, 0o777)
    return os.path.join(d, "config")


def poll_script(base, node):
    """uucp_cmd's script: the host's jobs into Taylor's spool, a call to the
    mail server, and what arrived into the host's spool."""
    glue = "%s %s %%s %s uucp mailsrv kavo\n" % (sys.executable, os.path.join(HERE, "uucp_spool.py"),
                                                os.path.join(base, "kavo", "spool", "mailsrv"))
    return (glue % "send" + "%s -I %s -q -D -S mailsrv || exit 1\n" % (UUCICO, node) + glue % "receive")


@pytest.fixture
def taylor_base():
    """A directory the programs can reach after they switch to the uucp
    user (the test's own temporary directory is private to its owner)."""
    base = tempfile.mkdtemp(prefix="kavo_uucp_")
    os.chmod(base, 0o777)
    yield base
    shutil.rmtree(base, ignore_errors=True)


@pytest.mark.skipif(not os.path.exists(UUCICO), reason="Taylor UUCP is not installed")
def test_poll_with_taylor_uucp_delivers_rmail(host_factory, taylor_base):
    host = host_factory(users=[("taro", 2, "taropw"), ("hana", 2, "hanapw")])
    base = taylor_base
    server = taylor_node(base, "mailsrv", "system kavo\ncalled-login kavo\ncommands rmail\nprotocol g\n")
    node = taylor_node(base, "kavo", "system mailsrv\ntime any\nport pipe\nchat \"\"\nprotocol g\n",
                       "port pipe\ntype pipe\ncommand %s -I %s -q -u kavo\n" % (UUCICO, server))
    # The mail server queues two mails for the host and one job that is no rmail.
    mail = (b"From someone@example.test Thu Dec 17 10:00:00 2026\n"
            b"From: someone@example.test\nSubject: uucp test\n\nbody over uucp\n")
    for cmd in (["kavo!rmail", "taro@kavo.example.jp", "hana@kavo.example.jp"], ["kavo!cat", "taro"]):
        subprocess.run([UUX, "-I", server, "-r", "-"] + cmd, input=mail, check=True)
    script = os.path.join(base, "poll.sh")
    with open(script, "w") as f:
        f.write(poll_script(base, node))
    uucp_site(host, uucp_cmd="sh " + script)
    console = host.start()
    console.send("U")
    # The delivery ends its part of the log with an empty line.
    end = time.time() + 60
    while not re.search(rb"-- uucp delivery [^\n]*\n(.+\n)*\n", ulog(host)) and time.time() < end:
        time.sleep(0.2)

    log = ulog(host)
    assert log.count(b"*processing command file uucp/mailsrv/X/") == 2, log
    assert b" rmail taro@kavo.example.jp < uucp/mailsrv/D/" in log, log
    assert b" rmail hana@kavo.example.jp < " in log, log
    assert b"!illegal command uucp/mailsrv/X/" in log and b": C cat taro" in log, log
    for uid, serial in (("taro", 2), ("hana", 3)):
        with open(host.path("mbox", "mail%04d.idx" % serial), "rb") as f:
            assert b"body over uucp" in f.read(), uid
    # The delivered job is gone; the malformed one waits, whole, for the sysop.
    assert os.listdir(host.path("uucp", "mailsrv", "X")) == []
    assert os.listdir(host.path("uucp", "mailsrv", "D")) == []
    bad = sorted(os.listdir(host.path("uucp", "mailsrv", "bad")))
    assert len(bad) == 2
    kept = b"".join(open(host.path("uucp", "mailsrv", "bad", n), "rb").read() for n in bad)
    assert b"C cat taro" in kept and b"body over uucp" in kept
    with open(host.path("errors", "errors.txt"), "rb") as f:
        assert b"illegal command" in f.read()
    host.stop()


@pytest.mark.skipif(not os.path.exists(UUCICO), reason="Taylor UUCP is not installed")
def test_poll_sends_queued_mail_through_taylor_uucp(host_factory, taylor_base):
    host = host_factory(users=[])
    base = taylor_base
    rmail = os.path.join(base, "rmail")
    with open(rmail, "w") as f:
        f.write("#!/bin/sh\n{ echo \"ARGS: $*\"; /bin/cat; } > %s/received\n" % base)
    os.chmod(rmail, 0o755)
    server = taylor_node(base, "mailsrv", "system kavo\ncalled-login kavo\ncommands rmail\ncommand-path %s\n"
                         "protocol g\n" % base)
    node = taylor_node(base, "kavo", "system mailsrv\ntime any\nport pipe\nchat \"\"\nprotocol g\n",
                       "port pipe\ntype pipe\ncommand %s -I %s -q -u kavo\n" % (UUCICO, server))
    script = os.path.join(base, "poll.sh")
    with open(script, "w") as f:
        f.write(poll_script(base, node))
    uucp_site(host, uucp_cmd="sh " + script)
    console = host.start()

    root = Caller(host, timeout=20)
    root.login("root", ROOT_PASSWORD)
    root.send("mailit user@example.test")
    root.expect(rb"\[302 subject\] ")
    root.send("over uucp")
    root.expect(rb"\[100 editor_add\]")
    root.expect(rb"\d+: ")
    root.send("first line")
    root.expect(rb"\d+: ")
    root.send(".")
    root.expect(rb"EDITOR>> ")
    root.send("w")
    root.expect(rb"\[50 mailing user@example.test\]")
    root.expect(PROMPT)
    root.close()
    # The job waits in the host's spool until the poll.
    assert len(os.listdir(host.path("uucp", "mailsrv", "C"))) == 1

    # U rings the bell while the caller's line is still busy; then it polls.
    end = time.time() + 30
    while b"-- uucp polling" not in ulog(host) and time.time() < end:
        console.send("U")
        time.sleep(0.5)
    end = time.time() + 60
    while not re.search(rb"-- uucp delivery [^\n]*\n(.*\n)*\n", ulog(host)) and time.time() < end:
        time.sleep(0.2)
    assert os.listdir(host.path("uucp", "mailsrv", "C")) == []
    # The mail server's Taylor UUCP runs the job: rmail gets the address and the mail.
    subprocess.run([UUXQT, "-I", server], check=True)
    with open(os.path.join(base, "received"), "rb") as f:
        got = f.read()
    assert got.startswith(b"ARGS: user@example.test\n"), got
    assert b"\nTo: user@example.test" in got and b"first line" in got, got
    host.stop()


@pytest.mark.skipif(not os.path.exists(UUCICO), reason="Taylor UUCP is not installed")
def test_rmail_for_a_network_host_under_the_own_domain_goes_on_to_it(host_factory, taylor_base):
    """This host is the network's gateway: an rmail job for
    "bob@beta.kavo.example.jp" leaves for the neighbour beta as network mail
    to bob; one for a host the network does not know is refused."""
    from test_network_call import host_record
    host = host_factory(users=[])
    known_hosts(host, [(202, "beta")])
    with open(host.path("velk", "host.dat"), "wb") as f:
        f.write(host_record(1, "127.0.0.1:1", "linkpw", 1, call_request=0))
    base = taylor_base
    server = taylor_node(base, "mailsrv", "system kavo\ncalled-login kavo\ncommands rmail\nprotocol g\n")
    node = taylor_node(base, "kavo", "system mailsrv\ntime any\nport pipe\nchat \"\"\nprotocol g\n",
                       "port pipe\ntype pipe\ncommand %s -I %s -q -u kavo\n" % (UUCICO, server))
    mail = (b"From someone@example.test Thu Dec 17 10:00:00 2026\n"
            b"From: someone@example.test\nSubject: via the gateway\n\nbody for beta\n")
    for to in ("bob@beta.kavo.example.jp", "bob@gamma.kavo.example.jp"):
        subprocess.run([UUX, "-I", server, "-r", "-", "kavo!rmail", to], input=mail, check=True)
    script = os.path.join(base, "poll.sh")
    with open(script, "w") as f:
        f.write(poll_script(base, node))
    uucp_site(host, uucp_cmd="sh " + script, uucp_subdomain="Y")
    console = host.start()
    console.send("U")
    end = time.time() + 60
    while not re.search(rb"-- uucp delivery [^\n]*\n(.+\n)*\n", ulog(host)) and time.time() < end:
        time.sleep(0.2)

    log = ulog(host)
    assert b"no support uucp mail to bob@beta" not in log, log
    assert b"!no support uucp mail to bob@gamma.kavo.example.jp" in log, log
    with open(host.path("velk", "snd001.dat"), "rb") as f:
        spool = f.read()
    assert b"body for beta" in spool and b"bob" in spool
    assert b"gamma" not in spool
    host.stop()
