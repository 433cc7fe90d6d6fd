#!/usr/bin/python3
"""Mnotes board under load: 98 telnet callers at once, each in a loop of
log in, enter the notes board of a thousand notes, open its busiest note,
jump to the newest response, write a response, leave and log out.

    /usr/bin/python3 bench/mnotes_bench.py build/release/kavobbs [seconds]

Reports sessions per second, the p99 of each step (opening the note, the
newest response, storing a response), refusals (a line is still hanging
up) and the host's resident memory. Targets: no failed session, the newest
response opened with a p99 under 20 ms.

The board is filled by writing its files directly in the site copy: the
index files (100 128-byte records, the last-response time words of the
100 slots, the 100 16-byte origin entries, then the texts) and one response
file per note with responses (the group table, a TABLE of post times and
header offsets per hundred responses, each 64-byte header followed by its
text).
"""

import os
import re
import struct
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import benchutil  # noqa: E402
from benchutil import kavohost  # noqa: E402
from board_bench import Caller, run, wait_idle  # noqa: E402

CALLERS = int(os.environ.get("KAVO_BENCH_CALLERS", "98"))
SECONDS = 30.0
NOTES = 1000
BUSIEST_RESPONSES = 200     # on the newest note; the others carry 0-4
BOARD = "notes"             # board.dat record 1, files b02_NNNN.idx and n02_NNNN.mn
BOARD_RECORD = 1
BOARD_SERIAL = 2

NOTE = struct.Struct("<iihhiibbBBIIi64s10s18s")  # one INDEX record, 128 bytes
RES = struct.Struct("<IIIhIIh10s18sII4s")        # one response header, 64 bytes
TABLE_END = 12800                                # 100 records
HEADER = TABLE_END + 400 + 1600                  # then the time words and the origin entries
GROUPS = 400                                     # group table of a response file
TABLE = 800                                      # 100 post times, 100 header offsets
LINE = b"\x82\xb1\x82\xea\x82\xcd\x83e\x83X\x83g\x82\xcc\x95\xb6\x8f\xcd\x82\xc5\x82\xb7\x81B"  # a sentence

PROMPT = kavohost.PROMPT
INDEX_PROMPT = rb"\[284 idxprompt\] "
PAGE = rb"\[285 pgprompt\] "
EDITOR_LINE = rb"\d+: "


def text(kind, n, lines):
    body = [b"%02d: " % i + LINE * 2 for i in range(lines)]
    return b"\n" + b"\n".join(body) + b"\n%s %d\n" % (kind, n)


def responses_of(n):
    return BUSIEST_RESPONSES if n == NOTES else n % 5


