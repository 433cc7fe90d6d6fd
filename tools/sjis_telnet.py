#!/usr/bin/python3
"""A telnet caller for a UTF-8 terminal: connects to the host, converts what
it sends from Shift-JIS (the CP932 table: ① ㈱ 髙 ～ － ∥ ￢ and the rest of
everyday Japanese text) to UTF-8 and what is typed back, whole both ways.

    python3 tools/sjis_telnet.py [host] [port]      (make telnet runs it)

It is its own telnet client, so no byte typed (a kanji whose second byte is
0x9D, say) is ever taken for a client's escape key. Ctrl-] (a byte no
Shift-JIS text holds) opens its menu: receive a file the host sends with
lrzsz's `rz` (Y-modem, into the current directory), send one with `sz`, or
end the call. Ctrl-C or Ctrl-] ends a transfer under way.
"""

import codecs
import os
import selectors
import shlex
import socket
import subprocess
import sys
import termios
import tty

IAC, DONT, DO, WONT, WILL, SB, SE = 255, 254, 253, 252, 251, 250, 240
# Options the host may switch on: binary, echo (the host echoes) and
# suppress-go-ahead.
ACCEPTED = {0, 1, 3}
MENU_KEY = b"\x1d"
MENU = "\r\n[sjis_telnet] r: receive a file  s: send a file  q: end the call  Enter: back: "
# What terminals send for characters CP932 writes with other code points.
INPUT_FALLBACK = {"\u301c": "\uff5e", "\u2016": "\u2225", "\u2212": "\uff0d", "\u00ac": "\uffe2",
                  "\u00a2": "\uffe0", "\u00a3": "\uffe1"}


class Telnet:
    """The telnet layer of the socket: answers option requests, strips
    commands from what arrives and doubles 0xFF in what is sent."""

    def __init__(self, sock):
        self.sock = sock
        self.state = None  # None data, "iac", a verb byte, "sb", "sb-iac"

    def receive(self):
        """The data bytes of the next chunk; None when the host closed."""
        chunk = self.sock.recv(4096)
        if not chunk:
            return None
        data = bytearray()
        for b in chunk:
            if self.state is None:
                if b == IAC:
                    self.state = "iac"
                else:
                    data.append(b)
            elif self.state == "iac":
                if b == IAC:
                    data.append(IAC)
                    self.state = None
                elif b in (DO, DONT, WILL, WONT):
                    self.state = b
                elif b == SB:
                    self.state = "sb"
                else:
                    self.state = None
            elif self.state in (DO, DONT, WILL, WONT):
                self.answer(self.state, b)
                self.state = None
            elif self.state == "sb":
                self.state = "sb-iac" if b == IAC else "sb"
            else:  # "sb-iac"
                self.state = None if b == SE else "sb"
        return bytes(data)

    def answer(self, verb, option):
        if verb == WILL:
            reply = DO if option in ACCEPTED else DONT
        elif verb == DO:
            reply = WILL if option in (0, 3) else WONT
        else:
            return
        self.sock.sendall(bytes([IAC, reply, option]))

    def send(self, data):
        self.sock.sendall(data.replace(b"\xff", b"\xff\xff"))


def to_cp932(text):
    out = bytearray()
    for ch in text:
        ch = INPUT_FALLBACK.get(ch, ch)
        try:
            out += ch.encode("cp932")
        except UnicodeEncodeError:
            out += b"?"
    return bytes(out)


# What the caller types to end a transfer: Ctrl-C, or Ctrl-] once more.
STOP_KEYS = (b"\x03", MENU_KEY)
# The Y-modem cancel sequence (CANs, then backspaces to undo any the host took as typed text).
CANCEL = b"\x18" * 8 + b"\x08" * 8


def transfer(tel, term, command):
    """Runs an lrzsz program with the connection as its line until it ends
    or the caller ends it with a stop key; other keys are not sent."""
    child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=subprocess.PIPE, bufsize=0)
    # lrzsz writes a block in pieces: Nagle would hold the later ones back.
    tel.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sel = selectors.DefaultSelector()
    sel.register(tel.sock, selectors.EVENT_READ)
    sel.register(child.stdout, selectors.EVENT_READ)
    sel.register(term.fd, selectors.EVENT_READ)
    try:
        while child.poll() is None:
            for key, _ in sel.select(0.2):
                if key.fileobj is term.fd:
                    typed = os.read(term.fd, 1024)
                    if any(k in typed for k in STOP_KEYS):
                        child.kill()
                        tel.send(CANCEL)
                        os.write(1, b"\r\n[sjis_telnet] transfer ended\r\n")
                        return
                elif key.fileobj is child.stdout:
                    data = os.read(child.stdout.fileno(), 65536)
                    if not data:
                        return
                    tel.send(data)
                else:
                    data = tel.receive()
                    if data is None:
                        return
                    child.stdin.write(data)
    except (BrokenPipeError, ConnectionError):
        pass
    finally:
        sel.close()
        child.stdin.close()
        child.wait()


class Terminal:
    """The caller's terminal, raw while the call lasts when it is one."""

    def __init__(self):
        self.fd = sys.stdin.fileno()
        self.saved = termios.tcgetattr(self.fd) if os.isatty(self.fd) else None

    def raw(self):
        if self.saved is not None:
            tty.setraw(self.fd)

    def cooked(self):
        if self.saved is not None:
            termios.tcsetattr(self.fd, termios.TCSADRAIN, self.saved)

    def ask(self, prompt):
        self.cooked()
        try:
            os.write(1, prompt.encode("utf-8"))
            return sys.stdin.readline().strip()
        finally:
            self.raw()


def menu(tel, term):
    """Ctrl-]'s menu. False when the call is to end."""
    answer = term.ask(MENU)
    if answer == "q":
        return False
    if answer == "r":
        transfer(tel, term, ["rz", "--ymodem", "-y"])
    elif answer == "s":
        name = term.ask("file to send: ")
        if name:
            transfer(tel, term, ["sz", "--ymodem"] + shlex.split(name))
    return True


def call(host, port):
    tel = Telnet(socket.create_connection((host, port)))
    term = Terminal()
    shown = codecs.getincrementaldecoder("cp932")(errors="replace")
    typed = codecs.getincrementaldecoder("utf-8")(errors="replace")
    sel = selectors.DefaultSelector()
    sel.register(tel.sock, selectors.EVENT_READ)
    sel.register(term.fd, selectors.EVENT_READ)
    term.raw()
    try:
        while True:
            for key, _ in sel.select():
                if key.fileobj is tel.sock:
                    data = tel.receive()
                    if data is None:
                        return
                    os.write(1, shown.decode(data).encode("utf-8"))
                    continue
                data = os.read(term.fd, 1024)
                if not data:
                    return
                text, key, _ = data.partition(MENU_KEY)
                tel.send(to_cp932(typed.decode(text)).replace(b"\r", b"\r\n"))
                if key and not menu(tel, term):
                    return
    finally:
        term.cooked()
        sel.close()
        tel.sock.close()


def main(argv):
    host = argv[1] if len(argv) > 1 else "127.0.0.1"
    port = int(argv[2]) if len(argv) > 2 else 2323
    try:
        call(host, port)
    except OSError as e:
        print("sjis_telnet: %s:%d: %s" % (host, port, e.strerror or e), file=sys.stderr)
        return 1
    print()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
