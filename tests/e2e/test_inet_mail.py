"""Internet mail with real peers: a caller's mail to an Internet address
arrives at an SMTP sink (aiosmtpd) with its headers and an ISO-2022-JP body;
mail waiting on a POP3 server (dovecot) is collected at login and delivered
into the caller's box, hostile messages included; an SMTP server that
refuses or stalls leaves the mail as dead mail and the caller is told; a
POP3 server that stalls or drops the line costs no mail."""

import email
import email.header
import email.utils
import os
import pathlib
import poplib
import pwd
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

import pytest
from aiosmtpd.controller import Controller

from kavohost import PROMPT, Caller, free_port, set_keywords, user_record, write_mail

SUBJECT = "日本語の件名"
BODY = ["こんにちは、世界", "second line"]
INDEX = struct.Struct("<iihhiibbBBIIi64s10s18s")
DOVECOT = shutil.which("dovecot") or "/usr/sbin/dovecot"


class Sink:
    """An SMTP handler that records each message, or answers RCPT with code."""

    def __init__(self, rcpt_reply=None):
        self.rcpt_reply = rcpt_reply
        self.got = []

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if self.rcpt_reply:
            return self.rcpt_reply
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.got.append((envelope.mail_from, list(envelope.rcpt_tos), envelope.original_content))
        return "250 Message accepted"


@pytest.fixture
def smtp_sink():
    sinks = []

    def make(rcpt_reply=None):
        handler = Sink(rcpt_reply)
        ctl = Controller(handler, hostname="127.0.0.1", port=free_port())
        ctl.start()
        sinks.append(ctl)
        return handler, ctl.port

    yield make
    for ctl in sinks:
        ctl.stop()


class SilentServer:
    """A server that accepts and answers with the given script, then says nothing
    (or closes the connection)."""

    def __init__(self, greeting=b"", replies=(), close=False):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.greeting, self.replies, self.close = greeting, list(replies), close
        self.received = b""
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        with conn:
            conn.sendall(self.greeting)
            for reply in self.replies:
                data = conn.recv(4096)
                self.received += data
                conn.sendall(reply)
            if self.close:
                return
            conn.settimeout(30)
            try:
                while True:
                    data = conn.recv(4096)
                    if not data:
                        break
                    self.received += data
            except OSError:
                pass

    def stop(self):
        self.sock.close()


def mbox_message(sender, headers, body):
    """One message in mbox form (the "From " line, headers, body)."""
    text = b"From %s Thu Dec 17 10:00:00 2026\n" % sender.encode()
    text += b"".join(h + b"\n" for h in headers) + b"\n" + body
    if not text.endswith(b"\n"):
        text += b"\n"
    return text + b"\n"


@pytest.fixture
def dovecot():
    """A POP3 server with one mailbox, user taro / secret. Returns (port, inbox
    path, writer of the inbox). Its directory is readable by the users that
    dovecot's services switch to."""
    root = pathlib.Path(tempfile.mkdtemp(prefix="kavo_dovecot_"))
    root.chmod(0o755)
    home = root / "home" / "taro"
    home.mkdir(parents=True)
    (root / "run").mkdir()
    (root / "state").mkdir()
    port = free_port()
    me = pwd.getpwuid(os.getuid()).pw_name
    if os.getuid() == 0:
        internal, login, owner = "dovecot", "dovenull", "dovecot"
    else:
        internal = login = owner = me
    (root / "passwd").write_text("taro:{PLAIN}secret\n")
    (root / "passwd").chmod(0o644)
    (root / "dovecot.conf").write_text(f"""
base_dir = {root}/run
state_dir = {root}/state
protocols = pop3
listen = 127.0.0.1
ssl = no
disable_plaintext_auth = no
auth_mechanisms = plain
log_path = {root}/dovecot.log
first_valid_uid = 0
default_internal_user = {internal}
default_login_user = {login}
passdb {{
  driver = passwd-file
  args = scheme=PLAIN username_format=%u {root}/passwd
}}
userdb {{
  driver = static
  args = uid={owner} gid={owner} home={root}/home/%u
}}
mail_location = mbox:~/mail:INBOX=~/inbox
service pop3-login {{
  inet_listener pop3 {{
    port = {port}
  }}
  chroot =
}}
service anvil {{
  chroot =
}}
""")
    inbox = home / "inbox"
    (home / "mail").mkdir()

    def fill(messages):
        inbox.write_bytes(b"".join(messages))
        if os.getuid() == 0:
            subprocess.run(["chown", "-R", "%s:%s" % (owner, owner), str(root / "home")], check=True)

    fill([])
    proc = subprocess.Popen([DOVECOT, "-F", "-c", str(root / "dovecot.conf")])
    end = time.time() + 10
    while True:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            break
        except OSError:
            assert time.time() < end, (root / "dovecot.log").read_text() if (root / "dovecot.log").exists() else ""
            time.sleep(0.1)
    yield port, inbox, fill
    proc.send_signal(signal.SIGTERM)
    proc.wait(timeout=10)
    shutil.rmtree(root, ignore_errors=True)


