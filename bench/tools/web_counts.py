#!/usr/bin/python3
"""What one web request costs the host and nginx, in counts that hardly
depend on the machine's load: system calls per request (the kernel's
tracepoints through perf stat, over a wrk run), the sleeps (each a wake-up later) of their threads per request
and their CPU time (over another run; the CPU time and the preemptions do
depend on the load), and with --callgrind the user-space instructions per
request (both servers under callgrind: the host's counts
are zeroed after the warm-up, nginx's are taken in its event loop only, over
the warm-up and the run).

    /usr/bin/python3 bench/tools/web_counts.py build/release/kavobbs [--callgrind] [seconds]

(Not one of the benchmarks `make bench` runs: it has no targets, only
figures to set beside nginx's.)

The sites, nginx's configuration and the requests are those of
web_bench.py: the static file, the board page and the mnotes index, HTTP/1.0
from wrk with 16 connections (KAVO_BENCH_CONNECTIONS to change it). With
KAVO_BENCH_CALLGRIND_KEEP=<prefix> the host's callgrind dump of each case
is kept as <prefix>-<case>.out.
"""

import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import time

BENCH = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(BENCH, "lib"))
sys.path.insert(0, BENCH)
import benchutil  # noqa: E402
from benchutil import kavohost  # noqa: E402
import web_bench  # noqa: E402

SECONDS = 4
WARM_SECONDS = 1
CONNECTIONS = int(os.environ.get("KAVO_BENCH_CONNECTIONS", "16"))
SHOWN_CALLS = 12          # system calls named per case, most frequent first
NGINX_LOOP = "ngx_process_events_and_timers"   # where nginx's requests are served
KEEP = os.environ.get("KAVO_BENCH_CALLGRIND_KEEP")  # path prefix for the host's dumps of each case


def children(pid):
    out = subprocess.run(["ps", "-o", "pid=", "--ppid", str(pid)], capture_output=True, text=True).stdout
    return [int(x) for x in out.split()]


# The system calls counted by name (the total counts every one).
SYSCALLS = ("accept4", "recvfrom", "read", "sendmsg", "sendto", "writev", "sendfile64", "write", "shutdown", "close",
            "openat", "newfstatat", "newfstat", "pread64", "futex", "epoll_wait", "epoll_pwait", "epoll_ctl", "ioctl",
            "poll")


def syscall_counts(pids, run):
    """System calls made by the processes while run() runs, by name (with
    "total"), and run()'s result. Counted by the kernel's tracepoints, so
    the servers run at their own pace (under strace they slow down so much
    that what they do changes: a peer is always done before they look)."""
    out = os.path.join(benchutil.work_dir("kavo-perf-"), "stat")
    events = ["raw_syscalls:sys_enter"] + ["syscalls:sys_enter_" + name for name in SYSCALLS]
    cmd = ["perf", "stat", "-x", ",", "-o", out, "-e", ",".join(events), "-p", ",".join(map(str, pids))]
    p = subprocess.Popen(cmd, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.5)
    result = run()
    p.send_signal(signal.SIGINT)
    p.wait(30)
    calls = {}
    with open(out) as f:
        for line in f:
            fields = line.strip().split(",")
            if len(fields) > 2 and fields[0].isdigit():
                name = fields[2].rsplit(":", 1)[-1].replace("sys_enter_", "").replace("sys_enter", "total")
                calls[name] = int(fields[0])
    return calls, result


def thread_counts(pids):
    """Voluntary context switches (sleeps), involuntary ones (preemptions)
    and CPU seconds of every thread of the processes, by thread."""
    counts = {}
    for pid in pids:
        try:
            tids = os.listdir("/proc/%d/task" % pid)
        except OSError:
            continue
        for tid in tids:
            sleeps = preempted = 0
            try:
                with open("/proc/%d/task/%s/status" % (pid, tid)) as f:
                    for line in f:
                        if line.startswith("voluntary_ctxt_switches:"):
                            sleeps = int(line.split()[1])
                        elif line.startswith("nonvoluntary_ctxt_switches:"):
                            preempted = int(line.split()[1])
                with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
            except (OSError, IndexError, ValueError):
                continue
            counts[(pid, tid)] = (sleeps, preempted, cpu)
    return counts


def switch_counts(pids, run):
    """Sleeps, preemptions and CPU seconds of the processes' threads while
    run() runs, and run()'s result."""
    before = thread_counts(pids)
    result = run()
    after = thread_counts(pids)
    totals = [0, 0, 0.0]
    for key, values in after.items():
        if key in before:
            for k in range(3):
                totals[k] += values[k] - before[key][k]
    return totals, result


def callgrind_total(path):
    with open(path) as f:
        m = re.search(r"^(?:summary|totals):\s+(\d+)", f.read(), re.M)
    return int(m.group(1)) if m else 0


