"""The committed site files are exactly what tests/site/gen_site.py writes,
and they keep the rules the host's readers rely on."""

import os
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
    assert data.count(b"\n@") == 447