def make_host(host_factory, pop_port=1, smtp_port=1, forward=b"", env=None):
    host = host_factory()
    set_keywords(host.path("bbsdata", "pop.def"),
                 {"pop_mail": "Y", "pop_domain": "kavo.example.jp", "pop_popserver": "127.0.0.1",
                  "pop_popport": str(pop_port), "pop_smtpserver": "127.0.0.1", "pop_smtpport": str(smtp_port),
                  "pop_wait": "2"})
    recs = [user_record(1, "root", 9, "rootpw1"), bytearray(user_record(2, "alice", 5, "alicepw"))]
    struct.pack_into("<h", recs[1], 556, 1)                  # pop_active
    struct.pack_into("<10s10s", recs[1], 1382, b"taro", b"secret")
    struct.pack_into("<50s", recs[1], 828, forward)           # USER.forward
    with open(host.path("user", "user.dat"), "wb") as f:
        f.write(b"".join(bytes(r) for r in recs))
    host.start(env=env)
    return host


def mails(host, serial):
    path = host.path("mbox", "mail%04d.idx" % serial)
    if not os.path.exists(path):
        return []
    with open(path, "rb") as f:
        data = f.read()
    out = []
    for k in range(100):
        f = INDEX.unpack_from(data, k * 128)
        if f[6] == 1 and f[4] == 0:
            continue
        out.append((f[13].split(b"\0")[0], f[14].split(b"\0")[0], data[f[1]:f[1] + f[4]]))
    return out


def login(host):
    c = Caller(host, timeout=20)
    got = c.login("alice", "alicepw")
    return c, got


def errors_log(host):
    out = b""
    for name in os.listdir(host.path("errors")):
        with open(host.path("errors", name), "rb") as f:
            out += f.read()
    return out


def test_mail_to_internet_arrives_at_the_sink(host_factory, smtp_sink):
    sink, port = smtp_sink()
    host = make_host(host_factory, smtp_port=port)
    alice, _ = login(host)
    sent = write_mail(alice, "user@example.test", SUBJECT, BODY)
    assert b"[50 mailing user@example.test]" in sent and b"failed" not in sent
    assert len(sink.got) == 1
    mail_from, rcpt, raw = sink.got[0]
    assert mail_from == "alice@kavo.example.jp" and rcpt == ["user@example.test"]
    msg = email.message_from_bytes(raw)
    assert msg["From"].startswith("taro@kavo.example.jp")
    assert msg["To"] == "user@example.test"
    assert str(email.header.make_header(email.header.decode_header(msg["Subject"]))) == SUBJECT
    assert msg["Content-Type"] == "text/plain; charset=iso-2022-jp"
    assert msg["Date"] and msg["Message-ID"].endswith("@kavo.example.jp>")
    body = msg.get_payload(decode=True)
    assert b"\x1b$B" in body and max(body) < 0x80  # 7-bit JIS
    text = body.decode("iso-2022-jp")
    assert BODY[0] in text and "\nsecond line" in text.replace("\r\n", "\n")
    alice.close()


