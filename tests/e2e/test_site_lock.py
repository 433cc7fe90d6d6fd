"""Start-up: one host per site (a second start on a running site ends at
once, names the running host and touches none of its files), and a temporary
directory too long for the work files refused at its option."""

import os
import shutil

import pexpect

from kavohost import BIN, ROOT_PASSWORD, Caller


def test_second_host_on_a_site_names_the_running_one_and_leaves_its_files(host_factory):
    host = host_factory(users=[])
    con = host.start()
    caller = Caller(host)
    caller.login("root", ROOT_PASSWORD)
    # A caller in the editor has a work file the second start must not touch.
    caller.send("mailit root")
    caller.expect(rb"\[302 subject\] ")
    caller.send("kept")
    caller.expect(rb"\d+: ")
    caller.send("a line being written")
    caller.expect(rb"\d+: ")
    work_files = sorted(os.listdir(host.path("temp", "kavobbs-%d" % os.getuid())))
    assert work_files
    user_dat = open(host.path("user", "user.dat"), "rb").read()

    second = pexpect.spawn(BIN, [], cwd=host.root, env={**os.environ, "LANG": "C", "LC_ALL": "C"},
                           timeout=20, dimensions=(25, 80))
    second.expect(r"in use by the host running as process %d" % con.pid)
    second.expect(pexpect.EOF)
    second.close()
    assert second.exitstatus == 1

    assert sorted(os.listdir(host.path("temp", "kavobbs-%d" % os.getuid()))) == work_files
    assert open(host.path("user", "user.dat"), "rb").read() == user_dat
    # The caller goes on writing as if nothing happened.
    caller.send(".")
    caller.expect(rb"EDITOR>> ")
    caller.send("w")
    caller.expect(rb"\[421 defaultprompt\][^\r\n]*> ")
    caller.close()


def test_a_stopped_host_leaves_the_site_free_for_the_next(host_factory):
    host = host_factory()
    host.start()
    host.stop()
    con = host.start()
    con.expect(r"ttyN00: standby")


def _dir_of_length(base, n):
    """A directory whose path is exactly n bytes long, under base."""
    path = str(base)
    path += "/" + "d" * (n - len(path) - 1)
    os.makedirs(path, exist_ok=True)
    assert len(path) == n
    return path


def test_temporary_directory_too_long_for_the_work_files_is_refused_at_the_option(host_factory, tmp_path):
    host = host_factory(users=[])
    # "<dir>/kavobbs-<uid>/k_tmp00.tmp" must fit 79 bytes.
    longest = 79 - len("/kavobbs-%d/k_tmp00.tmp" % os.getuid())
    base = "/tmp/kv%d" % os.getpid()
    try:
        too_long = _dir_of_length(base, longest + 1)
        con = host.start(args=["-t" + too_long], wait_ready=False)
        con.expect("directory name too long for option 't'")
        con.expect(pexpect.EOF)
        con.close()
        assert con.exitstatus == 1
        # The longest that fits runs its lines there.
        fits = _dir_of_length(base, longest)
        host.start(args=["-t" + fits])
        caller = Caller(host)
        caller.login("root", ROOT_PASSWORD)
        assert os.path.isdir(os.path.join(fits, "kavobbs-%d" % os.getuid()))
        caller.close()
    finally:
        host.stop()
        shutil.rmtree(base, ignore_errors=True)
