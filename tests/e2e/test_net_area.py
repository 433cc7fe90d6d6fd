"""The network area against the real host: the sysop adds a neighbour through
the host editor (required fields first, a duplicate ID refused, the link
password never shown or logged), sets its connect days, forces a call,
edits and disconnects it; host.dat and velklink.dat hold the records byte
for byte. A host without a network ID refuses the add, and a host whose
network ID was changed under an existing link file does not start."""

import os
import struct

import pexpect

from kavohost import ROOT_PASSWORD, Caller, PROMPT, set_keywords

HOST_SIZE = 5120
VLINK_SIZE = 256
EDIT = rb"\[modify velk\(peer\)\]"


def set_velk(host, velk_id):
    set_keywords(host.path("bbsdata", "velk.def"), {"velk_id": str(velk_id), "velk_name": "home"})


def host_records(host):
    with open(host.path("velk", "host.dat"), "rb") as f:
        data = f.read()
    assert len(data) % HOST_SIZE == 0
    out = []
    for off in range(0, len(data), HOST_SIZE):
        r = data[off:off + HOST_SIZE]
        out.append({"command": r[2:130].split(b"\0")[0], "sleep": r[130], "vlink_index": struct.unpack_from("<h", r, 134)[0],
                    "days": bytes(r[164:171]), "password": r[190:200].split(b"\0")[0], "deleted": r[201],
                    "call_request": r[202], "version": struct.unpack_from("<H", r, 204)[0], "level": r[133]})
    return out


def vlink(host, i):
    with open(host.path("velk", "velklink.dat"), "rb") as f:
        data = f.read()
    r = data[i * VLINK_SIZE:(i + 1) * VLINK_SIZE]
    links = [x for x in struct.unpack_from("<30i", r, 74)]
    return {"id": struct.unpack_from("<i", r, 2)[0], "name": r[14:32].split(b"\0")[0],
            "links": links[:links.index(0)] if 0 in links else links}


def open_area_to_callers(host):
    """The site keeps the network area to sysops; here levels 0-8 may read it."""
    path = host.path("bbsdata", "system.dat")
    with open(path, "r+b") as f:
        data = bytearray(f.read())
        for level in range(9):
            struct.pack_into("<h", data, 9 * 256 + 56 + 2 * level, 2)
        f.seek(0)
        f.write(data)


def sysop_in_area(host):
    root = Caller(host)
    root.login("root", ROOT_PASSWORD)
    root.command("system")
    return root, root.command("velk")


def answer(caller, prompt, text):
    caller.expect(prompt)
    caller.send(text)


def test_add_needs_a_network_id_and_the_id_cannot_change(host_factory):
    host = host_factory(users=[])
    host.start()
    root, _ = sysop_in_area(host)
    assert b"[298 setvelkid]" in root.command("add")
    assert not os.path.exists(host.path("velk", "host.dat"))
    host.stop()

    # A first start with an ID makes the own record; a changed ID then stops
    # the host at start-up, naming error 15.
    set_velk(host, 100)
    host.start()
    assert vlink(host, 0)["id"] == 100
    host.stop()
    set_velk(host, 101)
    console = host.start(wait_ready=False)
    console.expect(r"Fatal error: 'velk_id can't change:[^']*velklink\.dat'")
    console.expect(pexpect.EOF)


def test_sysop_adds_edits_and_disconnects_a_neighbour(host_factory):
    host = host_factory(users=[("guest1", 1, "pw1234")])
    set_velk(host, 100)
    open_area_to_callers(host)
    host.start()
    root, welcome = sysop_in_area(host)
    assert b"[214 velk_info 1]" in welcome

    # A new neighbour: the editor walks the required fields first.
    root.send("add")
    answer(root, rb"HostID:0", "100")  # this host's own ID
    got = root.expect(rb"HostID:0")
    assert b"[219 velk_illegalid]" in got
    root.send("200")
    answer(root, rb"Name:", "bad name")
    answer(root, rb"\[188 name_illegal\][\s\S]*Name:", "peer")
    answer(root, rb"Command \(or IP address\):", "127.0.0.1:2424")
    answer(root, rb"\[154 user_typenew\]", "linkpw")
    answer(root, rb"\[156 user_typenew2\]", "linkpw")
    root.expect(rb"\[157 user_pwend\]")
    # Connect days: Sunday, Tuesday, Thursday, Saturday; the hours kept.
    answer(root, EDIT, "o")
    answer(root, rb"connect week SMTWTFS\r\n +ooooooo\r\n +", "o-o-o-o")
    answer(root, rb"connect hour 0123456789[0-9]+\r\n +o{24}\r\n +", "")
    answer(root, EDIT, "l")
    shown = root.expect(EDIT)
    assert b"Password       : ********\r\n" in shown
    assert b"linkpw" not in shown
    assert b"o-o-o-o  " + b"o" * 24 in shown
    root.send("w")
    root.expect(PROMPT)

    [h] = host_records(host)
    assert h == {"command": b"127.0.0.1:2424", "sleep": 0, "vlink_index": 1, "days": b"\1\0\1\0\1\0\1",
                 "password": b"linkpw", "deleted": 0, "call_request": 0, "version": 0x200, "level": 1}
    assert vlink(host, 1)["id"] == 200 and vlink(host, 1)["name"] == b"peer"
    assert vlink(host, 0)["links"] == [200]
    assert os.stat(host.path("velk", "host.dat")).st_mode & 0o077 == 0

    # Adding it again asks for a call; the sysop's list marks it.
    assert b"[296 forcecall]" in root.command("add peer")
    assert host_records(host)[0]["call_request"] == 1
    listing = root.command("listit")
    assert b">home             0100" in listing
    assert b"@peer             0200" in listing
    assert b"0200" in root.command("readit peer")

    # Editing: asleep, a quit that is taken back, then saved; the own
    # record no longer lists it.
    root.send("writeit peer")
    answer(root, EDIT, "s")
    answer(root, rb"Sleep: off\r\n", "on")
    answer(root, EDIT, "q")
    answer(root, rb"\[150 quitsure\][\s\S]*\[305 Y/N\] ?", "n")
    answer(root, rb"\[151 endisw\][\s\S]*" + EDIT, "w")
    root.expect(PROMPT)
    assert host_records(host)[0]["sleep"] == 1
    assert host_records(host)[0]["call_request"] == 1  # a field the editor did not touch
    assert vlink(host, 0)["links"] == []

    # A caller sees the list without IDs and cannot edit.
    guest = Caller(host)
    guest.login("guest1", "pw1234")
    guest.command("system")
    guest.command("velk")
    listing = guest.command("listit")
    assert b" peer" in listing and b"0200" not in listing
    assert b"[44 denied]" in guest.command("writeit peer")
    guest.close()

    assert b"[218 velk_nosuch]" in root.command("killit home")
    root.send("killit peer")
    answer(root, rb"peer  ID 0200\r\n\[313 velk_disconnect\][\s\S]*\[305 Y/N\] ?", "y")
    root.expect(PROMPT)
    assert host_records(host)[0]["deleted"] == 1
    assert vlink(host, 1)["name"] == b"peer"  # the link record stays
    root.close()

    for name in os.listdir(host.path("velklog")):
        with open(host.path("velklog", name), "rb") as f:
            assert b"linkpw" not in f.read()