def test_lines_starting_with_a_dot_leave_as_typed(host_factory, smtp_sink):
    # The box keeps its own rule for such lines; the Internet gets the text
    # as it was typed (SMTP's own dot-stuffing is undone by the server).
    sink, port = smtp_sink()
    host = make_host(host_factory, smtp_port=port)
    alice, _ = login(host)
    sent = write_mail(alice, "user@example.test", "dots", ["..x", ".5 dots", "plain"])
    assert b"failed" not in sent
    body = email.message_from_bytes(sink.got[0][2]).get_payload(decode=True).decode("iso-2022-jp")
    assert body.replace("\r\n", "\n").split("\n")[1:4] == ["..x", ".5 dots", "plain"], body
    alice.close()


def test_mail_to_the_own_pop_domain_stays_here(host_factory, smtp_sink):
    sink, port = smtp_sink()
    host = make_host(host_factory, smtp_port=port)
    root = Caller(host)
    root.login("root", "rootpw1")
    sent = write_mail(root, "alice@kavo.example.jp", "for alice", ["delivered here"])
    assert b"[50 mailing alice (" in sent
    assert sink.got == []
    box = mails(host, 2)
    assert len(box) == 1 and b"delivered here" in box[0][2]
    root.close()


@pytest.mark.parametrize("kind", ["refuse", "stall"])
def test_failing_smtp_keeps_dead_mail(host_factory, smtp_sink, kind):
    if kind == "refuse":
        _, port = smtp_sink(rcpt_reply="550 no such mailbox")
        server = None
    else:
        server = SilentServer(greeting=b"220 slow\r\n", replies=[b"250 hi\r\n"])
        port = server.port
    host = make_host(host_factory, smtp_port=port)
    alice, _ = login(host)
    sent = write_mail(alice, "user@example.test", "lost?", ["keep me"])
    assert b"[" in sent and b"failed]" in sent
    box = mails(host, 2)
    assert any(b"keep me" in text for _, _, text in box), box
    log = errors_log(host)
    assert b"couldn't send mail to user@example.test" in log
    assert (b"550 no such mailbox" in log) if kind == "refuse" else (b"timeout" in log)
    if server:
        server.stop()
    alice.close()


def japanese_messages():
    jis = lambda s: s.encode("iso-2022-jp")
    subj = email.header.Header("会議のお知らせ", "iso-2022-jp").encode().encode()
    return [
        mbox_message("sender@far.test", [b"Return-Path: <sender@far.test>",
                                          b"From: =?ISO-2022-JP?B?GyRCOzNFRBsoQg==?= <yamada@far.test>",
                                          b"Subject: " + subj,
                                          b"Date: Wed, 16 Dec 2026 09:00:00 +0900",
                                          b"Content-Type: text/plain; charset=iso-2022-jp"],
                     jis("明日は十時からです。\n") + b".leading dot\n"),
        # Broken MIME, 8-bit garbage, an injection attempt, no From: at all.
        mbox_message("x@far.test", [b"Subject: =?ISO-2022-JP?B?!!broken?= \xff\xfe",
                                     b"X-Evil: a\rBcc: victim@third.test"],
                     b"\x82\xa0\xff\x00garbage\n"),
        # No header at all, and a body of 10 MiB in long lines.
        mbox_message("big@far.test", [b"Subject: big"], (b"y" * 1000 + b"\n") * (10 * 1024)),
    ]


