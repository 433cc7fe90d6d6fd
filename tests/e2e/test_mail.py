"""Mail over telnet and the web: a caller writes to two users, each reads it
after login; a forward chain of three users that loops back to the first
ends in the first user's box with the loop noted; a full box spools and the
logout flushes the spool back; the start sets aside a box cut inside its
record table and removes leftover temporary files, and builds a box emptied
while the journal held its last mails again from the journal; two callers
mailing one user at once both arrive; a host killed while it compacts a box
loses no mail; the web view lists, shows and sends mail with every field escaped;
the reader's keys reply to a mail and write a new one."""

import os
import random
import shutil
import tempfile
import re
import struct
import subprocess
import threading
import time
import urllib.parse

from kavohost import Caller, PROMPT, edit_text, user_record, write_mail

USERS = [("alice", 5, "alicepw"), ("bob", 5, "bobpw"), ("carol", 5, "carolpw")]  # serials 2, 3, 4
SERIAL = {"root": 1, "alice": 2, "bob": 3, "carol": 4}
INDEX = struct.Struct("<iihhiibbBBIIi64s10s18s")
MAILPROMPT = rb"\[28[78] mailprompt(end)?\] "


def write_users(host, forwards=None, counters=None):
    """The user file with the test users, forward addresses and mail counters
    (first, last, next, read) set as given."""
    recs = [bytearray(user_record(1, "root", 9, "rootpw1"))]
    for i, (uid, level, pw) in enumerate(USERS):
        recs.append(bytearray(user_record(i + 2, uid, level, pw)))
    for uid, fwd in (forwards or {}).items():
        struct.pack_into("<50s", recs[SERIAL[uid] - 1], 828, fwd.encode())
    for uid, c in (counters or {}).items():
        struct.pack_into("<iiii", recs[SERIAL[uid] - 1], 86, *c)
    with open(host.path("user", "user.dat"), "wb") as f:
        f.write(b"".join(bytes(r) for r in recs))


def write_group(host, name, members):
    """group.dat with one group (number 1)."""
    rec = bytearray(2048)
    struct.pack_into("<hh10s6shh", rec, 0, 1, 0, name.encode(), b"-", 0, 1)
    struct.pack_into("<%dh" % len(members), rec, 24, *members)
    struct.pack_into("<h22s", rec, 2024, 0, b"the team")
    with open(host.path("group", "group.dat"), "wb") as f:
        f.write(bytes(rec))


def counters(host, uid):
    with open(host.path("user", "user.dat"), "rb") as f:
        data = f.read()
    return struct.unpack_from("<iiii", data, (SERIAL[uid] - 1) * 2048 + 86)


def box_path(host, uid):
    return host.path("mbox", "mail%04d.idx" % SERIAL[uid])


def mails(host, uid):
    """(number, deleted, title, text) of every record of a box that names a text."""
    path = box_path(host, uid)
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    out = []
    for k in range(100):
        f = INDEX.unpack_from(data, k * 128)
        if f[6] == 1 and f[4] == 0:
            continue
        out.append((f[0], f[6], f[13].split(b"\0")[0], data[f[1]:f[1] + f[4]]))
    return out


def make_box(host, uid, texts):
    """A box file holding the given texts as mails 1.. (all from root)."""
    recs = bytearray(12800)
    body = bytearray()
    for k in range(100):
        n = k + 1
        if k < len(texts):
            t = texts[k].encode()
            INDEX.pack_into(recs, k * 128, n, 12800 + len(body), 1, n, len(t), 0, 0, 0, 0, 0,
                            int(time.time()), 0, 0, b"old %d" % n, b"root", b"ROOT")
            body += t
        else:
            INDEX.pack_into(recs, k * 128, n, 0, 0, n, 0, 0, 1, 0, 0, 0, 0, 0, 0, b"", b"", b"")
    with open(box_path(host, uid), "wb") as f:
        f.write(bytes(recs) + bytes(body))


def start(host_factory, **kw):
    host = host_factory()
    write_users(host, **kw)
    host.start()
    return host


def login(host, uid):
    c = Caller(host)
    c.login(uid, uid + "pw" if uid != "root" else "rootpw1")
    return c


