#!/usr/bin/python3
"""The web server against nginx, side by side in one run: HTTP/1.0 requests
(one connection each) from wrk for a static file, a templated board article
page and the index page of an mnotes board, with the host and nginx each
pinned to the same SERVER_CORES cores and wrk on the others.

    /usr/bin/python3 bench/web_bench.py build/release/kavobbs [seconds]

Each case runs with 16 and with 64 connections. Reports requests per
second, p99 latency and socket errors of each and the ratios to nginx
serving the same static file, with the machine's 1-minute load average
before the runs: "quiet" below 1, else "loaded" (the ratios of a loaded
machine are no valid figures). Targets: static at least 1.0 of nginx, the
board page at least 0.5; a case whose read errors (an answer
the client cannot tell came whole) pass 0.1 % of its requests misses. Two
more cases run against the host while wrk asks
for the static file: 200 slow clients that dribble a request a byte a second
(wrk's rate stays within 10 % of the rate without them), and 60 telnet
callers (with the web lines, all the line table holds) typing at the login prompt (their keystroke echo p99 stays under
5 ms). Needs wrk and nginx-light (or nginx). On a loaded machine the ratios
mean little: tools/web_counts.py gives what a request costs each server in
system calls, sleeps and instructions, which the load hardly changes.
"""

import base64
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "lib"))
sys.path.insert(0, HERE)
import benchutil  # noqa: E402
from benchutil import kavohost  # noqa: E402
import board_bench  # noqa: E402  (fills the board)
import mnotes_bench  # noqa: E402  (fills the notes board)

SECONDS = 8.0
SERVER_CORES = 2
CONNECTIONS = (16, 64)    # requests in flight at once; every case runs with each
QUIET_LOAD = 1.0          # below this 1-minute load average before the runs the machine counts as quiet
WEB_THREADS = 128         # the host's limit of requests served at once (net_wwwthreads): with 64
                          # connections two requests of a session may wait for each other, each
                          # holding a worker, and none may be refused for want of one
SLOW_CLIENTS = 200        # clients that send a request a byte a second
TELNET_CALLERS = 60       # callers typing while wrk runs (the line table holds 99 lines in all)
SESSIONS = 32             # web sessions the board-page requests rotate over
STATIC = "/kavo.css"
ROUNDS = 2                # each measurement this often (the static one with slow clients too); the best counts
READ_ERRORS_MAX = 0.001   # read errors of a case, as a share of its requests
NGINX_WRAPPER = []        # a command that runs nginx (tools/web_counts.py counts it under callgrind)

WRK_SCRIPT = r"""
-- HTTP/1.0, one request per connection; each wrk thread keeps to its own
-- share of the paths so that no two requests use one web session at once.
local paths = {}
for line in io.lines(os.getenv("KAVO_BENCH_PATHS")) do paths[#paths + 1] = line end
local counter = 0
function setup(thread)
    thread:set("tid", counter)
    counter = counter + 1
end
local i = 0
function request()
    local n = #paths
    local per = math.max(1, math.floor(n / THREADS))
    local k = (tid * per + (i % per)) % n + 1
    i = i + 1
    return "GET " .. paths[k] .. " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: wrk\r\n\r\n"
end
"""