def test_pop_mail_is_collected_at_login(host_factory, dovecot):
    port, inbox, fill = dovecot
    fill(japanese_messages())
    host = make_host(host_factory, pop_port=port)
    alice, greeting = login(host)
    assert b"popget]" in greeting  # the fetch itself runs with the echo off
    box = mails(host, 2)
    assert len(box) == 3
    title, author, text = box[0]
    assert title.decode("cp932") == "会議のお知らせ"
    assert author == b"yamada@fa"
    assert text.startswith(b"From: yamada@far.test\n")
    assert "明日は十時からです。".encode("cp932") in text and b"\r\n.leading dot\r\n" in text
    assert b"\x1b" not in text
    assert b"\rBcc" not in box[1][2] and b"\x00" not in box[1][2]
    assert len(box[2][2]) > 10 * 1024 * 1000
    # Deleted on the server once delivered.
    pop = poplib.POP3("127.0.0.1", port, timeout=10)
    pop.user("taro")
    pop.pass_("secret")
    assert pop.stat()[0] == 0
    pop.quit()
    # In the POP area: the list of what waits, then a fetch on request.
    fill([mbox_message("late@far.test", [b"Subject: late"], b"late body\n")])
    alice.command("/system/pop")
    listed = alice.command("listit")
    assert b"popgetlist]" in listed and re.search(rb"\r\n1 \d+\r\n", listed), listed[-300:]
    fetched = alice.command("readit")
    assert b"havemail 4]" in fetched, fetched[-300:]
    assert mails(host, 2)[3][0] == b"late"
    alice.close()


def mime_messages():
    """Mail as today's mail programs send it: UTF-8 in Base64, in
    quoted-printable and in 8 bits, ISO-8859-1, and a multipart message
    with an HTML alternative and an attachment."""
    from email.message import EmailMessage
    from email.policy import SMTP

    def message(subject, body, charset="utf-8", cte="base64", html=None, attach=None):
        m = EmailMessage()
        m["From"] = "Yamada <yamada@far.test>"
        m["To"] = "taro@kavo.example.jp"
        m["Subject"] = subject
        m.set_content(body, charset=charset, cte=cte)
        if html:
            m.add_alternative(html, subtype="html", charset="utf-8", cte="quoted-printable")
        if attach:
            m.add_attachment(attach, maintype="application", subtype="octet-stream", filename="a.bin")
        raw = m.as_bytes(policy=SMTP).replace(b"\r\n", b"\n")
        head, _, text = raw.partition(b"\n\n")
        return mbox_message("yamada@far.test", head.split(b"\n"), text)

    return [
        message("件名①", "本文は UTF-8 です。～①㈱髙\n", cte="base64"),
        message("QP", "引用符付き印字可能 ∥ ￢ と長い行" + "あ" * 40 + "\n", cte="quoted-printable"),
        message("8bit", "八ビット 🙂 です\n", cte="8bit"),
        message("latin", "caf\u00e9 na\u00efve\n", charset="iso-8859-1", cte="quoted-printable"),
        message("multi", "平文の部分\n", html="<p>HTML の部分</p>\n", attach=b"\x00\x01binary"),
    ]


def test_pop_mail_in_utf8_and_latin1_is_read_in_shift_jis(host_factory, dovecot):
    port, inbox, fill = dovecot
    fill(mime_messages())
    host = make_host(host_factory, pop_port=port)
    alice, _ = login(host)
    box = mails(host, 2)
    assert [t.decode("cp932") for t, _, _ in box] == ["件名①", "QP", "8bit", "latin", "multi"]
    # Read back as a CP932 terminal shows them (髙 has two codes there).
    texts = [text.decode("cp932") for _, _, text in box]
    assert "本文は UTF-8 です。～①㈱髙" in texts[0]
    assert "引用符付き印字可能 ∥ ￢ と長い行" + "あ" * 40 in texts[1]
    assert "八ビット 〓 です" in texts[2]          # no such character in Shift-JIS
    assert "caf〓 na〓ve" in texts[3]
    assert "平文の部分" in texts[4] and "HTML の部分" in texts[4]
    assert "Content-Disposition: attachment" in texts[4]
    alice.close()