def wait_for(cond, timeout=10):
    """The logout's compaction runs after the line hangs up: poll for it."""
    end = time.time() + timeout
    while not cond():
        assert time.time() < end, "timed out"
        time.sleep(0.02)


def logout(caller):
    caller.send("bye")
    assert caller.closed()


def test_mail_to_two_users_and_a_group_read_at_login(host_factory):
    host = host_factory()
    write_users(host)
    write_group(host, "team", [SERIAL["carol"], SERIAL["root"]])
    host.start()
    alice = login(host, "alice")
    sent = write_mail(alice, "bob,carol team", "hello both", ["first line", "second line"])
    assert b"[50 mailing bob (BOB)]" in sent and sent.count(b"[50 mailing carol (CAROL)]") == 1
    assert b"[50 mailing root (ROOT)]" in sent
    logout(alice)
    for uid in ("bob", "carol", "root"):
        assert counters(host, uid)[1:3] == (1, 2)
        c = Caller(host)
        c.expect(rb"login: ")
        c.send(uid)
        c.expect(rb"Password: ")
        c.send(uid + "pw" if uid != "root" else "rootpw1")
        greeting = c.expect(PROMPT)
        assert b"[115 havemail 1]" in greeting
        c.send("readmail")
        shown = c.expect(MAILPROMPT)
        assert b"[171 mail_header 1|1|hello both|" in shown and b"|alice|ALICE|" in shown
        assert b"first line" in shown and b"second line" in shown
        c.send("")
        c.expect(rb"Mail / End of 1")
        c.expect(MAILPROMPT)
        c.send("q")
        c.expect(PROMPT)
        logout(c)
        wait_for(lambda: counters(host, uid)[3] == 1)  # read


def test_forward_chain_loop_stays_with_the_first(host_factory):
    host = start(host_factory, forwards={"alice": "bob", "bob": "carol", "carol": "alice"})
    root = login(host, "root")
    write_mail(root, "alice", "round", ["going round"])
    box = mails(host, "alice")
    assert len(box) == 1
    text = box[0][3]
    assert text.startswith(b"From: alice@")
    assert b">looped address 'alice@" in text.split(b"\n")[0]
    assert b"going round" in text
    assert mails(host, "bob") == [] and mails(host, "carol") == []
    logout(root)


def test_full_box_spools_and_logout_flushes(host_factory):
    host = host_factory()
    write_users(host, counters={"bob": (1, 100, 101, 100)})
    make_box(host, "bob", ["old mail %d\n" % n for n in range(1, 101)])
    host.start()
    alice = login(host, "alice")
    write_mail(alice, "bob", "spilled", ["waits in the spool"])
    logout(alice)
    spool = host.path("mbox", "mail0003.spl")
    assert os.path.exists(spool) and counters(host, "bob")[2] == 101
    bob = login(host, "bob")
    bob.send("readmail")
    bob.expect(MAILPROMPT)
    bob.send("q")
    bob.expect(PROMPT)
    logout(bob)
    wait_for(lambda: not os.path.exists(spool) and counters(host, "bob")[1] == 21)
    first, last, nxt, read = counters(host, "bob")
    assert (first, last, nxt) == (1, 21, 22) and read == 20  # 80 read mails expired
    box = mails(host, "bob")
    assert box[-1][2] == b"spilled" and b"waits in the spool" in box[-1][3]
    assert box[0][3] == b"old mail 81\n"


