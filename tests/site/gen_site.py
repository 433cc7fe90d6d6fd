#!/usr/bin/python3
"""Writes the default site's Shift-JIS files from the texts kept here in UTF-8.

    gen_site.py            write every generated file of site/ and the test
                           message file tests/e2e/echo_message.def
    gen_site.py --check    compare them with what is committed; exit 1 and
                           name the files that differ

Everything the host reads from the site is Shift-JIS (cp932) with LF line
ends. The message texts live in messages_ja.py; message_keys.py says which
arguments each message takes, and this script refuses a text whose
conversions do not fit them.
"""

import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import message_keys  # noqa: E402
import messages_ja  # noqa: E402
import site_texts  # noqa: E402

ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
SITE = os.path.join(ROOT, "site")
ECHO_DEF = os.path.join(ROOT, "tests", "e2e", "echo_message.def")

MAX_COLUMNS = 79


class SiteError(Exception):
    pass


def sjis(text, what):
    try:
        return text.encode("cp932")
    except UnicodeEncodeError as e:
        raise SiteError(f"{what}: {text[e.start:e.end]!r} has no Shift-JIS code")


def columns(data):
    """Display columns of Shift-JIS bytes (a double-byte character is two)."""
    n = i = 0
    while i < len(data):
        b = data[i]
        if (0x81 <= b <= 0x9F or 0xE0 <= b <= 0xFC) and i + 1 < len(data):
            i += 2
            n += 2
        else:
            i += 1
            n += 1
    return n


def ends_in_byte_5c(data):
    return data.endswith(b"\\")


# -- formats ------------------------------------------------------------------

_CONV = re.compile(rb"%([-+,0 #]*)(\*|[0-9]*)([lh]*)(.?)", re.S)
_NUMERIC = set("diuoxX")


def conversions(data, what):
    """The argument words a format consumes: s d u c w (width) k."""
    out = []
    i = 0
    while True:
        i = data.find(b"%", i)
        if i < 0:
            return out
        m = _CONV.match(data, i)
        conv = m.group(4).decode("latin-1")
        if conv == "%":
            i = m.end()
            continue
        if conv == ".":
            raise SiteError(f"{what}: the formatter has no precision ('.')")
        if conv not in "diuoxXcsk" or conv == "":
            raise SiteError(f"{what}: unknown conversion %{conv!s}")
        if m.group(2) == b"*":
            out.append("w")
        out.append("d" if conv in _NUMERIC else conv)
        i = m.end()


def expand_sig(sig):
    out = []
    for t in sig:
        out.extend(["w", "s"] if t == "*s" else [t])
    return out


def check_format(n, key, data):
    what = f"message {n} ({key})"
    shape = message_keys.shape(n)
    sig = message_keys.SIGS.get(n)
    if shape == "template":
        return
    if sig is None:
        if b"%" in data:
            raise SiteError(f"{what}: takes no argument, so it must hold no '%'")
        return
    got = conversions(data, what)
    want = expand_sig(sig)
    if n in message_keys.HELP_PAIRS:
        if got != ["s"]:
            raise SiteError(f"{what}: a help text needs exactly one %s, has {got}")
        return
    if len(got) > len(want):
        raise SiteError(f"{what}: {len(got)} conversions, callers pass {len(want)}")
    for i, (g, w) in enumerate(zip(got, want)):
        ok = (g == "k" or g == w or (g in ("d", "w") and w in ("d", "u", "w"))
              or (g == "d" and w == "c"))
        if not ok:
            raise SiteError(f"{what}: conversion {i + 1} is %{g}, callers pass {w}")


# -- message.def ----------------------------------------------------------------

def message_lines(n, key, text, max_columns):
    """The file lines (bytes, without LF) that hold one text."""
    what = f"message {n} ({key})"
    if text == "":
        raise SiteError(f"{what}: empty text")
    pieces = text.split("\n")
    terminated = pieces[-1] == ""
    if terminated:
        pieces = pieces[:-1]
    lines = []
    for i, piece in enumerate(pieces):
        last = i == len(pieces) - 1
        crlf = piece.endswith("\r")
        if crlf:
            if last and not terminated:
                raise SiteError(f"{what}: a CR must be followed by a line end")
            piece = piece[:-1]
        if "\r" in piece:
            raise SiteError(f"{what}: CR inside a line")
        data = sjis(piece, what)
        if len(data) > 500:
            raise SiteError(f"{what}: line longer than 500 bytes")
        if max_columns and columns(data) > max_columns:
            raise SiteError(f"{what}: line wider than {max_columns} columns: {piece}")
        if data.startswith(b"@"):
            raise SiteError(f"{what}: a text line cannot start with '@'")
        if data.startswith(b"#"):
            data = b"\\" + data
        if crlf:
            data += b"\\r"
        elif last and not terminated:
            data += b"\\"
        elif ends_in_byte_5c(data):
            # A double-byte character whose second byte is 0x5C (or a real
            # backslash) at the end would join the next line.
            raise SiteError(f"{what}: line ends in byte 0x5C: {piece}")
        lines.append(data)
    return lines


