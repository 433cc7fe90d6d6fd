#!/usr/bin/python3
"""Writes the default site's area files into site/bbsdata/.

    make_areas.py            write dir.dat, link.dat, system.dat, board.dat
                             and pool.dat, the groups' group.dat, and the
                             area directories
    make_areas.py --check    compare them with what is committed; exit 1 and
                             name the files that differ

The records are the host's 256-byte area records (little-endian, texts
NUL-terminated inside their fields, bytes 212-255 zero); link.dat holds the
220 tree nodes of 8 bytes. Names are ASCII (callers type them); titles are
Shift-JIS (callers read them).
"""

import os
import struct
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
SITE = os.path.normpath(os.path.join(HERE, "..", "..", "site"))

RECORD = struct.Struct("<h22s32s10hhiiiiI66shhhhBBhhhh30s")
assert RECORD.size == 212
RECORD_SIZE = 256
LINK = struct.Struct("<hhhh")
GROUP = struct.Struct("<hh10s6shh1000hh22s")
assert GROUP.size == 2048

# The groups of a new site: def_group and def_signup of system.def name them.
# (name, header of automatic IDs or "-", level of new members, comment)
GROUPS = [
    ("member", "-", 1, "members"),
    ("signup", "-", 1, "signed up"),
]

NODES = 220
FIRST_BOARD, FIRST_POOL, FIRST_SYSTEM, FIRST_GAME = 20, 120, 170, 190

AREA_DIR, AREA_BOARD, AREA_POOL, AREA_SYSTEM = 0, 1, 2, 3


class SiteError(Exception):
    pass


def text(value, width, what, ascii_only=False):
    data = value.encode("ascii" if ascii_only else "cp932")
    if len(data) >= width:
        raise SiteError(f"{what}: {value!r} is longer than {width - 1} bytes")
    return data


def record(*, serial, name, title, flags, directory, kind, index, node,
           mnotes=0, first_stored=1, start=1, end=0, next_=1, last_write=0,
           empty=0, sigop_group=0, readonly_group=0, rw_group=0, ish_os=0,
           auto_delete=0, createnote_group=0):
    if len(flags) != 10 or not all(0 <= f <= 4 for f in flags):
        raise SiteError(f"{name}: ten access codes 0-4 expected")
    if "/" in name:
        raise SiteError(f"{name}: a name is one path component")
    stored = RECORD.pack(
        serial, text(name, 22, "name", ascii_only=True), text(title, 32, f"{name} title"),
        *flags, mnotes, first_stored, start, end, next_, last_write,
        text(directory, 66, f"{name} directory", ascii_only=True),
        empty, sigop_group, readonly_group, rw_group, ish_os, node,
        auto_delete, createnote_group, kind, index, bytes(30))
    return stored + bytes(RECORD_SIZE - len(stored))


# -- directories (dir.dat): the root and the four categories -------------------

DIRECTORIES = [
    ("root", "KAVO-BBS \u30c8\u30c3\u30d7"),          # トップ
    ("board", "\u63b2\u793a\u677f"),                  # 掲示板
    ("pool", "\u30d5\u30a1\u30a4\u30eb\u7f6e\u304d\u5834"),  # ファイル置き場
    ("system", "\u30b7\u30b9\u30c6\u30e0"),           # システム
    ("game", "\u30b2\u30fc\u30e0"),                   # ゲーム
]


def dir_dat():
    return b"".join(
        record(serial=i + 1, name=name, title=title, flags=[3] * 10,
               directory="dir", kind=AREA_DIR, index=i, node=i)
        for i, (name, title) in enumerate(DIRECTORIES))


# -- boards (board.dat) and pools (pool.dat) ------------------------------------

BOARDS = [
    dict(name="general", title="\u4e00\u822c\u63b2\u793a\u677f",   # 一般掲示板
         directory="board/general", flags=[2] + [3] * 9, auto_delete=10),
    dict(name="notes", title="\u4f1a\u8b70\u5ba4",                  # 会議室
         directory="board/notes", flags=[2] + [4] * 9, mnotes=1),
]

POOLS = [
    dict(name="files", title="\u30d5\u30ea\u30fc\u30bd\u30d5\u30c8",  # フリーソフト
         directory="pool/files", flags=[2] + [3] * 9),
]


def table_dat(entries, kind, first_node):
    return b"".join(
        record(serial=i + 1, kind=kind, index=i, node=first_node + i, **e)
        for i, e in enumerate(entries))


# -- system areas (system.dat): the 13 named records with their defaults --------

