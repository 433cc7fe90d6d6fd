"""The committed site files are exactly what tests/site/gen_site.py writes,
and they keep the rules the host's readers rely on."""

import base64
import os
import re
import socket
import subprocess
import sys

from sitecopy import SOURCE, make_site

GEN = os.path.join(SOURCE, "tests", "site", "gen_site.py")


def test_committed_files_match_the_generator():
    r = subprocess.run([sys.executable, GEN, "--check"], capture_output=True, text=True)
    assert r.returncode == 0, r.stderr


def test_site_files_are_shift_jis_with_lf(tmp_path):
    root = make_site(tmp_path)
    for d, _, names in os.walk(root):
        for name in names:
            if name.lower().endswith((".dat", ".idx", ".lib")):
                continue  # binary record files, index files and pool file bodies
            data = open(os.path.join(d, name), "rb").read()
            assert b"\r" not in data, name
            data.decode("cp932")  # raises on bytes that are not Shift-JIS
    for sub in ("bbsdata", "errors", "temp", "cmdlog", "msg", "help", "uucp", "www"):
        assert os.path.isdir(os.path.join(root, sub)), sub


def test_echo_copy_replaces_the_message_file(tmp_path):
    root = make_site(tmp_path, echo=True)
    data = open(os.path.join(root, "bbsdata", "message.def"), "rb").read()
    assert b"@listtag\n[234 listtag %c|%d|%s|%s|%s]\n" in data
    assert data.count(b"\n@") == 449


def drop_entries(path, keys):
    """Rewrites a definition file without the lines of the given keywords, or
    without the texts of the given message keys (their "@key" line up to the
    next one)."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    kept, in_dropped_text = [], False
    for line in lines:
        if line.startswith(b"@"):
            in_dropped_text = line[1:] in keys
        if not in_dropped_text and line.split(b" ", 1)[0] not in keys:
            kept.append(line)
    with open(path, "wb") as f:
        f.write(b"\n".join(kept))


def test_a_site_from_before_the_added_entries_starts_with_their_built_in_values(host_factory):
    # A site made before four messages and five keywords were added: it
    # starts, says once for each entry that its built-in value is used, and
    # callers see the built-in text (the default site's own).
    host = host_factory(users=[("taro", 2, "taropw")])
    texts = [b"loginagain", b"pl_waitcheck", b"changedmeanwhile", b"handlecut"]
    added = {"message.def": texts, "system.def": [b"login_cutoff", b"xmwait"],
             "velk.def": [b"velk_holddays"], "pop.def": [b"pop_wait"], "net.def": [b"net_wwwidle"]}
    for name, keys in added.items():
        drop_entries(host.path("bbsdata", name), keys)
    con = host.start()
    shown = con.before + con.after
    for keys in added.values():
        for key in keys:
            what = b"text" if key in texts else b"value"
            notice = key + (b" is not assigned" if what == b"text" else b" is not defined")
            assert shown.count(notice + b"; its built-in " + what + b" is used.") == 1, key

    # Twenty failed logins from one address: a caller from there is told
    # until when, in the built-in text.
    guesser = "127.0.0.41"
    for n in range(20):
        auth = base64.b64encode(b"user%d:x" % n)
        s = socket.create_connection(("127.0.0.1", host.web_port), timeout=30, source_address=(guesser, 0))
        s.sendall(b"GET /bbs/ HTTP/1.0\r\nAuthorization: Basic " + auth + b"\r\n\r\n")
        answer = b""
        while chunk := s.recv(65536):
            answer += chunk
        s.close()
        assert answer.startswith(b"HTTP/1.0 401 "), answer[:100]
    s = socket.create_connection(("127.0.0.1", host.telnet_port), timeout=30, source_address=(guesser, 0))
    seen = b""
    while chunk := s.recv(4096):
        seen += chunk
    s.close()
    before, after = "このアドレスからは %s までログインできません。".encode("cp932").split(b"%s")
    assert re.search(re.escape(before) + rb"\d\d/\d\d/\d\d [ \d]\d:\d\d" + re.escape(after), seen), seen