def test_start_sets_aside_a_cut_box_and_mail_arrives_again(host_factory):
    host = host_factory()
    write_users(host, counters={"bob": (1, 3, 4, 1)})
    make_box(host, "bob", ["old mail %d\n" % n for n in range(1, 4)])
    with open(box_path(host, "bob"), "r+b") as f:
        whole = f.read()
        f.truncate(5000)  # cut inside its record table
    leftovers = [host.path("mbox", name) for name in (".mail0003.spl.Ab12Cd", ".mail0002.idx.x9Y8z7")]
    for path in leftovers:
        with open(path, "wb") as f:
            f.write(b"half")
    host.start()
    assert [p for p in leftovers if os.path.exists(p)] == []
    with open(host.path("mbox", "mail0003.cut"), "rb") as f:
        assert f.read() == whole[:5000]
    with open(host.path("errors", "errors.txt"), "rb") as f:
        errors = f.read()
    assert b"mail0003.idx cut inside its record table: set aside as" in errors
    assert counters(host, "bob") == (1, 0, 1, 0)
    alice = login(host, "alice")
    sent = write_mail(alice, "bob", "after", ["arrives again"])
    assert b"[50 mailing bob (BOB)]" in sent and b"failed]" not in sent
    logout(alice)
    box = mails(host, "bob")
    assert [(m[0], m[2]) for m in box] == [(1, b"after")]


def test_start_builds_a_box_emptied_beside_the_journal_again(host_factory):
    host = start(host_factory)
    alice = login(host, "alice")
    write_mail(alice, "bob", "before", ["on disk"])
    logout(alice)  # the host is idle: its journal is emptied
    jnl = host.path("mbox", "mail.jnl")
    wait_for(lambda: os.path.getsize(jnl) == 16)
    carol = login(host, "carol")  # the host stays busy: the journal keeps the next mails
    alice = login(host, "alice")
    for n in range(1, 4):
        sent = write_mail(alice, "bob", "kept %d" % n, ["journal %d" % n])
        assert b"[50 mailing bob (BOB)]" in sent and b"failed]" not in sent
    host.stop()  # SIGKILL
    with open(box_path(host, "bob"), "wb"):
        pass  # the box lost all it held
    host.start()
    assert os.path.getsize(host.path("mbox", "mail0003.cut")) == 0
    box = mails(host, "bob")  # the first mail went with the box
    assert [(m[0], m[2]) for m in box] == [(n + 1, b"kept %d" % n) for n in range(1, 4)]
    assert all(m[3].endswith(b"journal %d\n" % (m[0] - 1)) for m in box)
    assert counters(host, "bob") == (1, 4, 5, 0)
    with open(host.path("errors", "errors.txt"), "rb") as f:
        errors = f.read()
    assert b"mail0003.idx cut inside its record table: set aside as" in errors
    assert b"Write open error" not in errors
    assert os.path.getsize(jnl) == 16  # emptied once all of it was back
    bob = login(host, "bob")
    bob.send("readmail")
    assert b"[171 mail_header 2|4|kept 1|" in bob.expect(MAILPROMPT)
    bob.send("q")
    bob.expect(PROMPT)
    logout(bob)
    carol.close()