SYSTEM = [
    ("user", "\u30e6\u30fc\u30b6\u30fc"),                          # ユーザー
    ("profile", "\u30d7\u30ed\u30d5\u30a3\u30fc\u30eb"),          # プロフィール
    ("mbox", "\u30e1\u30fc\u30eb"),                                # メール
    ("journal", "\u30a2\u30af\u30bb\u30b9\u8a18\u9332"),          # アクセス記録
    ("info", "\u304a\u77e5\u3089\u305b"),                          # お知らせ
    ("topic", "\u30c8\u30d4\u30c3\u30af"),                        # トピック
    ("group", "\u30b0\u30eb\u30fc\u30d7"),                        # グループ
    ("errors", "\u30a8\u30e9\u30fc\u8a18\u9332"),                 # エラー記録
    ("signup", "\u5165\u4f1a\u7533\u3057\u8fbc\u307f"),           # 入会申し込み
    ("velk", "\u30cd\u30c3\u30c8\u30ef\u30fc\u30af"),             # ネットワーク
    ("uucp", "UUCP"),
    ("voice", "\u30c1\u30e3\u30c3\u30c8"),                        # チャット
    ("pop", "POP \u30e1\u30fc\u30eb"),                             # POP メール
]
SYS_MBOX, SYS_ERRORS, SYS_SIGNUP, SYS_VELK, SYS_UUCP, SYS_VOICE = 2, 7, 8, 9, 10, 11


def system_dat():
    out = []
    for i, (name, title) in enumerate(SYSTEM):
        flags = [3] * 10
        extra = {}
        if i == SYS_MBOX:
            extra["auto_delete"] = 20
        if i in (SYS_ERRORS, SYS_SIGNUP, SYS_VELK, SYS_UUCP):
            flags = [0] * 9 + [3]
        if i == SYS_SIGNUP:
            flags[0] = 3
        if i == SYS_VOICE:
            extra["end"] = 20
        out.append(record(serial=i + 1, name=name, title=title, flags=flags,
                          directory=name, kind=AREA_SYSTEM, index=i,
                          node=FIRST_SYSTEM + i, **extra))
    return b"".join(out)


# -- the tree (link.dat) ---------------------------------------------------------

def link_dat():
    links = [[-1, -1, -1, -1] for _ in range(NODES)]

    def chain(parent, first, last):
        links[parent][1] = first
        for n in range(first, last + 1):
            links[n] = [parent, -1, n - 1 if n > first else -1, n + 1 if n < last else -1]

    chain(0, 1, 19)
    chain(1, FIRST_BOARD, FIRST_POOL - 1)
    chain(2, FIRST_POOL, FIRST_SYSTEM - 1)
    chain(3, FIRST_SYSTEM, FIRST_GAME - 1)
    chain(4, FIRST_GAME, NODES - 1)
    return b"".join(LINK.pack(*l) for l in links)


def group_dat():
    out = b""
    for n, (name, header, level, comment) in enumerate(GROUPS, start=1):
        text(name, 10, "group name", ascii_only=True)
        text(header, 6, "group header", ascii_only=True)
        text(comment, 22, "group comment")
        out += GROUP.pack(n, 0, name.encode("ascii"), header.encode("ascii"),
                          0, level, *([0] * 1000), 0, comment.encode("cp932"))
    return out


def area_directories():
    """Directories the areas keep their files in (a .keep marks each)."""
    dirs = ["dir"] + [name for name, _ in SYSTEM]
    dirs += [b["directory"] for b in BOARDS] + [p["directory"] for p in POOLS]
    return sorted(set(dirs))


def outputs():
    """Every generated file: path relative to site/ -> bytes."""
    files = {
        "bbsdata/dir.dat": dir_dat(),
        "bbsdata/link.dat": link_dat(),
        "bbsdata/system.dat": system_dat(),
        "bbsdata/board.dat": table_dat(BOARDS, AREA_BOARD, FIRST_BOARD),
        "bbsdata/pool.dat": table_dat(POOLS, AREA_POOL, FIRST_POOL),
        "group/group.dat": group_dat(),
    }
    for d in area_directories():
        files[f"{d}/.keep"] = b""
    return files


def main(argv):
    check = "--check" in argv[1:]
    try:
        files = outputs()
    except SiteError as e:
        print(f"make_areas: {e}", file=sys.stderr)
        return 2
    bad = []
    for rel, data in sorted(files.items()):
        path = os.path.join(SITE, rel)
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
    for rel in bad:
        print(f"make_areas: site/{rel} differs from the generator's output",
              file=sys.stderr)
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
