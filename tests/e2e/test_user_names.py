"""A user named by a caller is looked up the same way everywhere: by ID, by
handle, then by the handle search (blanks ignored). On the web mail page,
which cannot ask, a name that matches nobody or several users, and every
other refused address, is said in the page and nothing is sent; a mail that
went says so. A forward address is followed with the same lookup, silently:
one it cannot follow leaves the mail with its recipient and the reason in
the mail's path line. The chat's profile command names users likewise."""

import re
import struct

from kavohost import Caller, PROMPT, edit_text, set_keywords, user_record
from test_mail import INDEX, Web, form

# root 1; taro and taroko make "tar" ambiguous; only the handle search finds
# "hanako" in the handle "Hana Ko".
USERS = [("alice", "ALICE"), ("taro", "TARO"), ("taroko", "TAROKO"), ("hana", "Hana Ko")]
SERIAL = {"root": 1, "alice": 2, "taro": 3, "taroko": 4, "hana": 5}
LOBBY = rb"\[343 cmdvoice_prompt\] "


def make_host(host_factory, forwards=None, **defs):
    host = host_factory()
    for name, keywords in defs.items():
        set_keywords(host.path("bbsdata", name + ".def"), keywords)
    recs = [bytearray(user_record(1, "root", 9, "rootpw1"))]
    for i, (uid, handle) in enumerate(USERS):
        recs.append(bytearray(user_record(i + 2, uid, 5, uid + "pw", handle=handle)))
    for uid, fwd in (forwards or {}).items():
        struct.pack_into("<50s", recs[SERIAL[uid] - 1], 828, fwd.encode())  # USER.forward
    with open(host.path("user", "user.dat"), "wb") as f:
        f.write(b"".join(bytes(r) for r in recs))
    host.start()
    return host


def box(host, uid):
    """The stored texts of a user's mails."""
    try:
        data = open(host.path("mbox", "mail%04d.idx" % SERIAL[uid]), "rb").read()
    except FileNotFoundError:
        return []
    out = []
    for k in range(100):
        f = INDEX.unpack_from(data, k * 128)
        if f[6] != 1 and f[4] != 0:
            out.append(data[f[1]:f[1] + f[4]])
    return out


def message(page):
    """The page's MESSAGE: what the send said."""
    m = re.search(rb'<pre class="result">(.*?)</pre>', page, re.S)
    assert m, page
    return m.group(1)


def post(web, address):
    return message(web.verb("post,p,$", form(address=address, subject="hello", text="a line\r\n")))


def test_web_mail_says_every_refusal_and_sends_to_a_handle_search_match(host_factory):
    host = make_host(host_factory, uucp={"uucp_mail": "Y"})
    alice = Web(host, "alice", "alicepw")
    refusals = [
        ("nosuchuser", b"[52 user_nosuch]"),
        ("@x", b"[52 user_nosuch]"),
        ("bob@nohost", b"[218 velk_nosuch]"),
        ("tar", b"[54 user_nounique]"),
        ("", b"[52 user_nosuch]"),
        (",", b"[52 user_nosuch]"),
        ("someone@example.com", b"[44 denied]"),  # UUCP mail needs write right there
        ("taro nosuchuser", b"[52 user_nosuch]"),  # one bad word stops the whole send
    ]
    for address, said in refusals:
        got = post(alice, address)
        assert said in got, (address, got)
        assert b"[50 mailing" not in got and b"[422 writesuccess]" not in got, (address, got)
    # The ambiguous name shows who it matched.
    got = post(alice, "tar")
    assert b"? taro      (TARO)" in got and b"? taroko    (TAROKO)" in got
    root = Web(host, "root", "rootpw1")
    got = post(root, " ".join("u%d@example.com" % n for n in range(10)))
    assert b"[49 mail_manygateway]" in got and b"[50 mailing" not in got, got
    assert all(box(host, uid) == [] for uid in SERIAL)

    got = post(alice, "hanako")
    assert re.search(rb"\[50 mailing hana \(Hana Ko\)\]\r?\n\[422 writesuccess\]", got), got
    assert len(box(host, "hana")) == 1 and b"a line" in box(host, "hana")[0]


def test_web_page_escapes_the_handles_a_send_names(host_factory):
    host = host_factory()
    recs = [user_record(1, "root", 9, "rootpw1"), user_record(2, "alice", 5, "alicepw"),
            user_record(3, "bob", 5, "bobpw", handle="<i>bob</i>")]
    with open(host.path("user", "user.dat"), "wb") as f:
        f.write(b"".join(recs))
    host.start()
    got = post(Web(host, "alice", "alicepw"), "bob")
    assert b"[50 mailing bob (&lt;i&gt;bob&lt;/i&gt;)]" in got and b"<i>" not in got, got


def test_forward_follows_the_whole_lookup_and_says_nothing_to_the_sender(host_factory):
    host = make_host(host_factory, forwards={"taroko": "tar", "taro": "nosuchuser", "root": "hanako"})
    alice = Web(host, "alice", "alicepw")
    for uid in ("taroko", "taro"):
        got = post(alice, uid)
        assert b"[422 writesuccess]" in got, got
        # The refused forward is not the sender's business ...
        assert b"user_nounique" not in got and b"user_nosuch" not in got and b"? " not in got, got
        # ... it stays with the mail, which stays with its recipient.
        [text] = box(host, uid)
        fwd = {"taroko": b"tar", "taro": b"nosuchuser"}[uid]
        assert text.split(b"\n")[0] == b">can't forward to '" + fwd + b"'", text
    got = post(alice, "root")
    assert b"[50 mailing root (ROOT)]" in got and b"[422 writesuccess]" in got and b"? " not in got, got
    assert box(host, "root") == []
    [text] = box(host, "hana")
    assert text.startswith(b"From: root@"), text


def test_terminal_mail_lists_an_ambiguous_name_once_and_asks(host_factory):
    host = make_host(host_factory)
    c = Caller(host)
    c.login("alice", "alicepw")
    c.send("mailit tar")
    asked = c.expect(rb"\[53 user_request\] ")
    assert asked.count(b"? taro      (TARO)") == 1 and asked.count(b"? taroko    (TAROKO)") == 1, asked
    c.send("taroko")
    c.expect(rb"\[302 subject\] ")
    c.send("asked")
    edit_text(c, ["which one"])
    assert b"[50 mailing taroko (TAROKO)]" in c.expect(PROMPT)
    assert len(box(host, "taroko")) == 1 and box(host, "taro") == []
    c.close()


def test_chat_profile_names_a_user_as_everywhere(host_factory):
    host = make_host(host_factory)
    c = Caller(host)
    c.login("alice", "alicepw")
    c.send("voice")
    c.expect(LOBBY)
    # The profile itself is printed at once, the ring's lines at the next pass.
    for arg, said in [("tar", b"# [54 user_nounique]"), ("nobody", b"# [52 user_nosuch]"),
                      ("hanako", b"[196 noprofile hana|Hana Ko]")]:
        c.send("profile " + arg)
        got = c.expect(rb"\[353 voice_profile\]")
        got += c.expect(LOBBY)
        assert said in got, (arg, got)
    c.close()