def test_two_callers_mail_one_user_at_once(host_factory):
    host = start(host_factory)
    callers = [login(host, "alice"), login(host, "carol")]
    errors = []

    def send(c, n):
        try:
            for i in range(3):
                write_mail(c, "bob", "from %d no %d" % (n, i), ["text %d %d" % (n, i)])
        except Exception as e:  # reported below
            errors.append(e)

    threads = [threading.Thread(target=send, args=(c, n)) for n, c in enumerate(callers)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert not errors
    titles = sorted(m[2] for m in mails(host, "bob"))
    assert titles == sorted(b"from %d no %d" % (n, i) for n in range(2) for i in range(3))
    assert counters(host, "bob")[1:3] == (6, 7)
    for c in callers:
        logout(c)


def unread_texts_intact(host, lowest):
    first, last, nxt, read = counters(host, "bob")
    texts = {m[3] for m in mails(host, "bob") if m[1] == 0 and m[0] <= last}
    return all(("old mail %d\n" % n).encode() in texts for n in range(lowest, 101))


def test_kill_during_compaction_loses_no_mail(host_factory):
    for delay in (0.0, 0.002, 0.01, 0.03):
        host = host_factory()
        write_users(host, counters={"bob": (1, 100, 101, 50)})
        make_box(host, "bob", ["old mail %d\n" % n for n in range(1, 101)])
        host.start()
        bob = login(host, "bob")
        bob.send("readmail")
        bob.expect(MAILPROMPT)
        bob.send("q")
        bob.expect(PROMPT)
        bob.send("bye")
        bob.expect(rb"\[198 endtime")
        time.sleep(delay)
        host.stop()  # SIGKILL, possibly in the middle of the compaction
        # Mails 1-50 were read before, 51 was shown: any of them may go.
        assert unread_texts_intact(host, 52), delay
        host.start()
        bob = login(host, "bob")
        bob.send("readmail")
        bob.expect(MAILPROMPT)
        bob.send("q")
        bob.expect(PROMPT)
        logout(bob)
        # The reader showed (and so read) mail 52, which may expire now.
        wait_for(lambda: counters(host, "bob")[1] < 50)
        assert unread_texts_intact(host, 53), delay
        host.stop()


def mail_sender(host, uid, tag, acked, stop):
    """Mails bob until the host goes away; records what was acknowledged."""
    try:
        c = Caller(host, timeout=5)
        c.login(uid, uid + "pw")
        i = 0
        while not stop.is_set() and i < 8:
            title = "%s-%s-%d" % (tag, uid, i)
            got = write_mail(c, "bob", title, ["text of " + title])
            if b"[50 mailing bob" in got and b"[443 failed]" not in got and b"[48 mail_full" not in got:
                acked[title] = b"text of " + title.encode()
            i += 1
    except (AssertionError, EOFError, OSError):
        pass  # the host was killed


def read_and_leave(c):
    """readmail, out of the reader (when the box had mail) and logout."""
    c.send("readmail")
    if re.search(MAILPROMPT, c.expect(MAILPROMPT + b"|" + PROMPT)):
        c.send("q")
        c.expect(PROMPT)
    logout(c)


def box_owner(host, stop):
    """Bob reads and logs out again and again: each logout compacts his box
    (a new file renamed over the old) while mail is being delivered."""
    try:
        while not stop.is_set():
            c = Caller(host, timeout=5)
            c.login("bob", "bobpw")
            read_and_leave(c)
    except (AssertionError, EOFError, OSError):
        pass


def test_kill_while_mailing_keeps_every_acknowledged_mail_once(host_factory):
    host = host_factory()
    write_users(host)
    with open(host.path("bbsdata", "system.dat"), "r+b") as f:
        f.seek(2 * 256 + 174)  # the mailbox area keeps 90 read mails: none expire here
        f.write(struct.pack("<h", 90))
    host.start()
    rnd = random.Random(int(time.time()))
    acked = {}
    for kill in range(4):
        stop = threading.Event()
        threads = [threading.Thread(target=mail_sender, args=(host, uid, "k%d" % kill, acked, stop))
                   for uid in ("alice", "carol")]
        threads.append(threading.Thread(target=box_owner, args=(host, stop)))
        for t in threads:
            t.start()
        time.sleep(rnd.uniform(0.2, 1.2))
        host.stop()  # SIGKILL, possibly between writing a text and its record
        stop.set()
        for t in threads:
            t.join(timeout=20)
        host.start()
        # Bob's login brings the counters up to the box; his logout compacts
        # it, which refuses a box with a record naming a missing text.
        read_and_leave(login(host, "bob"))
        wait_for(lambda: not os.path.exists(host.path("mbox", "mail0003.fit")))
        time.sleep(0.3)
        present = [m for m in mails(host, "bob") if m[1] == 0]
        titles = [m[2].decode() for m in present]
        assert len(titles) == len(set(titles)), "a mail stored twice after kill %d" % kill
        texts = dict(zip(titles, (m[3] for m in present)))
        for title, body in acked.items():
            assert title in texts, "acknowledged mail %s lost after kill %d" % (title, kill)
            assert body in texts[title], title
        first, last, nxt, read = counters(host, "bob")
        assert all(first <= m[0] <= last < nxt for m in present), (first, last, nxt)
    assert len(acked) >= 4  # mail was sent between the kills
    errors = host.path("errors", "errors.txt")
    assert not os.path.exists(errors) or b"past end" not in open(errors, "rb").read()


# ---- the web view ----

def curl(url, data=None):
    cmd = ["curl", "-s", "-i", "-m", "15"]
    if data is not None:
        cmd += ["--data-binary", "@-", "-H", "Content-Type: application/x-www-form-urlencoded"]
    return subprocess.run(cmd + [url], input=data, capture_output=True, timeout=30).stdout


def form(**fields):
    return "&".join("%s=%s" % (k, urllib.parse.quote_from_bytes(v.encode("cp932")))
                    for k, v in fields.items()).encode()


class Web:
    def __init__(self, host, user, password):
        self.base = "http://127.0.0.1:%d" % host.web_port
        answer = subprocess.run(["curl", "-s", "-i", "-m", "15", "-u", "%s:%s" % (user, password), self.base + "/bbs/"],
                                capture_output=True, timeout=30).stdout
        m = re.search(rb"cmd=login(&session=\d+&r=[A-Za-z0-9+/]{5})\r\n", answer)
        assert m, answer
        self.s = m.group(1).decode()
        assert curl(self.base + "/bbs?cmd=login" + self.s).startswith(b"HTTP/1.0 200 OK\r\n")

    def verb(self, verb, data=None):
        return curl(self.base + "/bbs/system/mbox?cmd=" + verb + self.s, data)


def test_web_lists_reads_and_sends_escaped(host_factory):
    host = start(host_factory)
    alice = Web(host, "alice", "alicepw")
    posted = alice.verb("post,p,$", form(address="bob", subject="<b>hi</b>", text="<script>x</script>\r\nline two\r\n"))
    assert b"[50 mailing bob (BOB)]" in posted, posted
    bob = Web(host, "bob", "bobpw")
    index = bob.verb("read,i,$")
    assert b"&lt;b&gt;hi&lt;/b&gt;" in index and b"<b>hi" not in index
    assert b"read,r,1" in index
    page = bob.verb("read,r,1")
    assert b"&lt;script&gt;x&lt;/script&gt;" in page and b"<script>x" not in page
    assert b"[171 mail_header 1|1|&lt;b&gt;hi&lt;/b&gt;|" in page
    assert counters(host, "bob")[3] == 1
    reply = bob.verb("write,f,1")
    assert b'NAME="address"' in reply and b'VALUE="alice"' in reply
    assert b"Re:&lt;b&gt;hi&lt;/b&gt;" in reply or b"Re: &lt;b&gt;hi&lt;/b&gt;" in reply
    assert b"&gt;&lt;script&gt;" in reply  # the quoted text, escaped
    sent = bob.verb("post,p,1", form(address="alice", subject="Re: hi", text="thanks\r\n"))
    assert b"[50 mailing alice (ALICE)]" in sent
    box = mails(host, "alice")
    assert len(box) == 1 and b"thanks" in box[0][3]
    assert b"Date: " in box[0][3]  # the reference rides along as the attachment
    empty = bob.verb("post,p,1", form(address="alice", subject="x", text=""))
    assert b"editor_nomsg" in empty
    assert len(mails(host, "alice")) == 1
    bad = bob.verb("read,r,7")
    assert b"[171 mail_header" not in bad


def test_reader_keys_check_and_bad_addresses(host_factory):
    host = start(host_factory)
    alice = login(host, "alice")
    refused = alice.command("mailit nobody")
    assert b"[52 user_nosuch]" in refused and b"[302 subject]" not in refused
    for n in range(1, 4):
        write_mail(alice, "bob", "note %d" % n, ["body %d" % n])
    checked = alice.command("check bob")
    assert b"[117 check bob]" in checked
    assert checked.count(b"alice") >= 3 and b"note 3" in checked and b">" in checked

    bob = login(host, "bob")
    bob.send("readmail")
    assert b"body 1" in bob.expect(MAILPROMPT)
    bob.send("d")
    bob.expect(rb"\[303 askdelete\][^\r\n]*")
    bob.send("y")
    assert b"[6 delete]" in bob.expect(MAILPROMPT)
    bob.send("l")
    listed = bob.expect(MAILPROMPT)
    assert b"note 2" in listed and b"note 3" in listed and b"note 1" not in listed
    bob.send("3")
    assert b"body 3" in bob.expect(MAILPROMPT)
    bob.send("k")
    bob.expect(PROMPT)
    assert counters(host, "bob")[0] == 2  # the first undeleted mail
    assert counters(host, "bob")[3] == 3
    # The check lists only mails still in the box, none unread now.
    checked = alice.command("check bob")
    assert b"note 1" not in checked and b"note 2" in checked
    logout(bob)
    wait_for(lambda: counters(host, "bob")[:3] == (1, 2, 3))
    assert [m[2] for m in mails(host, "bob")] == [b"note 2", b"note 3"]
    logout(alice)


def test_reader_replies_and_writes_a_new_mail(host_factory):
    host = start(host_factory)
    alice = login(host, "alice")
    write_mail(alice, "bob", "question", ["are you there"])
    logout(alice)

    bob = login(host, "bob")
    bob.send("readmail")
    assert b"are you there" in bob.expect(MAILPROMPT)
    bob.send("r")
    bob.expect(rb"\[302 subject\] ")
    bob.send("\x15answer")
    edit_text(bob, ["yes I am"])
    bob.expect(MAILPROMPT)
    bob.send("m")
    bob.expect(rb"Send mail \(y/n\) ")
    bob.send("y")
    bob.expect(rb"\[289 mailto\] ")
    bob.send("alice")
    bob.expect(rb"\[302 subject\] ")
    bob.send("more")
    edit_text(bob, ["and one more"])
    bob.expect(MAILPROMPT)
    bob.send("q")
    bob.expect(PROMPT)
    logout(bob)
    got = mails(host, "alice")
    assert [m[2] for m in got] == [b"answer", b"more"]
    assert b"yes I am" in got[0][3] and b"and one more" in got[1][3]


def ymodem_over(caller, argv, cwd):
    """Runs an lrzsz program with its standard input and output joined to the
    caller's telnet socket until it ends; 0xFF travels doubled both ways."""
    proc = subprocess.Popen(argv, cwd=cwd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            stderr=subprocess.DEVNULL)
    done = threading.Event()
    iac = [False]

    def undouble(data):
        out = bytearray()
        for b in data:
            if iac[0]:
                iac[0] = False
                if b == 0xFF:
                    out.append(b)
            elif b == 0xFF:
                iac[0] = True
            else:
                out.append(b)
        return bytes(out)

    if caller.buf:
        proc.stdin.write(undouble(caller.buf))
        proc.stdin.flush()
        caller.buf = b""

    def to_program():
        caller.sock.settimeout(0.1)
        while not done.is_set():
            try:
                data = caller.sock.recv(4096)
            except OSError:
                continue
            if not data:
                break
            try:
                proc.stdin.write(undouble(data))
                proc.stdin.flush()
            except OSError:
                break

    t = threading.Thread(target=to_program)
    t.start()
    while True:
        data = os.read(proc.stdout.fileno(), 4096)
        if not data:
            break
        caller.sock.sendall(data.replace(b"\xff", b"\xff\xff"))
    rc = proc.wait(timeout=60)
    done.set()
    t.join()
    caller.sock.settimeout(caller.timeout)
    return rc


def test_file_mail_by_ymodem(host_factory, tmp_path):
    host = start(host_factory)
    payload = bytes(range(256)) * 20 + b"\r\n\x00end"
    src = tmp_path / "data.bin"
    src.write_bytes(payload)
    alice = login(host, "alice")
    alice.send("binmail bob")
    alice.expect(rb"File name: ")
    alice.send("data.bin")
    alice.expect(rb"Comment  : ")
    alice.send("a binary file")
    alice.expect(rb"\d+: ")
    alice.send("the description")
    alice.expect(rb"\d+: ")
    alice.send(".")
    alice.expect(rb"EDITOR>> ")
    alice.send("w")
    alice.expect(rb"\[135 upselect[^\n]*\n(?:.*\n)*?>")
    alice.send("6")  # Y-modem, reading the end of the sender's batch
    # sb starts once the host's text is all there, as a caller's would: text
    # fed to sb as noise makes it offer Z-modem at its first 10 s time-out
    # (a header holding a CAN, which fails the host's request), the very
    # moment the host's first request is due.
    alice.expect(rb"\[292 receiving [^\]]*\]\r\n\[12[23] [a-z]+\]\r\n")
    assert ymodem_over(alice, ["sb", "-q", str(src)], str(tmp_path)) == 0
    sent = alice.expect(PROMPT)
    assert b"[50 mailing bob (BOB)]" in sent
    box = mails(host, "bob")
    assert len(box) == 1 and box[0][2] == b"data.bin"
    assert box[0][3].endswith(payload) and b"the description" in box[0][3]

    bob = login(host, "bob")
    bob.send("readmail")
    shown = bob.expect(rb"download[^\r\n]*")
    assert b"'data.bin' %dbytes" % len(payload) in shown and b"a binary file" in shown
    bob.send("y")
    bob.expect(rb"\[133 downselect[^\n]*\n(?:.*\n)*?>")
    bob.send("6")
    out = tmp_path / "got"
    out.mkdir()
    assert ymodem_over(bob, ["rb", "-q"], str(out)) == 0
    bob.expect(MAILPROMPT)
    assert (out / "data.bin").read_bytes() == payload
    bob.send("q")
    bob.expect(PROMPT)
    logout(bob)
    logout(alice)


def test_full_disk_reports_failure_and_keeps_the_box(host_factory, tmp_path):
    """On a full file system a mail is reported failed (to a full box: the
    disk is full), the box and its counters stay as they were, and mail
    flows again once there is room."""
    import test_full_disk as fd  # the small tmpfs and its filler
    mnt = tmp_path / "disk"
    mnt.mkdir()
    r = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", str(mnt)], capture_output=True)
    if r.returncode != 0:
        import pytest
        pytest.skip("cannot mount a tmpfs here")
    temp = tempfile.mkdtemp(prefix="kt")
    try:
        host = host_factory(system={"tempdir": temp})
        host.root = shutil.move(host.root, str(mnt / "site"))
        write_users(host, counters={"carol": (1, 100, 101, 100)})
        make_box(host, "carol", ["old mail %d\n" % n for n in range(1, 101)])
        host.start()
        alice = login(host, "alice")
        write_mail(alice, "bob", "before", ["stored before the disk filled"])
        box = open(box_path(host, "bob"), "rb").read()
        filler = fd.fill(mnt)
        # Longer than what the box file's last page still holds.
        got = write_mail(alice, "bob", "full", ["%02d " % i + "x" * 72 for i in range(60)])
        assert b"[443 failed]" in got, got
        assert open(box_path(host, "bob"), "rb").read() == box
        assert counters(host, "bob")[1:3] == (1, 2)
        # Carol's box is full: her spool is what the disk refuses.
        got = write_mail(alice, "carol", "spill", ["no room in the spool"])
        assert b"[245 diskfull]" in got and b"mail_full" not in got, got
        assert not os.path.exists(host.path("mbox", "mail0004.spl"))
        os.remove(filler)
        got = write_mail(alice, "bob", "after", ["room again"])
        assert b"[443 failed]" not in got
        assert [m[2] for m in mails(host, "bob")] == [b"before", b"after"]
        logout(alice)
        host.stop()
    finally:
        subprocess.run(["umount", "-l", str(mnt)], check=False)
        shutil.rmtree(temp, ignore_errors=True)


def test_a_text_left_in_the_editor_by_a_dropped_line_comes_back_as_dead_mail(host_factory):
    host = start(host_factory)
    alice = login(host, "alice")
    alice.send("mailit bob")
    alice.expect(rb"\[302 subject\] ")
    alice.send("half done")
    alice.expect(rb"\d+: ")
    alice.send("the line being written")
    alice.expect(rb"\d+: ")
    alice.close()
    wait_for(lambda: any(t == b"edited message" for _, _, t, _ in mails(host, "alice")))
    [text] = [x for _, _, t, x in mails(host, "alice") if t == b"edited message"]
    # The explanation from msg/DEADMAIL.TXT comes first, then the text.
    explanation = open(host.path("msg", "DEADMAIL.TXT"), "rb").read().strip()
    assert explanation in text
    assert text.index(explanation) < text.index(b"the line being written")
