"""A scripted Hayes modem on the far side of a pseudo-terminal.

The host opens the pty's slave as its COM port (KAVOBBS_COM<n>); the test
holds the master and plays the modem: it answers commands with result texts,
rings, and connects.
"""

import os
import re
import select
import time


class FakeModem:
    def __init__(self):
        self.master, self.slave = os.openpty()
        self.device = os.ttyname(self.slave)
        self.seen = b""

    def expect(self, pattern, timeout=15):
        rx = re.compile(pattern)
        end = time.time() + timeout
        while True:
            m = rx.search(self.seen)
            if m:
                self.seen = self.seen[m.end():]
                return m
            left = end - time.time()
            if left <= 0:
                raise AssertionError("modem never saw %r; got %r" % (pattern, self.seen[-300:]))
            r, _, _ = select.select([self.master], [], [], left)
            if r:
                self.seen += os.read(self.master, 4096)

    def send(self, data):
        os.write(self.master, data)

    def answer_commands(self, count):
        """Answers `count` AT commands with OK; returns the commands seen."""
        commands = []
        for _ in range(count):
            m = self.expect(rb"(AT[^\r]*)\r")
            commands.append(m.group(1))
            self.send(b"\r\nOK\r\n")
        return commands

    def close(self):
        os.close(self.master)
        os.close(self.slave)