def test_fetched_mail_is_forwarded_to_the_internet_in_the_users_name(host_factory, dovecot, smtp_sink):
    port, inbox, fill = dovecot
    fill([mbox_message("far@example.test", [b"From: far@example.test", b"Subject: fwd me"], b"forwarded body\n")])
    sink, smtp_port = smtp_sink()
    host = make_host(host_factory, pop_port=port, smtp_port=smtp_port, forward=b"away@elsewhere.test")
    alice, _ = login(host)
    assert len(sink.got) == 1, errors_log(host)
    mail_from, rcpt, raw = sink.got[0]
    assert mail_from == "taro@kavo.example.jp" and rcpt == ["away@elsewhere.test"]
    assert b"forwarded body" in raw
    assert mails(host, 2) == []                  # forwarded, not kept
    alice.close()


def test_a_forward_leaves_with_its_send_time_and_an_id_of_its_own(host_factory, dovecot, smtp_sink):
    # One mail without a Date, one dated in another zone than the host's;
    # the host is started twice, so that nothing of one run repeats.
    port, inbox, fill = dovecot
    sink, smtp_port = smtp_sink()
    jst = {"TZ": "JST-9"}
    host = make_host(host_factory, pop_port=port, smtp_port=smtp_port, forward=b"away@elsewhere.test", env=jst)
    for run in range(2):
        if run:
            host.stop()
            host.start(env=jst)
        fill([mbox_message("far@example.test", [b"From: far@example.test", b"Subject: undated"], b"x\n"),
              mbox_message("far@example.test", [b"From: far@example.test", b"Subject: dated",
                                                 b"Date: Wed, 16 Dec 2026 09:00:00 -0500"], b"y\n")])
        alice, _ = login(host)
        alice.close()
    assert len(sink.got) == 4, errors_log(host)
    ids = set()
    for _, _, raw in sink.got:
        msg = email.message_from_bytes(raw)
        assert msg["Date"].endswith(" +0900"), msg["Date"]
        sent = email.utils.parsedate_to_datetime(msg["Date"]).timestamp()
        assert abs(sent - time.time()) < 600, msg["Date"]
        ids.add(msg["Message-ID"])
    assert len(ids) == 4, ids


def test_a_forward_that_fails_keeps_the_mail_and_tells_its_owner(host_factory, dovecot, smtp_sink):
    port, inbox, fill = dovecot
    fill([mbox_message("far@example.test", [b"From: far@example.test", b"Subject: kept"], b"kept body\n")])
    _, smtp_port = smtp_sink(rcpt_reply="550 no such mailbox")
    host = make_host(host_factory, pop_port=port, smtp_port=smtp_port, forward=b"away@elsewhere.test")
    alice, _ = login(host)
    box = mails(host, 2)
    assert [t for t, _, _ in box] == [b"kept", b"report mail"]
    assert b"kept body" in box[0][2] and b">can't forward to 'away@elsewhere.test'" in box[0][2]
    assert box[1][2] == b"\ncan't forward to 'away@elsewhere.test'\n"
    alice.close()


def pop_log_text(host):
    out = b""
    for name in os.listdir(host.path("pop")):
        if name.startswith("plog"):
            with open(host.path("pop", name), "rb") as f:
                out += f.read()
    return out


@pytest.mark.parametrize("kind", ["login", "stall", "drop"])
def test_pop_server_that_stalls_or_drops_loses_nothing(host_factory, kind):
    script = [b"+OK\r\n"]
    if kind != "login":
        script += [b"+OK\r\n", b"+OK 1 messages\r\n1 50\r\n.\r\n"]
    if kind == "drop":
        script += [b"+OK\r\n1 id1\r\n.\r\n", b"+OK\r\nSubject: cut off\r\n"]
    server = SilentServer(greeting=b"+OK ready\r\n", replies=script, close=(kind == "drop"))
    host = make_host(host_factory, pop_port=server.port)
    alice, greeting = login(host)
    assert mails(host, 2) == []
    assert b"DELE" not in server.received and b"QUIT" not in server.received
    logs = errors_log(host) + pop_log_text(host)
    assert b"POP error" in logs and b"secret" not in logs
    if kind == "login":
        assert b"PASS secret" in server.received and b"PASS ********" in logs
    alice.command("who")  # the line goes on
    server.stop()
    alice.close()


