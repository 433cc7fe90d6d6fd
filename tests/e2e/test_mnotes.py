"""Mnotes boards over telnet and the web: a note written from the index, a
response stored in the note's response file with the bytes its layout
names, the thread read by another caller, the last response deleted (the
file cut back), the note deleted by its author, and the board's pages,
posts and edit form fetched with curl."""

import os
import re
import struct
import subprocess
import urllib.parse

from kavohost import Caller, PROMPT, edit_text

USERS = [("taro", 2, "taropw"), ("hana", 2, "hanapw")]  # serials 2 and 3
NOTE = struct.Struct("<iihhiibbBBIIi64s10s18s")  # one 128-byte INDEX record
RES = struct.Struct("<IIIhIIh10s18sII4s")  # one 64-byte response header
PAGE = rb"\[285 pgprompt\] "
INDEX_PROMPT = rb"\[284 idxprompt\] "


def board_dir(host):
    return host.path("board", "notes")


def res_path(host, note):
    return os.path.join(board_dir(host), "n02_%04d.mn" % note)


def note_record(host, n):
    with open(os.path.join(board_dir(host), "b02_0000.idx"), "rb") as f:
        data = f.read()
    f = NOTE.unpack_from(data, (n - 1) * 128)
    return {"number": f[0], "author": f[2], "preserved": f[3], "res_count": f[5], "deleted": f[6],
            "status": f[7], "time": f[10], "last_res_time": f[11], "title": f[13].split(b"\0")[0],
            "time_word": struct.unpack_from("<I", data, 12800 + (n - 1) * 4)[0]}


def key(caller, k):
    caller.sock.sendall(k)


def enter_notes(caller):
    caller.command("board")
    caller.send("notes")
    return caller.expect(INDEX_PROMPT)


def write_note(caller, title, lines, only_author=False):
    key(caller, b"w")
    caller.expect(rb"\[327 writebasenote\]")
    return finish_note(caller, title, lines, only_author)


def finish_note(caller, title, lines, only_author=False):
    """Answers the title question of a note being written, then its text."""
    caller.expect(rb"\[301 title\] ")
    caller.send(title)
    edit_text(caller, lines)
    if caller.expect(rb"\[244 typekey\] |\[224 askonly\]").endswith(b"typekey] "):
        key(caller, b" ")  # the site asks the title first, then waits for a key
        caller.expect(rb"\[224 askonly\]")
    caller.send("y" if only_author else "n")
    return caller.expect(PAGE)


def respond(caller, lines):
    key(caller, b"w")
    caller.expect(rb"\[35 bd_write\]")
    edit_text(caller, lines)
    return caller.expect(PAGE)


def leave(caller):
    key(caller, b"q")
    caller.expect(PROMPT)