def response_file(note, count, first_time):
    """The bytes of a response file with count responses, one a minute from
    first_time; a group's TABLE goes where the file ends when its first
    response is stored, as the host lays them out."""
    groups = [0] * (GROUPS // 4)
    data = bytearray(GROUPS)
    table_at, times, offsets = 0, [], []

    def close_table():
        data[table_at:table_at + TABLE] = struct.pack("<100I100I", *(times + [0] * (100 - len(times))),
                                                      *(offsets + [0] * (100 - len(offsets))))

    for r in range(1, count + 1):
        if (r - 1) % 100 == 0:
            if times:
                close_table()
            table_at, times, offsets = len(data), [], []
            groups[(r - 1) // 100] = table_at
            data += bytes(TABLE)
        body = text(b"response", r, 4)
        t = first_time + r * 60
        at = len(data)
        data += RES.pack(note, r, at + RES.size, 2 + r % 50, len(body), t, 0, b"u%03d" % (1 + r % 50),
                         b"U%03d" % (1 + r % 50), 0, 0, b"")
        data += body
        times.append(t)
        offsets.append(at)
    close_table()
    data[0:GROUPS] = struct.pack("<100I", *groups)
    return bytes(data)


def fill_board(host):
    """Notes 1..NOTES by user serial 2, one every ten minutes ending a day
    ago; a note's responses follow it a minute apart."""
    first_time = int(time.time()) - 86400 - NOTES * 600 - BUSIEST_RESPONSES * 60
    directory = host.path("board", BOARD)
    last = 0
    for f in range((NOTES + 99) // 100):
        recs, texts, times = bytearray(), bytearray(), []
        for slot in range(100):
            n = f * 100 + slot + 1
            if n <= NOTES:
                body = text(b"note", n, 12)
                t = first_time + n * 600
                count = responses_of(n)
                last_res = t + count * 60 if count else 0
                recs += NOTE.pack(n, HEADER + len(texts), 2, 0, len(body), count, 0, 0, 0, 0, t, last_res, 0,
                                  b"note %d" % n, b"u001", b"U001")
                texts += body
                times.append(last_res)
                last = max(last, t, last_res)
                if count:
                    with open(os.path.join(directory, "n%02d_%04d.mn" % (BOARD_SERIAL, n)), "wb") as fp:
                        fp.write(response_file(n, count, t))
            else:  # an empty slot carries its number and is marked deleted
                recs += NOTE.pack(n, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, b"", b"", b"")
                times.append(0)
        with open(os.path.join(directory, "b%02d_%04d.idx" % (BOARD_SERIAL, f)), "wb") as fp:
            fp.write(bytes(recs) + struct.pack("<100I", *times) + bytes(1600) + bytes(texts))
    with open(host.path("bbsdata", "board.dat"), "r+b") as fp:
        fp.seek(BOARD_RECORD * 256 + 82)  # start, end, next, time of the last write
        fp.write(struct.pack("<iiiI", 1, NOTES, NOTES + 1, last))


class NotesCaller(Caller):
    """One caller's loop of sessions on the notes board."""

    def script(self):
        # (what to send, what to wait for, the name of the measurement,
        #  the pause before sending); keys go without a line end
        line = self.uid.encode() + b": " + LINE
        return [
            (None, rb"login: ", "connect", 0),
            (self.uid.encode() + b"\r\n", rb"Password: ", None, 0),
            (self.password.encode() + b"\r\n", PROMPT, "login", 0),
            (b"board\r\n", PROMPT, None, 0),
            (BOARD.encode() + b"\r\n", INDEX_PROMPT, "enter board", 0),
            (b"%d\r\n" % NOTES, PAGE, "open busiest note", 0),
            (b"*", rb"\[174 mn_header [\s\S]*?" + PAGE, "newest response", 0),
            (b"w", rb"\[100 editor_add\][\s\S]*?" + EDITOR_LINE, "start response", 0),
            (line + b"\r\n", EDITOR_LINE, None, 0),
            (b".\r\n", rb"EDITOR>> ", None, 0),
            (b"w\r\n", PAGE, "store response", 0),
            (b"q", PROMPT, None, 0),
            (b"bye\r\n", None, "logout", 0),
        ]

    def advance(self, now):
        """The current step's answer came: record it and send the next bytes."""
        label = self.steps[0][2]
        if label:
            self.stats.setdefault(label, []).append(now - self.step_start)
        self.steps.pop(0)
        send, expect, _, _ = self.steps[0]
        self.rx = re.compile(expect) if expect else None
        self.step_start = time.perf_counter()
        self.sock.sendall(send)


def busiest_count(host):
    with open(host.path("board", BOARD, "b%02d_%04d.idx" % (BOARD_SERIAL, (NOTES - 1) // 100)), "rb") as fp:
        data = fp.read(TABLE_END)
    return NOTE.unpack_from(data, ((NOTES - 1) % 100) * NOTE.size)[5]


def main():
    binary = benchutil.binary_from_argv()
    seconds = float(sys.argv[2]) if len(sys.argv) > 2 else SECONDS
    users = [("u%03d" % i, 1, "p%03d" % i) for i in range(1, CALLERS + 1)]
    host = kavohost.KavoHost(benchutil.work_dir("kavo-mnotes-bench-"), echo=True,
                             net={"net_tasks": str(CALLERS), "net_www": "N"}, users=users)
    t_fill = time.perf_counter()
    fill_board(host)
    t_fill = time.perf_counter() - t_fill
    benchutil.guard(int(seconds) + 150, host.stop)
    print("mnotes benchmark: %d callers for %.0f s, a board of %d notes (%d responses on the busiest, "
          "written in %.1f s), binary %s" % (CALLERS, seconds, NOTES, BUSIEST_RESPONSES, t_fill, binary))
    host.start()
    benchutil.drain_console(host)
    pid = host.console.pid
    time.sleep(1.0)
    rss0 = benchutil.rss_mib(pid)
    threads0 = benchutil.proc_status(pid, "Threads")

    stats = {}
    callers = [NotesCaller(host, uid, pw, stats) for uid, _, pw in users]
    profiler = benchutil.profile_start(pid)
    overflows0 = benchutil.listen_overflows()
    cpu0 = benchutil.cpu_seconds(pid)
    t0 = time.perf_counter()
    rss = run(callers, seconds, pid)
    elapsed = time.perf_counter() - t0
    cpu_used = benchutil.cpu_seconds(pid) - cpu0
    overflows = benchutil.listen_overflows() - overflows0
    benchutil.profile_stop(profiler)
    hwm = benchutil.proc_status(pid, "VmHWM") / 1024.0
    wait_idle(pid, threads0)
    alive = host.console.isalive()

    sessions = stats.get("session", [])
    stored = len(stats.get("store response", []))
    count = busiest_count(host)
    failures = stats.get("failures", [])
    for f in failures[:10]:
        print("session failed: %s" % f)
    print()
    print("%d sessions complete in %.1f s (%.1f per second), %d failed, %d refused while a line hung up"
          % (len(sessions), elapsed, len(sessions) / elapsed, len(failures), stats.get("refused", 0)))
    for label in ("connect", "login", "enter board", "open busiest note", "newest response",
                  "start response", "store response", "logout", "session"):
        benchutil.report_latency(label, stats.get(label, []))
    print("  responses stored: %d; the busiest note counts %d (%d before)"
          % (stored, count, BUSIEST_RESPONSES))
    print("  listen queue overflows: %d (system-wide count)" % overflows)
    print("  host CPU %.1f s (%.0f%% of one core), %.0f ms per session"
          % (cpu_used, 100 * cpu_used / elapsed, 1000 * cpu_used / max(1, len(sessions))))
    print("  resident memory: %.1f MiB idle, %.1f MiB median and %.1f MiB max while callers cycled "
          "(high-water mark %.1f MiB)" % (rss0, benchutil.percentile(rss, 50), max(rss), hwm))
    print("load average of the machine: %s on %d cores" % (benchutil.load_average(), os.cpu_count()))
    print()
    benchutil.target("failed sessions", len(failures), 1, "")
    benchutil.target("responses lost or doubled", abs(BUSIEST_RESPONSES + stored - count), 1, "")
    benchutil.target("newest response p99",
                     benchutil.ms(benchutil.percentile(stats.get("newest response", []), 99)), 20, "ms")
    host.stop()
    if not alive:
        print("the host died during the run")
        return 1
    return 1 if failures or count != BUSIEST_RESPONSES + stored else 0


if __name__ == "__main__":
    sys.exit(main())
