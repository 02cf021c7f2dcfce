"""The agent under a harness, in either build: the Linux binary run from the build folder, or the
Windows program installed into a Wine prefix by its own setup program and run from the program
folder, as a shop has it. `build_for(path)` picks by the file: a path ending in .exe is the
Windows build (its setup program and cmake/wine-run are found from there).

What differs between the two and is hidden here: how the agent is started and killed, its data
folder, the paths it is given, the print targets (a file on Linux; a COM port whose bytes a pty
appends to a file under Wine, since Wine rewrites a plain file linked as a COM port from its start
at every open), the quit request, and the config checker.

Killing under Wine: measured, `wine /path/to/TaveloVarno.exe` becomes the Windows process itself
(the Wine loader with the program's command line; a program named without a path would go through
start.exe instead, where a SIGKILL ends start.exe and leaves the program running). The harness
finds the process by a marker in its environment, whatever started it, and sends it SIGKILL: it
is gone within 20-30 ms and its port free with it (the wineserver closes its handles).
`wine taskkill /F` ends it too, but starting that Wine program takes 1.2-1.6 s, which blurs the
moment of the kill; `wineserver -k` would end every program of the prefix.
"""
import os
import re
import shutil
import signal
import subprocess
import sys
import time
import uuid

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(SOURCE, "tests", "e2e"))
import installed  # noqa: E402
import wine_com  # noqa: E402

# What wine_com.ComPort.read writes through the port to know that every byte has arrived.
DRAIN_MARK = re.compile(rb"\n\[tv-drain [0-9a-f]{32}\]\n")
WINE_RUN = os.path.join(SOURCE, "cmake", "wine-run")
# The longest wait for a quit request (the program's own limit is 20 s).
QUIT_LIMIT = 40


def clean_env(home):
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "xdg-data"),
               XDG_CONFIG_HOME=os.path.join(home, "xdg-config"))
    for k in ("HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy"):
        env.pop(k, None)
    # No printer queues from the machine's own CUPS in the printer checks.
    env["CUPS_SERVER"] = os.path.join(home, "no-cups.sock")
    return env


class FileTarget:
    """A print target that is a plain file (Linux)."""

    def __init__(self, path):
        self.path = path
        self.name = path
        open(path, "wb").close()

    def contents(self):
        with open(self.path, "rb") as f:
            return f.read()

    def close(self):
        pass


class ComTarget:
    """A COM port of the Wine prefix whose bytes land in a file, in order."""

    def __init__(self, n, path, prefix):
        self.port = wine_com.ComPort(n, path, prefix)
        self.name = self.port.name
        self.path = path

    def contents(self):
        # Waits until everything written so far has arrived, then reads what the port received
        # (the drain markers left out).
        self.port.read()
        with open(self.path, "rb") as f:
            data = f.read()
        return DRAIN_MARK.sub(b"", data)

    def close(self):
        self.port.close()