def test_note_response_thread_and_deletes(host_factory):
    host = host_factory(users=USERS)
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    enter_notes(taro)
    got = write_note(taro, "first note", ["note body"])
    assert b"[331 bn_header 1|" in got and b"|first note|" in got
    assert not os.path.exists(res_path(host, 1))

    # A response: the file is the group table, one TABLE and the response.
    got = respond(taro, ["reply one"])
    text = b"\nreply one\n"
    with open(res_path(host, 1), "rb") as f:
        data = f.read()
    assert len(data) == 400 + 800 + 64 + len(text)
    assert struct.unpack_from("<I", data, 0)[0] == 400
    assert struct.unpack_from("<I", data, 4)[0] == 0
    assert struct.unpack_from("<I", data, 400 + 400)[0] == 1200
    r = RES.unpack_from(data, 1200)
    assert (r[0], r[1], r[2], r[3], r[4], r[6], r[7].split(b"\0")[0]) == (1, 1, 1264, 2, len(text), 0, b"taro")
    assert data[1264:] == text
    assert struct.unpack_from("<I", data, 400)[0] == r[5]  # TABLE.time[0] is the post time
    rec = note_record(host, 1)
    assert rec["res_count"] == 1 and rec["last_res_time"] == r[5] == rec["time_word"]
    leave(taro)

    # Another caller reads the thread: the index marks the note new, the
    # walk shows the note, then its response.
    hana = Caller(host)
    hana.login("hana", "hanapw")
    got = enter_notes(hana)
    assert re.search(rb">  1 taro      1 first note", got)
    key(hana, b"n")
    got = hana.expect(PAGE)
    assert b"[331 bn_header 1|" in got and b"note body" in got
    key(hana, b"\r")
    got = hana.expect(PAGE)
    assert b"[174 mn_header 1|" in got and b"|1|1|" in got and b"reply one" in got
    got = respond(hana, ["second reply"])
    assert note_record(host, 1)["res_count"] == 2

    # hana may not delete taro's response; she deletes her own (the last):
    # the file is cut back to what it was.
    key(hana, b"*")
    hana.expect(PAGE)
    key(hana, b"-")
    hana.expect(PAGE)
    key(hana, b"D")
    hana.expect(rb"\[10 mn_notyours\]")
    key(hana, b"*")
    hana.expect(PAGE)
    key(hana, b"D")
    hana.expect(rb"\[303 askdelete\]")
    hana.send("y")
    hana.expect(rb"\[6 delete\]")
    hana.expect(PAGE)
    with open(res_path(host, 1), "rb") as f:
        cut = bytearray(f.read())
    # Only the removed response's stale TABLE entries differ.
    cut[404:408] = data[404:408]
    cut[804:808] = data[804:808]
    assert bytes(cut) == data
    assert note_record(host, 1)["res_count"] == 1
    # Nor may she delete taro's note.
    key(hana, b"=")
    hana.expect(PAGE)
    key(hana, b"D")
    hana.expect(rb"\[11 bd_notyours\]")
    leave(hana)

    # taro deletes his response, then the note (now without responses).
    enter_notes(taro)
    key(taro, b"1")
    taro.expect(rb"\[328 notenum\] ")
    taro.send("/1")
    got = taro.expect(PAGE)
    assert b"reply one" in got
    key(taro, b"D")
    taro.expect(rb"\[303 askdelete\]")
    taro.send("y")
    taro.expect(rb"\[6 delete\]")
    taro.expect(PAGE)
    with open(res_path(host, 1), "rb") as f:
        assert f.read() == bytes(400)
    key(taro, b"D")
    taro.expect(rb"\[303 askdelete\]")
    taro.send("y")
    taro.expect(rb"\[6 delete\]")
    taro.expect(INDEX_PROMPT)
    rec = note_record(host, 1)
    assert rec["deleted"] == 1 and rec["last_res_time"] == 0
    assert not os.path.exists(res_path(host, 1))
    leave(taro)


def test_author_write_only_note_refuses_others(host_factory):
    host = host_factory(users=USERS)
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    enter_notes(taro)
    write_note(taro, "mine", ["only me"], only_author=True)
    assert note_record(host, 1)["status"] == 1
    leave(taro)
    hana = Caller(host)
    hana.login("hana", "hanapw")
    enter_notes(hana)
    key(hana, b"n")
    got = hana.expect(PAGE)
    assert b" (Author Write Only)" in got
    key(hana, b"w")
    hana.expect(rb"\[35 bd_write\]")
    hana.expect(rb"\[252 mn_only\]")
    leave(hana)
    assert note_record(host, 1)["res_count"] == 0


def test_enter_typed_after_a_key_answers_nothing(host_factory):
    # A caller used to typing lines sends Enter after each key: the line
    # asked next (the title, the editor's first line) still waits for him.
    host = host_factory(users=USERS)
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    enter_notes(taro)
    key(taro, b"w\r\n")
    taro.expect(rb"\[301 title\] ")
    taro.send("typed title")
    got = taro.expect(rb"\[100 editor_add\]")
    assert b"[301 title]" not in got
    taro.expect(rb"1: ")
    taro.send("note body")
    taro.expect(rb"2: ")
    taro.send(".")
    taro.expect(rb"EDITOR>> ")
    taro.send("w")
    if taro.expect(rb"\[244 typekey\] |\[224 askonly\]").endswith(b"typekey] "):
        key(taro, b" ")
        taro.expect(rb"\[224 askonly\]")
    taro.send("n")
    taro.expect(PAGE)
    assert note_record(host, 1)["title"] == b"typed title"
    key(taro, b"w\r")
    taro.expect(rb"\[35 bd_write\]")
    edit_text(taro, ["reply one"])
    taro.expect(PAGE)
    with open(res_path(host, 1), "rb") as f:
        data = f.read()
    assert data[1264:] == b"\nreply one\n"
    leave(taro)


