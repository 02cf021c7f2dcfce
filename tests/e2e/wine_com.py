#!/usr/bin/env python3
"""COM ports for the Windows build under Wine, each backed by a pty pair: socat links one end as
$WINEPREFIX/dosdevices/comN, so that \\\\.\\COMN reaches it, and appends what it reads from the
other end to a file. Wine does not let a program map a COM name onto a plain file, and a plain
file linked as comN is rewritten from its start at every open; a pty keeps every byte in order.

As a module: ComPort (used by the process tests). As a program: runs a command with a few such
ports and names them in TV_TEST_COM_PORTS ("COM200=Z:\\...\\com200.bin;..."), for the unit tests.

    wine_com.py [--ports N] [--first 200] -- COMMAND ARGS...
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time
import signal
import uuid


def wineprefix():
    """The prefix cmake/wine-run uses."""
    return os.environ.get("WINEPREFIX") or "%s/tavelo-wineprefix-%d" % (
        os.environ.get("TMPDIR", "/tmp"), os.getuid())


def windows_path(path):
    return "Z:" + path.replace("/", "\\")


def _wait(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while not predicate():
        if time.monotonic() > deadline:
            raise RuntimeError("timed out waiting for " + what)
        time.sleep(0.01)


class ComPort:
    """COM<n> of the prefix, whose bytes land in `path` (appended, in order)."""

    def __init__(self, n, path, prefix=None):
        self.name = "COM%d" % n
        self.path = path
        self.prefix = prefix or wineprefix()
        self.link = os.path.join(self.prefix, "dosdevices", "com%d" % n)
        os.makedirs(os.path.dirname(self.link), exist_ok=True)
        if os.path.lexists(self.link):
            os.remove(self.link)
        open(path, "wb").close()
        self.proc = subprocess.Popen(
            ["socat", "-u", "PTY,raw,echo=0,link=" + self.link, "OPEN:%s,wronly,append" % path],
            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        _wait(lambda: os.path.exists(self.link) or self.proc.poll() is not None, 30, "socat's pty")
        if self.proc.poll() is not None:
            raise RuntimeError("socat ended: %s" % self.proc.stderr.read().decode(errors="replace"))
        # Held open for the port's whole life: when the program under test closes its end, the
        # other end would otherwise read EOF and socat would stop.
        self.slave = os.open(self.link, os.O_RDWR | os.O_NOCTTY)
        self.taken = 0  # bytes of `path` already returned by read()

    def read(self):
        """What was written to the port since the last read, once all of it has arrived: a marker
        written behind it through the same pty comes out after every byte written before it."""
        marker = ("\n[tv-drain %s]\n" % uuid.uuid4().hex).encode()
        os.write(self.slave, marker)
        data = b""

        def arrived():
            nonlocal data
            with open(self.path, "rb") as f:
                f.seek(self.taken)
                data = f.read()
            return marker in data

        _wait(arrived, 60, "the bytes written to " + self.name)
        got = data[:data.index(marker)]
        self.taken += len(got) + len(marker)
        return got

    def close(self):
        # A pty that goes away while the wineserver still holds it makes the wineserver dump its
        # objects and die, taking every program of the prefix with it: wait until it has ended.
        wineserver = shutil.which("wineserver") or "/usr/lib/wine/wineserver"
        try:
            subprocess.run([wineserver, "-w"], env=dict(os.environ, WINEPREFIX=self.prefix),
                           timeout=60, capture_output=True)
        except subprocess.TimeoutExpired:
            pass
        self.proc.kill()
        self.proc.communicate(timeout=30)
        os.close(self.slave)
        if os.path.islink(self.link):
            os.remove(self.link)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--ports", type=int, default=4)
    ap.add_argument("--first", type=int, default=200)
    ap.add_argument("command", nargs=argparse.REMAINDER)
    args = ap.parse_args()
    command = args.command[1:] if args.command[:1] == ["--"] else args.command
    if not command:
        ap.error("no command")
    prefix = wineprefix()
    if not os.path.exists(os.path.join(prefix, "system.reg")):
        # Made before the links go in: a new prefix gets its own dosdevices folder.
        subprocess.run([command[0], "wineboot"], check=False, capture_output=True)
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(143))  # ctest's time limit: still clean up
    folder = tempfile.mkdtemp(prefix="tv-com-")
    ports = []
    try:
        for i in range(args.ports):
            n = args.first + i
            ports.append(ComPort(n, os.path.join(folder, "com%d.bin" % n), prefix))
        env = dict(os.environ, WINEPREFIX=prefix, TV_TEST_COM_PORTS=";".join(
            "%s=%s" % (p.name, windows_path(p.path)) for p in ports))
        return subprocess.call(command, env=env)
    finally:
        for p in ports:
            p.close()
        for name in os.listdir(folder):
            os.remove(os.path.join(folder, name))
        os.rmdir(folder)


if __name__ == "__main__":
    sys.exit(main())
