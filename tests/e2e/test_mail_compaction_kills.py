"""Kills aimed at the logout's mailbox compaction, under a parallel load of
callers mailing the box's owner. Each round starts the host with
KAVOBBS_FAULT naming one step of the compaction (the test build kills the
host there), lets bob read his mail while alice and carol mail him (every
other round before they start), and logs bob out while they go on: the
compaction dies at that step. The next start must
finish or undo what it left (with a notice) before anyone reads the box:
no mail that was acknowledged to its sender and never shown to bob is
missing, none is stored twice, and none bob was not shown counts as read.

MAIL_KILLS sets the number of rounds (10 by default; the campaign runs 100
or more, e.g. MAIL_KILLS=120 while the machine is loaded); the figures are
printed at the end."""

import glob
import os
import re
import struct
import threading
import time

import pexpect
import pytest

from kavohost import Caller, PROMPT, write_mail
from test_mail import MAILPROMPT, counters, mails, write_users

STEPS = ["fit.plan", "fit.journal", "fit.mark", "fit.box", "fit.counters"]
ROUNDS = int(os.environ.get("MAIL_KILLS", "10"))
HEADER = re.compile(rb"\[171 mail_header \d+\|\d+\|([^|]*)\|")
WHEADER_SIZE = 48


def keep_read_mails(host, n):
    """The mailbox area keeps n read mails: every logout that read more
    expires some, and the box is renumbered."""
    with open(host.path("bbsdata", "system.dat"), "r+b") as f:
        f.seek(2 * 256 + 174)
        f.write(struct.pack("<h", n))


def spool_titles(host):
    """Titles of the mails in bob's overflow spool (raw frames)."""
    path = host.path("mbox", "mail0003.spl")
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    out, at = [], 0
    while at + WHEADER_SIZE + 128 <= len(data):
        trail = struct.unpack_from("<H", data, at + 24)[0]
        rec = at + WHEADER_SIZE + trail
        text_length = struct.unpack_from("<i", data, rec + 12)[0]
        out.append(data[rec + 36:rec + 100].split(b"\0")[0])
        at = rec + 128 + text_length
    return out


def sender(host, uid, tag, acked, quota, stop):
    """Mails bob, one mail per permit of quota, until stopped or the host
    goes away; records what was acknowledged."""
    try:
        c = Caller(host, timeout=30)
        c.login(uid, uid + "pw")
        i = 0
        while not stop.is_set():
            if not quota.acquire(timeout=0.2):
                continue
            title = "%s-%s-%d" % (tag, uid, i)
            got = write_mail(c, "bob", title, ["text of " + title])
            if b"[50 mailing bob" in got and b"failed]" not in got and b"mail_full" not in got:
                acked.add(title.encode())
            i += 1
    except (AssertionError, EOFError, OSError):
        pass  # the host was killed


def mail_bob(acked, quota, count, timeout=60):
    """Lets count more mails go to bob and waits until they are acknowledged."""
    want = len(acked) + count
    quota.release(count)
    end = time.time() + timeout
    while len(acked) < want:
        assert time.time() < end, "the senders stalled"
        time.sleep(0.05)


def read_mail(bob, shown, limit=None):
    """Reads bob's mail to the end, or until limit mails were shown; notes
    the title of every mail shown."""
    bob.send("readmail")
    got = bob.expect(MAILPROMPT + b"|" + PROMPT)
    count = 0
    while re.search(MAILPROMPT + b"$", got):
        titles = HEADER.findall(got)
        shown.update(titles)
        count += len(titles)
        if b"mailpromptend" in got[-40:] or (limit is not None and count >= limit):
            bob.send("q")
            bob.expect(PROMPT)
            return
        bob.send("")
        got = bob.expect(MAILPROMPT)


def notices(host):
    """The start's notices of compactions it settled, in the monthly error logs."""
    n = 0
    for path in glob.glob(host.path("errors", "err[0-9]*.txt")):
        with open(path, "rb") as f:
            n += f.read().count(b"mail0003.fit compaction cut short")
    return n


def look(host, acked, shown, found):
    """The box as the start left it, against what was acknowledged and shown:
    adds to found the titles lost, stored twice, and never shown but under
    the read mark (lost at the next logout that expires read mails)."""
    assert not os.path.exists(host.path("mbox", "mail0003.fit")), "a compaction left unsettled by the start"
    first, last, _, read = counters(host, "bob")
    present = [(m[0], m[2]) for m in mails(host, "bob") if m[1] == 0 and first <= m[0] <= last]
    titles = [t for _, t in present] + spool_titles(host)
    found["doubled"] |= {t for t in titles if titles.count(t) > 1}
    found["lost"] |= acked - shown - set(titles)
    found["skipped"] |= {t for n, t in present if n <= read and t not in shown}


def test_kills_in_the_compaction_lose_nothing(host_factory):
    host = host_factory()
    write_users(host)
    keep_read_mails(host, 3)
    acked, shown = set(), set()
    figures = {"rounds": 0, "kills": 0, "settled": 0, "to_settle": 0}
    found = {"lost": set(), "doubled": set(), "skipped": set()}
    for r in range(ROUNDS):
        step = STEPS[r % len(STEPS)]
        before = notices(host)
        host.start(env={"KAVOBBS_FAULT": step})
        figures["settled"] += notices(host) - before
        look(host, acked, shown, found)
        stop = threading.Event()
        quota = threading.Semaphore(0)
        threads = [threading.Thread(target=sender, args=(host, uid, "r%d" % r, acked, quota, stop))
                   for uid in ("alice", "carol")]
        for t in threads:
            t.start()
        # In even rounds mail arrives first and bob reads only four: the old
        # read mark then falls among the new numbers of his unread mails. In
        # odd rounds bob reads everything before any new mail arrives, so
        # nothing but the start and his login settles the box for his reader.
        if r % 2 == 0:
            mail_bob(acked, quota, 5)
        bob = Caller(host, timeout=30)
        bob.login("bob", "bobpw")
        read_mail(bob, shown, 4 if r % 2 == 0 else None)
        # Unread mails the compaction renumbers; more go on arriving while it
        # runs.
        mail_bob(acked, quota, 8)
        quota.release(4)
        bob.send("bye")
        # The compaction runs once the line has hung up; the fault point ends
        # the host there.
        try:
            host.console.expect(pexpect.EOF, timeout=60)
            killed = True
        except pexpect.TIMEOUT:
            killed = False
        stop.set()
        host.stop()
        for t in threads:
            t.join(timeout=60)
        if r == 0 and not killed:
            pytest.skip("this build has no fault points (KAVO_FAULT_POINTS)")
        figures["rounds"] += 1
        figures["kills"] += killed
        figures["to_settle"] += killed and step != "fit.plan"
    before = notices(host)
    host.start()
    figures["settled"] += notices(host) - before
    look(host, acked, shown, found)
    host.stop()
    figures.update({k: len(v) for k, v in found.items()})
    figures["acked"] = len(acked)
    print("\ncompaction kill campaign: %(rounds)d rounds, %(kills)d kills at a fault point, "
          "%(settled)d compactions settled by the start, %(acked)d mails acknowledged, %(lost)d lost, "
          "%(doubled)d doubled, %(skipped)d unread mails under the read mark" % figures)
    assert figures["kills"] == figures["rounds"]
    assert figures["settled"] == figures["to_settle"]
    assert not any(found.values()), found
    assert len(acked) >= 10 * ROUNDS