def test_enter_typed_on_its_own_after_a_key_is_a_line(host_factory):
    # The key alone, then Enter alone once the line is asked: an empty
    # title (asked again, as the site forces a title) and a response that
    # begins with an empty line.
    host = host_factory(users=USERS)
    host.start()
    taro = Caller(host)
    taro.login("taro", "taropw")
    enter_notes(taro)
    key(taro, b"w")
    taro.expect(rb"\[301 title\] ")
    key(taro, b"\r")
    finish_note(taro, "typed title", ["note body"])
    assert note_record(host, 1)["title"] == b"typed title"
    key(taro, b"w")
    taro.expect(rb"\[35 bd_write\]")
    taro.expect(rb"1: ")
    key(taro, b"\r")
    taro.expect(rb"2: ")  # the empty line is the text's first
    taro.send("reply one")
    taro.expect(rb"3: ")
    taro.send(".")
    taro.expect(rb"EDITOR>> ")
    taro.send("w")
    taro.expect(PAGE)
    assert note_record(host, 1)["res_count"] == 1
    leave(taro)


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
    """A web caller of the notes board, logged in with basic authorization."""

    def __init__(self, host, user, password):
        self.base = "http://127.0.0.1:%d" % host.web_port
        answer = subprocess.run(["curl", "-s", "-i", "-m", "15", "-u", "%s:%s" % (user, password), self.base + "/bbs/"],
                                capture_output=True, timeout=30).stdout
        m = re.search(rb"cmd=login(&session=\d+&r=[A-Za-z0-9+/]{5})\r\n", answer)
        assert m, answer
        self.s = m.group(1).decode()
        assert curl(self.base + "/bbs?cmd=login" + self.s).startswith(b"HTTP/1.0 200 OK\r\n")

    def verb(self, verb, data=None):
        return curl(self.base + "/bbs/board/notes?cmd=" + verb + self.s, data)


def test_web_view_of_a_note_and_its_responses(host_factory):
    host = host_factory(users=USERS)
    host.start()
    taro = Web(host, "taro", "taropw")

    page = taro.verb("write,b")
    assert b'NAME="AWO"' in page and b"post,c" in page
    posted = taro.verb("post,c", form(title="<b>web note</b>", text="ノート本文\r\n", AWO="on"))
    assert b"writesuccess" in posted
    rec = note_record(host, 1)
    assert rec["status"] == 1 and rec["title"] == b"<b>web note</b>"

    index = taro.verb("read,i,$")
    assert b"&lt;b&gt;web note&lt;/b&gt;" in index and b"<b>web" not in index
    assert b"read,r,1.0" in index

    assert b"writesuccess" in taro.verb("post,p,1.0", form(text="<script>x</script> reply\r\n"))
    assert b"writesuccess" in taro.verb("post,p,1.0", form(text="second\r\n"))
    assert note_record(host, 1)["res_count"] == 2
    item = taro.verb("read,r,1.$")
    assert b"second" in item and b"[174 mn_header 1|" in item
    whole = taro.verb("read,s,1.0")
    assert "ノート本文".encode("cp932") in whole and b"&lt;script&gt;x&lt;/script&gt; reply" in whole
    assert b"<script>" not in whole

    # Another caller may not respond to an author-write-only note.
    hana = Web(host, "hana", "hanapw")
    refused = hana.verb("post,p,1.0", form(text="me too\r\n"))
    assert b"writesuccess" not in refused
    assert note_record(host, 1)["res_count"] == 2

    # The edit form deletes nothing; its post replaces the last response.
    form_page = taro.verb("write,e,1.2")
    assert b"post,u,1.2" in form_page and b'NAME="stamp"' in form_page
    assert note_record(host, 1)["res_count"] == 2
    stamp = re.search(rb'NAME="stamp" VALUE="(\d+)"', form_page).group(1).decode()
    assert b"writesuccess" in taro.verb("post,u,1.2", form(stamp=stamp, text="second, edited\r\n"))
    assert b"second, edited" in taro.verb("read,r,1.2")
    # A stale form is refused.
    assert b"writesuccess" not in taro.verb("post,u,1.2", form(stamp="1", text="stale\r\n"))

    # Deleting the last response from the web cuts it off.
    assert b"post,d,1.2" in taro.verb("read,r,1.2")
    taro.verb("post,d,1.2", b"")
    assert note_record(host, 1)["res_count"] == 1
