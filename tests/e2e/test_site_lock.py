"""One host per site: a second start on a running site ends at once, names
the running host, and touches none of its files."""

import os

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
