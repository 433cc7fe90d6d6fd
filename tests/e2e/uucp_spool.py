"""The sysop's side of a UUCP poll, as a site would script it around Taylor
UUCP: before uucico runs, the host's outgoing command files become Taylor
jobs; after it, the execute and data files Taylor received are moved into
the host's spool under the host's 8.3 names.

    python3 uucp_spool.py send|receive TAYLOR_SPOOL/MAILSERVER HOST_SPOOL MAILSERVER NODE

The naming is written here from the description of the host's spool, so the
test also checks the host against a second implementation of it."""

import os
import shutil
import sys

ALPHABET = "!#$%&'()-0123456789@^_`abcdefghijklmnopqrstuvwxyz{}~"


def _prefix(name, prefix):
    for k in range(len(prefix), 0, -1):
        if name[:k] == prefix[:k]:
            return k
    return 0


def _valid(name):
    if not name or len(name) > 12:
        return False
    dot = name.find(".")
    if dot < 0:
        ok = len(name) <= 8
    else:
        ok = 0 < dot <= 8 and name.count(".") == 1 and len(name) - dot - 1 <= 3
    return ok and all(c == "." or c.lower() in ALPHABET for c in name)


def dos_name(name):
    """The 8.3 form of a name of alphabet digits (the host's mapping only
    ever produces such digits)."""
    if _valid(name):
        return name
    dot = name.find(".")
    if 1 <= dot <= 8:
        s = name[:dot + 1] + (name[-3:] if len(name) > dot + 4 else name[dot + 1:])
    else:
        s = name[:8]
        last = name.rfind(".")
        if last >= 1 and last + 1 < len(name):
            s += name[last:last + 4]
        elif len(name) > 8:
            s += "." + (name[-3:] if len(name) >= 11 else name[8:])
    return s.rstrip(".") if s.endswith(".") else s


def local_name(root, mserv, node, name):
    out = mserv + "/"
    if len(name) >= 2 and "A" <= name[0] <= "Z" and name[1] == ".":
        out += name[0] + "/"
        name = name[2:]
    k1, k2 = _prefix(name, mserv), _prefix(name, node)
    if k2 <= k1:
        name, k2 = name[k1:], 0
    else:
        name, k1 = name[k2:], 0
    n = k2 + 8 * k1
    for c in name.encode("latin-1"):
        if n >> 152:
            break
        n = (n * 88 + ((c - 35) & 0xFFFFFFFF)) % (1 << 160)
    digits = ""
    while n:
        digits = ALPHABET[n % 52] + digits
        n //= 52
    return os.path.join(root, out + dos_name(digits))


def move_jobs(taylor_dir, host_spool, mserv, node):
    """Moves every received execute file with its data files; data first,
    so the host never sees a job whose data is still on its way."""
    xdir = os.path.join(taylor_dir, "X.")
    for xname in sorted(os.listdir(xdir)) if os.path.isdir(xdir) else []:
        xpath = os.path.join(xdir, xname)
        with open(xpath, encoding="latin-1") as f:
            lines = f.read().splitlines()
        for line in lines:
            if line[:1] in ("F", "I") and len(line) > 2:
                dname = line[2:].split()[0]
                dpath = os.path.join(taylor_dir, "D.", dname)
                if os.path.exists(dpath):
                    target = local_name(host_spool, mserv, node, dname)
                    os.makedirs(os.path.dirname(target), exist_ok=True)
                    shutil.move(dpath, target)
        target = local_name(host_spool, mserv, node, xname)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.move(xpath, target)


def queue_jobs(taylor_dir, host_spool, mserv, node):
    """Turns every command file of the host into a Taylor command file whose
    S lines send copies of the host's data files; the host's files go."""
    cdir = os.path.join(host_spool, mserv, "C")
    for n, cname in enumerate(sorted(os.listdir(cdir)) if os.path.isdir(cdir) else []):
        for d in (taylor_dir, os.path.join(taylor_dir, "C."), os.path.join(taylor_dir, "D.")):
            os.makedirs(d, exist_ok=True)
            os.chmod(d, 0o777)
        cpath = os.path.join(cdir, cname)
        with open(cpath, encoding="latin-1") as f:
            lines = f.read().splitlines()
        out, sent = [], []
        for k, line in enumerate(lines):
            words = line.split()
            if not words or words[0] != "S":
                continue
            src, dst, user = words[1:4]
            local = os.path.join(host_spool, mserv, "D", os.path.basename(local_name(host_spool, mserv, node, src)))
            tmp = "D.k%02d%02d" % (n, k)
            shutil.copyfile(local, os.path.join(taylor_dir, "D.", tmp))
            os.chmod(os.path.join(taylor_dir, "D.", tmp), 0o666)
            out.append('S %s %s %s -C %s 0666 "" 0\n' % (tmp, dst, user, tmp))
            sent.append(local)
        job = os.path.join(taylor_dir, "C.", "C.Nk%04d" % n)
        with open(job, "w") as f:
            f.write("".join(out))
        os.chmod(job, 0o666)
        for path in sent + [cpath]:
            os.remove(path)


if __name__ == "__main__":
    {"send": queue_jobs, "receive": move_jobs}[sys.argv[1]](*sys.argv[2:6])