def http_get(port, path, headers=()):
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(("GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\n%s\r\n" % (path, "".join(h + "\r\n" for h in headers))).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk


def web_session(port, uid, password):
    """A web session of uid that has run its login page: "&session=..&r=..."."""
    auth = base64.b64encode(("%s:%s" % (uid, password)).encode()).decode()
    head = http_get(port, "/bbs/", ["Authorization: Basic " + auth])
    m = re.search(rb"Location: http://[^/]+/bbs\?cmd=login(&session=\d+&r=[A-Za-z0-9+/]{5})\r\n", head)
    if not m:
        raise RuntimeError("no web session for %s: %r" % (uid, head[:300]))
    s = m.group(1).decode()
    page = http_get(port, "/bbs?cmd=login" + s)
    if not page.startswith(b"HTTP/1.0 200"):
        raise RuntimeError("login page for %s: %r" % (uid, page[:300]))
    return s


def cores():
    n = os.cpu_count() or 1
    server = list(range(min(SERVER_CORES, max(1, n - 1))))
    client = [c for c in range(n) if c not in server] or server
    return server, client


def pin(pid, cpus):
    subprocess.run(["taskset", "-a", "-p", "-c", ",".join(map(str, cpus)), str(pid)],
                   check=True, stdout=subprocess.DEVNULL)


def start_nginx(directory, port, docroot, server_cpus):
    os.makedirs(os.path.join(directory, "logs"), exist_ok=True)
    conf = os.path.join(directory, "nginx.conf")
    mask = " ".join(format(1 << c, "b") for c in server_cpus)
    user = "user nobody nogroup;\n" if os.geteuid() == 0 else ""
    with open(conf, "w") as f:
        f.write("""%sworker_processes %d;
worker_cpu_affinity %s;
pid %s/nginx.pid;
error_log %s/logs/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    keepalive_timeout 0;
    client_body_temp_path %s/tmp-body;
    proxy_temp_path %s/tmp-proxy;
    fastcgi_temp_path %s/tmp-fastcgi;
    uwsgi_temp_path %s/tmp-uwsgi;
    scgi_temp_path %s/tmp-scgi;
    types { text/css css; text/html html; }
    server {
        listen 127.0.0.1:%d;
        root %s;
    }
}
""" % (user, len(server_cpus), mask, directory, directory, directory, directory, directory, directory, directory,
           port, docroot))
    p = subprocess.Popen(NGINX_WRAPPER + ["nginx", "-p", directory, "-c", conf, "-g", "daemon off;"],
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    for _ in range(400):
        try:
            if http_get(port, STATIC).startswith(b"HTTP/1.1 200"):
                return p
        except OSError:
            pass
        time.sleep(0.05)
    p.kill()
    raise RuntimeError("nginx did not start: %s" % p.stderr.read().decode(errors="replace"))


def wrk(port, paths, seconds, client_cpus, workdir, connections=CONNECTIONS[0]):
    """Runs wrk: (requests per second, requests, non-2xx answers, [connect,
    read, write, timeout] socket errors, p99 in ms, the machine's 1-minute
    load average as it started). wrk counts a read error for an
    answer that ends with the connection and no Content-Length (it cannot
    tell it came whole) and for a connection reset."""
    threads = min(4, len(client_cpus))
    listing = os.path.join(workdir, "paths.txt")
    with open(listing, "w") as f:
        f.write("\n".join(paths) + "\n")
    script = os.path.join(workdir, "http10.lua")
    with open(script, "w") as f:
        f.write("THREADS = %d\n" % threads + WRK_SCRIPT)
    load = benchutil.load_1min()
    cmd = ["taskset", "-c", ",".join(map(str, client_cpus)), "wrk", "--latency", "-t", str(threads),
           "-c", str(connections), "-d", "%ds" % seconds, "-s", script, "http://127.0.0.1:%d/" % port]
    out = subprocess.run(cmd, capture_output=True, text=True, env=dict(os.environ, KAVO_BENCH_PATHS=listing),
                         timeout=seconds + 60).stdout
    rps = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    requests = int(re.search(r"(\d+) requests in", out).group(1))
    m = re.search(r"Non-2xx or 3xx responses:\s+(\d+)", out)
    bad = int(m.group(1)) if m else 0
    m = re.search(r"Socket errors: connect (\d+), read (\d+), write (\d+), timeout (\d+)", out)
    errors = [int(x) for x in m.groups()] if m else [0, 0, 0, 0]
    m = re.search(r"^\s*99%\s+([\d.]+)(us|ms|s)\s*$", out, re.M)
    p99_ms = float(m.group(1)) * {"us": 0.001, "ms": 1.0, "s": 1000.0}[m.group(2)] if m else float("nan")
    return rps, requests, bad, errors, p99_ms, load


class SlowClients:
    """Clients that send the request for the static file one byte a second
    (and start again when it is complete), for as long as they run."""

    def __init__(self, port, count):
        self.port, self.count = port, count
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        request = ("GET %s HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: slow\r\n\r\n" % STATIC).encode()
        socks = []
        while not self.stop.is_set():
            while len(socks) < self.count:
                try:
                    socks.append([socket.create_connection(("127.0.0.1", self.port), timeout=5), 0])
                except OSError:
                    break
            for entry in list(socks):
                s, at = entry
                try:
                    s.setblocking(False)
                    s.send(request[at:at + 1])
                    entry[1] = at + 1
                    if entry[1] >= len(request):
                        raise OSError("complete")
                except OSError:
                    s.close()
                    socks.remove(entry)
            self.stop.wait(1.0)
        for s, _ in socks:
            s.close()

    def __enter__(self):
        self.thread.start()
        time.sleep(2)
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join(10)


def telnet_echo(port, callers, seconds, out):
    """Callers wait for the login prompt, then type a letter every 20 ms and
    time its echo; the echo times in seconds go to out."""
    socks = []
    for _ in range(callers):
        s = socket.create_connection(("127.0.0.1", port), timeout=10)
        data = b""
        while b"login: " not in data:
            data += s.recv(4096)
        socks.append(s)
    end = time.time() + seconds
    i = 0
    while time.time() < end:
        s = socks[i % len(socks)]
        i += 1
        t0 = time.perf_counter()
        s.sendall(b"a")
        got = s.recv(16)
        if got:
            out.append(time.perf_counter() - t0)
        time.sleep(0.02)
    for s in socks:
        s.close()


def missing_tool():
    """The first of wrk, nginx and taskset that is not installed, or None;
    /usr/sbin joins PATH (nginx lives there)."""
    os.environ["PATH"] += ":/usr/sbin"
    for tool in ("wrk", "nginx", "taskset"):
        if not shutil.which(tool):
            return tool
    return None


def make_sites(workdir):
    """The host's site copy with SESSIONS users and the filled boards, and
    nginx's directory with a copy of the static file: (host, users,
    nginx_dir, docroot)."""
    users = [("w%03d" % i, 1, "p%03d" % i) for i in range(1, SESSIONS + 1)]
    host = kavohost.KavoHost(os.path.join(workdir, "host"), echo=True, users=users,
                             net={"net_tasks": str(TELNET_CALLERS), "net_wwwtasks": str(SESSIONS + 2),
                                  "net_wwwthreads": str(WEB_THREADS)})
    board_bench.fill_board(host, board_bench.ARTICLES)
    mnotes_bench.fill_board(host)
    nginx_dir = os.path.join(workdir, "nginx")
    docroot = os.path.join(nginx_dir, "www")
    os.makedirs(docroot)
    shutil.copy(host.path("www", STATIC.lstrip("/")), docroot)
    for d, _, files in os.walk(nginx_dir):
        os.chmod(d, 0o755)
        for f in files:
            os.chmod(os.path.join(d, f), 0o644)
    return host, users, nginx_dir, docroot


def page_paths(host, users):
    """The paths of the board page and the mnotes index over a web session
    of each user (an empty list for a page the host does not show), and the
    lines that say why one is missing."""
    notes = []
    sessions = []
    try:
        sessions = [web_session(host.web_port, uid, pw) for uid, _, pw in users]
    except (RuntimeError, OSError) as e:
        notes.append("board page part skipped: %s" % e)
    board_paths = ["/bbs/board/general?cmd=read,r,%d%s" % (board_bench.ARTICLES - i % 50, s)
                   for i, s in enumerate(sessions)]
    if board_paths:
        page = http_get(host.web_port, board_paths[0])
        if not page.startswith(b"HTTP/1.0 200") or b"article %d" % board_bench.ARTICLES not in page:
            notes.append("board page part skipped: the page does not show the article: %r" % page[:300])
            board_paths = []
    notes_paths = ["/bbs/board/%s?cmd=read,i,$%s" % (mnotes_bench.BOARD, s) for s in sessions]
    if notes_paths:
        page = http_get(host.web_port, notes_paths[0])
        if not page.startswith(b"HTTP/1.0 200") or b"note %d" % mnotes_bench.NOTES not in page:
            notes.append("mnotes index part skipped: the page does not list the newest note: %r" % page[:300])
            notes_paths = []
    return board_paths, notes_paths, notes


def main():
    binary = benchutil.binary_from_argv()
    seconds = int(float(sys.argv[2])) if len(sys.argv) > 2 else int(SECONDS)
    tool = missing_tool()
    if tool:
        print("web benchmark skipped: %s is not installed (apt-get install -y wrk nginx-light)" % tool)
        return 0
    load_before = benchutil.load_1min()
    server_cpus, client_cpus = cores()
    workdir = benchutil.work_dir("kavo-web-bench-")
    os.chmod(workdir, 0o755)
    host, users, nginx_dir, docroot = make_sites(workdir)
    nginx_port = kavohost.free_port()

    nginx = None
    benchutil.guard(seconds * ROUNDS * (4 * len(CONNECTIONS) + 2) + 300,
                    lambda: (host.stop(), nginx and nginx.kill()))
    print("web benchmark: HTTP/1.0, %s connections, %d s per measurement, server cores %s, wrk on %s, binary %s"
          % (" and ".join(map(str, CONNECTIONS)), seconds, server_cpus, client_cpus, binary))
    host.start()
    benchutil.drain_console(host)
    pid = host.console.pid
    pin(pid, server_cpus)
    nginx = start_nginx(nginx_dir, nginx_port, docroot, server_cpus)

    static_page = http_get(host.web_port, STATIC)
    failed = 0
    if not static_page.startswith(b"HTTP/1.0 200"):
        print("the host does not serve %s: %r" % (STATIC, static_page[:200]))
        failed += 1
    board_paths, notes_paths, notes = page_paths(host, users)
    for line in notes:
        print(line)

    cases = [("nginx static", nginx_port, [STATIC]), ("host static", host.web_port, [STATIC]),
             ("host board page", host.web_port, board_paths), ("host mnotes index", host.web_port, notes_paths)]
    results = {(name, c): [] for c in CONNECTIONS for name, _, _ in cases}
    for _ in range(ROUNDS):
        for c in CONNECTIONS:
            for name, port, paths in cases:
                if paths:
                    results[(name, c)].append(wrk(port, paths, seconds, client_cpus, workdir, c))
    with SlowClients(host.web_port, SLOW_CLIENTS):
        slow_runs = [wrk(host.web_port, [STATIC], seconds, client_cpus, workdir) for _ in range(ROUNDS)]
    slow_run = max(slow_runs, key=lambda r: r[0])
    echoes = []
    typist = threading.Thread(target=telnet_echo, args=(host.telnet_port, TELNET_CALLERS, seconds, echoes))
    typist.start()
    time.sleep(1)
    echo_run = wrk(host.web_port, [STATIC], seconds, client_cpus, workdir)
    typist.join(seconds + 60)
    alive = host.console.isalive()
    rss = benchutil.rss_mib(pid)
    nginx.send_signal(signal.SIGQUIT)
    try:
        nginx.wait(10)
    except subprocess.TimeoutExpired:
        nginx.kill()

    print()
    best = {}
    for (name, c), runs in results.items():
        if not runs:
            continue
        top = max(runs, key=lambda r: r[0])
        best[(name, c)] = top[0]
        requests = sum(r[1] for r in runs)
        bad = sum(r[2] for r in runs)
        connect, read, write, timeout = (sum(r[3][i] for r in runs) for i in range(4))
        print("%-17s %2d conn %9.0f requests/s (runs: %s; load %.2f), p99 %.2f ms; non-2xx answers %d; "
              "socket errors: connect %d, write %d, timeout %d, read %d of %d requests"
              % (name, c, top[0], ", ".join("%.0f" % r[0] for r in runs), top[5], min(r[4] for r in runs), bad,
                 connect, write, timeout, read, requests))
        if name.startswith("host") and (bad or connect or write or timeout):
            failed += 1
        if read > requests * READ_ERRORS_MAX:
            print("MISS %s, %d connections: %d read errors in %d requests (at most %.1f %%)"
                  % (name, c, read, requests, READ_ERRORS_MAX * 100))
            failed += 1
    print("host resident memory after the runs: %.1f MiB" % rss)
    print("load average of the machine: %.2f before the runs (%s), %s after them, on %d cores"
          % (load_before, "quiet" if load_before < QUIET_LOAD else "loaded: the ratios are no valid figures",
             benchutil.load_average(), os.cpu_count()))
    print()
    for c in CONNECTIONS:
        base = best[("nginx static", c)]
        where = "%d connections, load %.2f %s" % (c, load_before, "quiet" if load_before < QUIET_LOAD else "loaded")
        benchutil.target("static file, host / nginx (%s)" % where, best[("host static", c)] / base, 1.0, "",
                         lower_is_better=False)
        if ("host board page", c) in best:
            benchutil.target("board page, host / nginx static (%s)" % where, best[("host board page", c)] / base,
                             0.5, "", lower_is_better=False)
        else:
            print("MISS board page: not measured")
        if ("host mnotes index", c) in best:
            print("mnotes index page, host / nginx static (%s): %.2f" % (where, best[("host mnotes index", c)] / base))
        else:
            print("MISS mnotes index page: not measured")
    base_c = CONNECTIONS[0]
    print("static with %d slow clients, %d connections: %.0f requests/s (runs: %s), p99 %.2f ms"
          % (SLOW_CLIENTS, base_c, slow_run[0], ", ".join("%.0f" % r[0] for r in slow_runs), slow_run[4]))
    benchutil.target("static with slow clients / without", slow_run[0] / best[("host static", base_c)], 0.9, "",
                     lower_is_better=False)
    print("static while %d telnet callers type: %.0f requests/s" % (TELNET_CALLERS, echo_run[0]))
    if echoes:
        benchutil.report_latency("telnet echo", echoes)
        benchutil.target("telnet echo p99", benchutil.percentile(echoes, 99) * 1000, 5.0, " ms")
    else:
        print("MISS telnet echo: no echo measured")
    host.stop()
    if not alive:
        print("the host died during the run")
        return 1
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