class CuttingProxy:
    """Passes POP3 sessions on to the server and drops the line when the
    client's command number `cut` arrives, before the server sees it (-1:
    never). The server then ends the session without QUIT, as when a line
    drops: it deletes nothing."""

    def __init__(self, server_port):
        self.server_port = server_port
        self.cut = -1
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.run, daemon=True).start()

    def run(self):
        while True:
            try:
                client, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.session, args=(client,), daemon=True).start()

    def session(self, client):
        server = socket.create_connection(("127.0.0.1", self.server_port))
        threading.Thread(target=self.pipe, args=(server, client), daemon=True).start()
        count, pending, cut = 0, b"", self.cut
        with client, server:
            while count != cut:
                data = client.recv(4096)
                if not data:
                    break
                pending += data
                while b"\r\n" in pending and count != cut:
                    line, pending = pending.split(b"\r\n", 1)
                    count += 1
                    if count != cut:
                        server.sendall(line + b"\r\n")
            for s in (client, server):  # wakes the other direction's reader too
                try:
                    s.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass

    @staticmethod
    def pipe(src, dst):
        try:
            while True:
                data = src.recv(4096)
                if not data:
                    break
                dst.sendall(data)
        except OSError:
            pass


def test_a_pop_line_cut_at_every_command_stores_each_mail_once(host_factory, dovecot):
    port, inbox, fill = dovecot
    proxy = CuttingProxy(port)
    host = make_host(host_factory, pop_port=proxy.port)

    def server_messages():
        # A login also tells that the server let the cut session go.
        pop = poplib.POP3("127.0.0.1", port, timeout=10)
        pop.user("taro")
        pop.pass_("secret")
        n = pop.stat()[0]
        pop.quit()
        return n

    # USER, PASS, LIST, UIDL, then RETR and DELE for each of two mails, QUIT.
    for cut in range(1, 10):
        titles = [b"cut%d-%s" % (cut, x) for x in (b"a", b"b")]
        fill([mbox_message("far@example.test", [b"From: far@example.test", b"Subject: " + t], b"body\n")
              for t in titles])
        proxy.cut = cut
        alice, _ = login(host)
        alice.close()
        assert server_messages() >= 0
        proxy.cut = -1
        alice, _ = login(host)
        alice.close()
        assert server_messages() == 0, (cut, pop_log_text(host))
        box = [t for t, _, _ in mails(host, 2)]
        assert [box.count(t) for t in titles] == [1, 1], (cut, box)


def pop_account(host, serial):
    with open(host.path("user", "user.dat"), "rb") as f:
        data = f.read()
    return struct.unpack_from("<10s10s", data, (serial - 1) * 2048 + 1382)


def test_sysop_sets_a_pop_account_offered_with_its_old_value(host_factory):
    host = make_host(host_factory)
    root = Caller(host)
    root.login("root", "rootpw1")
    root.command("/system/pop")
    for typed, want in (("", b"taro"), ("hanako", b"hanako")):
        root.send("writeit alice")
        root.expect(rb"POP activate")
        root.send("y")
        root.expect(rb"POP account:\(taro\)")  # the old value both times
        root.send(typed)
        root.expect(rb"POP password:")
        root.send("")  # keeps the password
        root.expect(PROMPT)
        account, password = pop_account(host, 2)
        assert account.rstrip(b"\0") == want and password.rstrip(b"\0") == b"secret"
