"""The Windows build as a shop has it: put into a Wine prefix by its own setup program (/S), run
from the program folder, and taken out again. Shared by the setup program's process tests and the
reliability harnesses (bench/), which run the installed program rather than the build's file."""
import glob
import os
import shutil
import subprocess
import time

RUN_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Run"
UNINSTALL_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\TaveloVarno"
WINESERVER = "/usr/lib/wine/wineserver"


def default_prefix():
    """The prefix cmake/wine-run uses when WINEPREFIX is not set."""
    return os.environ.get("WINEPREFIX") or "%s/tavelo-wineprefix-%d" % (
        os.environ.get("TMPDIR", "/tmp"), os.getuid())


class Installation:
    """Where the setup program in `build_dir` installs into the prefix, and the steps to install,
    ask the registry and remove everything. `wine` is cmake/wine-run; `env` is the environment of
    every Wine program started from here."""

    def __init__(self, build_dir, wine, prefix, env):
        self.wine, self.prefix = wine, prefix
        self.env = dict(env, WINEPREFIX=prefix)
        setups = glob.glob(os.path.join(build_dir, "TaveloVarno-Setup-*.exe"))
        if len(setups) != 1:
            raise AssertionError("one setup program in %s, found %r" % (build_dir, setups))
        self.setup_program = setups[0]
        # The first Wine program makes the prefix, and with it the user's folders.
        if not os.path.exists(os.path.join(prefix, "system.reg")):
            subprocess.run([wine, "wineboot", "-i"], env=self.env, timeout=300,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        local = glob.glob(os.path.join(prefix, "drive_c", "users", "*", "AppData", "Local"))
        if len(local) != 1:
            raise AssertionError("one user's AppData\\Local in the prefix, found %r" % local)
        self.local = local[0]
        self.folder = os.path.join(self.local, "Programs", "Tavelo Varno")
        self.exe = os.path.join(self.folder, "TaveloVarno.exe")
        self.uninstaller = os.path.join(self.folder, "Desinstalar Tavelo Varno.exe")
        self.link = os.path.join(os.path.dirname(self.local), "Roaming", "Microsoft", "Windows",
                                 "Start Menu", "Programs", "Tavelo Varno.lnk")

    def command(self, program, args=()):
        return [self.wine, program] + list(args)

    def install(self):
        """Runs the setup program silently: (exit code, seconds it took)."""
        started = time.monotonic()
        # No pipes: an agent the setup program starts again would hold them open for good.
        r = subprocess.run(self.command(self.setup_program, ["/S"]), env=self.env, timeout=300,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return r.returncode, time.monotonic() - started

    def data_dir(self):
        """The data folder the installed program uses when started as log-on starts it (Wine sets
        LOCALAPPDATA to the prefix's own folder, whatever the environment says)."""
        return os.path.join(self.local, "TaveloVarno")

    def wineserver(self, *args):
        subprocess.run([WINESERVER] + list(args), timeout=120, env=self.env,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def reg_value(self, key, name):
        r = subprocess.run(self.command("reg", ["query", key, "/v", name]), env=self.env,
                           capture_output=True, timeout=120)
        return r.stdout.decode(errors="replace") if r.returncode == 0 else ""

    def remove(self):
        """Everything the setup program left, gone: its registry entries, the program folder and
        the Start-menu entry (the data folder is the caller's). Ends the prefix's wineserver first,
        and with it every program still running there."""
        self.wineserver("-k")
        for key in ([RUN_KEY, "/v", "Tavelo Varno"], [UNINSTALL_KEY]):
            subprocess.run(self.command("reg", ["delete"] + key + ["/f"]), env=self.env,
                           timeout=120, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        shutil.rmtree(self.folder, ignore_errors=True)
        if os.path.exists(self.link):
            os.remove(self.link)
