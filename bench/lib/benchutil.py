"""Shared pieces of the benchmarks: the host under test, percentiles,
resident memory and the PASS/MISS lines.

A benchmark reports numbers and compares them with targets; it exits 0
unless the host crashed or a session failed (exit 1).
"""

import os
import signal
import sys
import tempfile
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))

import kavohost  # noqa: E402


def binary_from_argv():
    if len(sys.argv) < 2:
        sys.exit("usage: %s <kavobbs binary> [options]" % sys.argv[0])
    path = os.path.abspath(sys.argv[1])
    if not os.access(path, os.X_OK):
        sys.exit("%s: not an executable" % path)
    kavohost.BIN = path
    return path


def work_dir(prefix):
    """A fresh temporary directory, removed at exit."""
    d = tempfile.mkdtemp(prefix=prefix)
    import atexit
    atexit.register(shutil.rmtree, d, True)
    return d


def guard(seconds, on_timeout):
    """Ends the run (exit 1) when it takes longer than `seconds`."""
    def fire(signum, frame):
        print("benchmark ran out of time (%d s)" % seconds, flush=True)
        on_timeout()
        os._exit(1)
    signal.signal(signal.SIGALRM, fire)
    signal.alarm(seconds)


def percentile(values, p):
    if not values:
        return float("nan")
    s = sorted(values)
    k = (len(s) - 1) * p / 100.0
    lo = int(k)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (k - lo)


def proc_status(pid, key):
    """A numeric field of /proc/<pid>/status (VmRSS in kB, Threads ...)."""
    try:
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith(key + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def rss_mib(pid):
    kb = proc_status(pid, "VmRSS")
    return kb / 1024.0 if kb >= 0 else float("nan")


def cpu_seconds(pid):
    """User plus system CPU time of a process, in seconds."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    except OSError:
        return float("nan")


def ms(seconds):
    return seconds * 1000.0


def report_latency(name, samples):
    print("%-34s n=%-6d p50 %7.2f ms  p99 %7.2f ms  max %7.2f ms"
          % (name, len(samples), ms(percentile(samples, 50)), ms(percentile(samples, 99)),
             ms(max(samples) if samples else float("nan"))))


def target(name, value, limit, unit, lower_is_better=True):
    """Prints one target line; True when it is met."""
    ok = value < limit if lower_is_better else value >= limit
    rel = "<" if lower_is_better else ">="
    print("%-4s %s: %.2f %s (target %s %g %s)" % ("PASS" if ok else "MISS", name, value, unit, rel, limit, unit))
    return ok


def listen_overflows():
    """The system's count of connections dropped because a listen queue was
    full (TcpExt ListenOverflows); compare before and after a phase."""
    try:
        with open("/proc/net/netstat") as f:
            lines = f.read().splitlines()
    except OSError:
        return -1
    for names, values in zip(lines[::2], lines[1::2]):
        if names.startswith("TcpExt:"):
            d = dict(zip(names.split()[1:], values.split()[1:]))
            return int(d.get("ListenOverflows", -1))
    return -1


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "?"


def load_1min():
    """The machine's 1-minute load average (nan when it cannot be read)."""
    try:
        with open("/proc/loadavg") as f:
            return float(f.read().split()[0])
    except (OSError, ValueError, IndexError):
        return float("nan")


def drain_console(host):
    """Reads the host's console output on a background thread. The console
    status screen is written under the host's system lock; a console that
    nobody reads fills its pseudo-terminal and then stalls every line."""
    import threading
    import pexpect

    console = host.console

    def reader():
        while True:
            try:
                console.read_nonblocking(65536, timeout=0.5)
            except pexpect.TIMEOUT:
                continue
            except (pexpect.EOF, OSError, ValueError):
                return

    threading.Thread(target=reader, daemon=True).start()


def profile_start(pid):
    """With KAVO_BENCH_PROFILE=<file> in the environment, records the host
    with `perf record -g` until profile_stop (look with `perf report -i <file>`)."""
    out = os.environ.get("KAVO_BENCH_PROFILE")
    if not out:
        return None
    import subprocess
    import time
    p = subprocess.Popen(["perf", "record", "-F", "2000", "-g", "-p", str(pid), "-o", out],
                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    time.sleep(0.3)
    return p


def profile_stop(p):
    if p is not None:
        p.send_signal(signal.SIGINT)
        p.wait(30)