class Process:
    """A started agent: `pid` is the process that runs the agent's code (for /proc and kills)."""

    def __init__(self, popen, pid):
        self.popen, self.pid = popen, pid

    def alive(self):
        try:
            os.kill(self.pid, 0)
        except ProcessLookupError:
            return False
        # A zombie has ended too.
        try:
            with open("/proc/%d/stat" % self.pid) as f:
                return f.read().rsplit(")", 1)[1].split()[0] != "Z"
        except OSError:
            return False

    def poll(self):
        """None while the agent runs; its exit status (or -9) once it has ended."""
        code = self.popen.poll()
        if self.popen.pid == self.pid:
            return code
        if self.alive():
            return None
        return code if code is not None else -9

    def kill(self):
        """Ends the agent at once (SIGKILL to the process running its code)."""
        try:
            os.kill(self.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.wait(60)

    def wait(self, timeout):
        """True when the agent's process ended within `timeout` seconds."""
        end = time.monotonic() + timeout
        while self.alive():
            if time.monotonic() > end:
                return False
            self.popen.poll()
            time.sleep(0.01)
        try:
            self.popen.wait(max(1, end - time.monotonic()))
        except subprocess.TimeoutExpired:
            return False
        return True


class LinuxBuild:
    windows = False

    def __init__(self, agent, home, config_tool=None):
        self.agent, self.home, self.config_tool = agent, home, config_tool
        self.data = os.path.join(home, "data")
        os.makedirs(self.data, mode=0o700, exist_ok=True)
        self.env = clean_env(home)
        self.targets = []

    def native(self, path):
        return path

    def target(self, i):
        t = FileTarget(os.path.join(self.home, "ticket-%d.bin" % i))
        self.targets.append(t)
        return t

    def start(self, args=(), stderr=subprocess.DEVNULL):
        p = subprocess.Popen([self.agent, "-no-tray", "-data-dir", self.data] + list(args),
                             env=self.env, stdout=subprocess.DEVNULL, stderr=stderr)
        return Process(p, p.pid)

    def quit_command(self):
        return [self.agent, "-quit-running", "-data-dir", self.data]

    def check_config(self, path):
        return subprocess.run([self.config_tool, "-check", path], capture_output=True, timeout=300)

    def close(self):
        for t in self.targets:
            t.close()


class WindowsBuild:
    """The program installed by the setup program beside `exe` into the Wine prefix (WINEPREFIX,
    or cmake/wine-run's own). Runs with the prefix's wineserver of its own, started here, inside
    whatever network namespace the harness runs in (Wine's sockets are made by the server)."""
    windows = True

    def __init__(self, exe, home, config_tool=None, start_args=("-background",)):
        self.home, self.config_tool = home, config_tool
        self.start_args = list(start_args)
        self.prefix = installed.default_prefix()
        self.marker = uuid.uuid4().hex
        self.env = clean_env(home)
        self.env.update(WINEPREFIX=self.prefix, WINEDEBUG="-all", TV_HARNESS_RUN=self.marker)
        self.inst = installed.Installation(os.path.dirname(os.path.abspath(exe)), WINE_RUN,
                                           self.prefix, self.env)
        self.targets = []
        # A clean slate: nothing left from an earlier install or run, then the setup program.
        self.inst.remove()
        shutil.rmtree(self.inst.data_dir(), ignore_errors=True)
        self.inst.wineserver("-p")
        code, took = self.inst.install()
        if code != 0 or not os.path.exists(self.inst.exe):
            raise AssertionError("the setup program failed (%d)" % code)
        self.install_seconds = took
        # The setup program may start the agent: a harness starts its own.
        self.quit()
        self.data = self.inst.data_dir()
        os.makedirs(self.data, exist_ok=True)

    def native(self, path):
        return "Z:" + path.replace("/", "\\")

    def target(self, i):
        t = ComTarget(200 + i, os.path.join(self.home, "ticket-%d.bin" % i), self.prefix)
        self.targets.append(t)
        return t

    def find_pid(self, first, timeout=120):
        """The Unix process that runs the installed program, started by this harness (`first`,
        the process it started, is looked at first). Each harness starts an agent only once the
        one before has ended."""
        want = ("TV_HARNESS_RUN=" + self.marker).encode()
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            for d in [str(first)] + os.listdir("/proc"):
                if not d.isdigit():
                    continue
                try:
                    with open("/proc/%s/cmdline" % d, "rb") as f:
                        argv0 = f.read().split(b"\0", 1)[0]
                    # The Unix path it was started by, or a Windows path when Wine started it.
                    if not re.split(rb"[\\/]", argv0)[-1].lower() == b"tavelovarno.exe":
                        continue
                    with open("/proc/%s/environ" % d, "rb") as f:
                        if want not in f.read().split(b"\0"):
                            continue
                except OSError:
                    continue
                return int(d)
            time.sleep(0.01)
        raise AssertionError("the installed program's process did not appear")

    def start(self, args=(), stderr=subprocess.DEVNULL):
        p = subprocess.Popen([WINE_RUN, self.inst.exe] + self.start_args + list(args),
                             env=self.env, stdout=subprocess.DEVNULL, stderr=stderr)
        return Process(p, self.find_pid(p.pid))

    def quit_command(self):
        return [WINE_RUN, self.inst.exe, "-quit-running"]

    def quit(self):
        return subprocess.run(self.quit_command(), env=self.env, timeout=QUIT_LIMIT,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode

    def check_config(self, path):
        return subprocess.run([WINE_RUN, self.config_tool, "-check", self.native(path)],
                              env=self.env, capture_output=True, timeout=300)

    def close(self):
        # The ports' ptys go only once the wineserver has ended (see wine_com.ComPort.close).
        self.inst.wineserver("-k")
        for t in self.targets:
            t.close()
        self.inst.remove()
        shutil.rmtree(self.inst.data_dir(), ignore_errors=True)


def build_for(agent, home, config_tool=None, **kw):
    if agent.lower().endswith(".exe"):
        return WindowsBuild(agent, home, config_tool, **kw)
    return LinuxBuild(agent, home, config_tool)