def host_instructions(pid, dumps, run, keep):
    """User instructions of the host (under callgrind) while run() runs: its
    counts are zeroed before and dumped after (the dump is copied to keep
    when that is a path, for callgrind_annotate)."""
    subprocess.run(["callgrind_control", "-z", str(pid)], capture_output=True, check=True)
    result = run()
    subprocess.run(["callgrind_control", "-d", str(pid)], capture_output=True, check=True)
    files = sorted(glob.glob(os.path.join(dumps, "cg.%d.*" % pid)), key=os.path.getmtime)
    if not files:
        raise RuntimeError("no callgrind dump of the host")
    total = callgrind_total(files[-1])
    if keep:
        shutil.copy(files[-1], keep)
    for f in files:
        os.remove(f)
    return total, result


def callgrind_command(dumps, extra=()):
    """The command that runs a program under callgrind, its dumps in dumps."""
    return ["valgrind", "--tool=callgrind", "-q", "--callgrind-out-file=%s/cg.%%p" % dumps, *extra]


def wrapper_script(command, path):
    with open(path, "w") as f:
        f.write("#!/bin/sh\nexec %s \"$@\"\n" % " ".join(command))
    os.chmod(path, 0o755)
    return path


def stop_nginx(nginx):
    nginx.send_signal(signal.SIGQUIT)
    try:
        nginx.wait(60)
    except subprocess.TimeoutExpired:
        nginx.kill()


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    callgrind = "--callgrind" in sys.argv
    sys.argv[1:] = args
    binary = benchutil.binary_from_argv()
    seconds = int(float(args[1])) if len(args) > 1 else SECONDS
    tool = web_bench.missing_tool()
    if tool:
        print("web counts skipped: %s is not installed" % tool)
        return 0
    server_cpus, client_cpus = web_bench.cores()
    workdir = benchutil.work_dir("kavo-web-counts-")
    os.chmod(workdir, 0o755)
    host, users, nginx_dir, docroot = web_bench.make_sites(workdir)
    dumps = os.path.join(workdir, "callgrind")
    if callgrind:
        os.makedirs(dumps, 0o777)
        os.chmod(dumps, 0o777)   # nginx's workers write theirs as nobody
        kavohost.BIN = wrapper_script(callgrind_command(dumps) + [binary], os.path.join(workdir, "kavobbs-callgrind"))
        web_bench.NGINX_WRAPPER = callgrind_command(dumps, ["--collect-atstart=no", "--toggle-collect=" + NGINX_LOOP])
    nginx_port = kavohost.free_port()
    nginx = None
    benchutil.guard(seconds * 40 + 900, lambda: (host.stop(), nginx and nginx.kill()))
    host.start()
    benchutil.drain_console(host)
    web_bench.pin(host.console.pid, server_cpus)
    nginx = web_bench.start_nginx(nginx_dir, nginx_port, docroot, server_cpus)
    board_paths, notes_paths, notes = web_bench.page_paths(host, users)
    for line in notes:
        print(line)
    cases = [("nginx static", nginx_port, [web_bench.STATIC], children(nginx.pid)),
             ("host static", host.web_port, [web_bench.STATIC], [host.console.pid]),
             ("host board page", host.web_port, board_paths, [host.console.pid]),
             ("host mnotes index", host.web_port, notes_paths, [host.console.pid])]
    print("web counts: HTTP/1.0, %d connections, %d s per run, load average %s%s"
          % (CONNECTIONS, seconds, benchutil.load_average(), ", user instructions under callgrind" if callgrind else ""))
    for name, port, paths, pids in cases:
        if not paths:
            continue

        def run():
            return web_bench.wrk(port, paths, seconds, client_cpus, workdir, CONNECTIONS)

        warm = web_bench.wrk(port, paths, WARM_SECONDS, client_cpus, workdir, CONNECTIONS)
        if callgrind and port == nginx_port:
            r = run()
            stop_nginx(nginx)
            total = sum(callgrind_total(f) for pid in pids for f in glob.glob(os.path.join(dumps, "cg.%d*" % pid)))
            requests = warm[1] + r[1]
            print("%-18s %8d requests, %9.0f instructions per request" % (name, requests, total / max(1, requests)))
            continue
        if callgrind:
            keep = KEEP and "%s-%s.out" % (KEEP, name.replace(" ", "-"))
            total, r = host_instructions(pids[0], dumps, run, keep)
            print("%-18s %8d requests, %9.0f instructions per request" % (name, r[1], total / max(1, r[1])))
            continue
        calls, r = syscall_counts(pids, run)
        requests = max(1, r[1])
        total = calls.pop("total", 0)
        top = sorted(((k, v) for k, v in calls.items() if v), key=lambda kv: -kv[1])[:SHOWN_CALLS]
        print("%-18s %8d requests, %6.2f system calls per request: %s"
              % (name, r[1], total / requests, ", ".join("%s %.2f" % (k, v / requests) for k, v in top)))
        (sleeps, preempted, cpu), r = switch_counts(pids, run)
        requests = max(1, r[1])
        print("%-18s %8d requests, %5.2f sleeps (voluntary context switches), %5.2f preemptions, %6.1f us CPU "
              "per request" % ("", r[1], sleeps / requests, preempted / requests, cpu * 1e6 / requests))
    if nginx.poll() is None:
        stop_nginx(nginx)
    host.stop()
    return 0


if __name__ == "__main__":
    sys.exit(main())