def build_message_def(texts, header, max_columns=MAX_COLUMNS):
    keys = message_keys.KEYS
    if [k for k, _ in texts] != list(keys):
        for i, (k, _) in enumerate(texts):
            if i >= len(keys) or keys[i] != k:
                raise SiteError(f"message {i}: key {k!r}, expected "
                                f"{keys[i] if i < len(keys) else None!r}")
        raise SiteError(f"{len(texts)} texts, expected {len(keys)}")
    out = [sjis(h, "header") for h in header]
    for n, (key, text) in enumerate(texts):
        data = sjis(text, f"message {n}")
        check_format(n, key, data)
        out.append(b"@" + key.encode("ascii"))
        out.extend(message_lines(n, key, text, max_columns))
    return b"\n".join(out) + b"\n"


def paren_default(text):
    """The "(...)" part of a question that holds its default answer."""
    i = text.rfind("(")
    j = text.find(")", i)
    if i < 0 or j < 0:
        raise SiteError(f"no (default) in {text!r}")
    return text[i:j + 1]


def echo_text(n, key):
    ja = dict(messages_ja.TEXTS)[key]
    sig = message_keys.SIGS.get(n, ())
    conv = {"s": "%s", "d": "%d", "u": "%u", "c": "%c", "*s": "%*s"}
    label = f"[{n} {key}" + (" " + "|".join(conv[t] for t in sig) if sig else "") + "]"
    shape = message_keys.shape(n)
    if shape == "nl":
        return label + "\n"
    if shape == "prompt":
        return label + " "
    if shape == "question":
        return label + " " + paren_default(ja)
    if shape == "default":
        return label + " " + paren_default(ja) + ": "
    if shape == "part":
        return label
    if shape == "crlf":
        return label + "\r\n"
    if shape == "template":
        return label + "%p%z%c "
    if shape == "lines":
        return f"[{n} {key} 1]: \n[{n} {key} 2]: \n"
    raise SiteError(f"message {n}: unknown shape {shape}")


MESSAGE_HEADER = [
    "# message.def: 利用者に表示するメッセージ（全445件）",
    "#",
    "# 「@キー」の行から次の「@」の行までがそのメッセージの本文です。",
    "# 本文の各行は改行つきで使われます。行末の \\ は改行を取って次の行と",
    "# つなぎ、行末の \\r は CR LF で終わります。行頭の # はコメントなので、",
    "# 本文の行頭に # を書くときは \\# とします。",
    "# % を含む本文は書式として使われます（%s 文字列、%d 数値など）。",
    "# 書式の数と種類は呼び出し側が渡す引数に合わせてください。",
    "#",
    "# このファイルは tests/site/gen_site.py が作ります。",
    "",
]

ECHO_HEADER = [
    "# Test messages: every text shows its number, key and conversions, so a",
    "# test sees which message was printed and with which arguments.",
    "# Written by tests/site/gen_site.py.",
    "",
]


def build_echo_def():
    texts = [(k, echo_text(n, k)) for n, k in enumerate(message_keys.KEYS)]
    return build_message_def(texts, ECHO_HEADER, max_columns=0)


# -- the whole site -------------------------------------------------------------

def text_file(lines_text, what):
    data = sjis(lines_text, what)
    if b"\r" in data:
        raise SiteError(f"{what}: CR in a text file")
    return data


def outputs():
    """Every generated file: path relative to the repository -> bytes."""
    files = {}
    for name, text in site_texts.DEF_FILES.items():
        files[f"site/bbsdata/{name}"] = text_file(text, name)
    files["site/bbsdata/message.def"] = build_message_def(messages_ja.TEXTS,
                                                          MESSAGE_HEADER)
    for path, text in site_texts.TEXT_FILES.items():
        files[f"site/{path}"] = text_file(text, path)
    for path in site_texts.EMPTY_FILES:
        files[f"site/{path}"] = b""
    files["tests/e2e/echo_message.def"] = build_echo_def()
    return files


def main(argv):
    check = "--check" in argv[1:]
    try:
        files = outputs()
    except SiteError as e:
        print(f"gen_site: {e}", file=sys.stderr)
        return 2
    bad = []
    for rel, data in sorted(files.items()):
        path = os.path.join(ROOT, rel)
        if check:
            try:
                with open(path, "rb") as f:
                    if f.read() != data:
                        bad.append(rel)
            except OSError:
                bad.append(rel)
        else:
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
    if check:
        # The help and login texts all come from here, so one dropped from
        # the generator must not linger in the site. (Other files of site/,
        # such as area records, have other makers.)
        for sub in ("help", "msg"):
            for name in os.listdir(os.path.join(SITE, sub)):
                rel = f"site/{sub}/{name}"
                if rel not in files:
                    bad.append(rel)
    if bad:
        for rel in bad:
            print(f"gen_site: {rel} differs from the generator's output "
                  "(or is not one of its files)", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
