"""Mail between three real hosts in a chain alpha - beta - gamma on loopback:
the sysop on alpha writes to a user on gamma; the mail waits in alpha's spool
for beta, alpha's console W key calls beta, beta relays it into its spool for
gamma, beta's W key calls gamma, and the user reads it on gamma with the
hosts it passed. A mail to a user of beta lands there in the same call."""

import os
import shutil
import struct
import tempfile
import time

import pytest

from kavohost import Caller, edit_text, free_port, KavoHost, PROMPT, ROOT_PASSWORD, set_keywords, write_mail
from test_network_call import start_pass

IDS = {"alpha": 101, "beta": 202, "gamma": 303}
LINKS = {"alpha": ["beta"], "beta": ["alpha", "gamma"], "gamma": ["beta"]}
USERS = [("alice", 5, "alicepw"), ("bob", 5, "bobpw")]  # serials 2, 3
MAILPROMPT = rb"\[28[78] mailprompt(end)?\] "


def host_record(serial, command, vlink_index, call_request):
    rec = bytearray(5120)
    struct.pack_into("<h128sBBBBhhh", rec, 0, serial, command.encode(), 0, 2, 0, 0, vlink_index, 0, 0)
    rec[140:164] = b"\x01" * 24
    rec[164:172] = b"\x01" * 8
    struct.pack_into("<10s", rec, 190, b"linkpw")
    rec[202] = call_request
    struct.pack_into("<H", rec, 204, 0x200)
    return bytes(rec)


def vlink_record(index, name):
    rec = bytearray(256)
    now = int(time.time())
    struct.pack_into("<hiii18s", rec, 0, index, IDS[name], now, now, name.encode())
    links = [IDS[n] for n in LINKS[name]]
    struct.pack_into("<%di" % len(links), rec, 74, *links)
    return bytes(rec)


def chain_host(tmp_path, name, ports):
    """A host of the chain: its neighbours in host.dat (serials 1, 2 in the
    order of LINKS), the whole chain in velklink.dat (itself first)."""
    temp = tempfile.mkdtemp(prefix="kt")
    host = KavoHost(tmp_path / name, system={"tempdir": temp}, users=USERS)
    host.temp = temp
    host.telnet_port = ports[name]
    set_keywords(host.path("bbsdata", "net.def"), {"net_port": str(ports[name])})
    set_keywords(host.path("bbsdata", "velk.def"), {"velk_id": str(IDS[name]), "velk_name": name})
    order = [name] + [n for n in IDS if n != name]
    with open(host.path("velk", "velklink.dat"), "wb") as f:
        f.write(b"".join(vlink_record(i, n) for i, n in enumerate(order)))
    with open(host.path("velk", "host.dat"), "wb") as f:
        for serial, peer in enumerate(LINKS[name], 1):
            onward = IDS[peer] > IDS[name]  # W calls the next host of the chain only
            f.write(host_record(serial, "127.0.0.1:%d" % ports[peer], order.index(peer), int(onward)))
    return host


@pytest.fixture
def chain(tmp_path):
    ports = {n: free_port() for n in IDS}
    hosts = {n: chain_host(tmp_path, n, ports) for n in IDS}
    for h in hosts.values():
        h.start()
    yield hosts
    for h in hosts.values():
        h.stop()
        shutil.rmtree(h.temp, ignore_errors=True)


def log_text(host):
    out = b""
    logdir = host.path("velklog")
    for name in sorted(os.listdir(logdir)) if os.path.isdir(logdir) else []:
        with open(os.path.join(logdir, name), "rb") as f:
            out += f.read()
    return out.decode("latin-1")


def wait_for(cond, what, host, timeout=60):
    end = time.time() + timeout
    while not cond():
        assert time.time() < end, "timed out waiting for %s; log of %s:\n%s" % (what, host.root, log_text(host))
        time.sleep(0.2)


def read_first_mail(host, uid):
    c = Caller(host)
    c.login(uid, uid + "pw")
    c.send("readmail")
    shown = c.expect(MAILPROMPT)
    c.send("q")
    c.expect(PROMPT)
    c.send("bye")
    c.closed()
    return shown


def test_mail_is_relayed_along_the_chain(chain):
    alpha, beta, gamma = chain["alpha"], chain["beta"], chain["gamma"]
    # the default site gives network mail to the sysop's level
    root = Caller(alpha)
    root.login("root", ROOT_PASSWORD)
    sent = write_mail(root, "bob@gamma", "over two hops", ["from alpha to gamma"])
    assert b"failed" not in sent
    write_mail(root, "alice@beta", "next door", ["one hop"])
    write_mail(root, "root@gamma", "for the sysop", ["from one root to another"])
    root.send("bye")
    root.closed()
    spool = alpha.path("velk", "snd001.dat")
    assert os.path.exists(spool)
    assert "to bob@gamma (relayed to beta)" in log_text(alpha)

    start_pass(alpha)
    beta_box = beta.path("mbox", "mail0002.idx")
    wait_for(lambda: os.path.exists(beta_box), "delivery on beta", beta)
    wait_for(lambda: "relay to gamma (from root@alpha to bob@gamma)" in log_text(beta), "the relay", beta)
    assert not os.path.exists(spool)
    shown = read_first_mail(beta, "alice")
    assert b"next door" in shown and b"one hop" in shown and b"From: alpha" in shown

    start_pass(beta)
    gamma_box = gamma.path("mbox", "mail0003.idx")
    wait_for(lambda: os.path.exists(gamma_box), "delivery on gamma", gamma)
    shown = read_first_mail(gamma, "bob")
    assert b"over two hops" in shown and b"|root@alpha|" in shown
    assert b"From: alpha!beta" in shown and b"from alpha to gamma" in shown
    # gamma's root replies to root on alpha: the reply leaves for alpha
    # and gamma's own root gets nothing more
    wait_for(lambda: os.path.exists(gamma.path("mbox", "mail0001.idx")), "root's mail on gamma", gamma)
    root = Caller(gamma)
    root.login("root", ROOT_PASSWORD)
    root.send("readmail")
    shown = root.expect(MAILPROMPT)
    assert b"|root@alpha|" in shown and b"for the sysop" in shown
    root.send("r")
    root.expect(rb"\[302 subject\] ")
    root.send("")
    edit_text(root, ["back to you"])
    sent = root.expect(MAILPROMPT)
    assert b"[50 mailing root@alpha]" in sent
    root.send("2")
    assert b"back to you" not in root.expect(MAILPROMPT)
    root.send("q")
    root.expect(PROMPT)
    root.send("bye")
    root.closed()
    assert "to root@alpha (relayed to beta)" in log_text(gamma)
    # nothing received is left waiting on either host (a queue file goes
    # once what it held is delivered: the mailbox shows before it is gone)
    for h in (beta, gamma):
        wait_for(lambda: not [n for r, _, fs in os.walk(h.temp) for n in fs if n.startswith("k_rm")],
                 "the received files processed", h)
