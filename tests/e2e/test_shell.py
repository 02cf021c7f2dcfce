"""The desktop shell of the real program: the page opened at start or not, and the orderly end.
On Linux the shell is the browser fallback and SIGINT/SIGTERM end the agent in order. In the
Windows build the .exe runs under Wine inside a virtual desktop on a private Xvfb (there is no
WebView2 there, so it takes the browser fallback), and the tray is driven through
shell_probe."""
import os
import signal
import stat
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import AgentTestCase, run  # noqa: E402

PAGE = "http://127.0.0.1:%d/" % harness.PORT


class FakeBrowser:
    """The browser is a stand-in xdg-open on PATH that writes down every address it is given
    (under Wine the default browser ends in xdg-open too)."""

    def fake_browser(self):
        bindir = os.path.join(self.home, "bin")
        os.makedirs(bindir)
        self.opened = os.path.join(self.home, "opened.txt")
        fake = os.path.join(bindir, "xdg-open")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened)
        os.chmod(fake, stat.S_IRWXU)
        self.env["PATH"] = bindir + os.pathsep + self.env.get("PATH", "")

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def paired(self, name, printer):
        data_dir = os.path.join(self.home, name)
        os.makedirs(data_dir)
        args = [harness.native_path(os.path.join(data_dir, "config.json")), "token-secreto"]
        r = run(harness.CONFIG_TOOL, args + ([printer] if printer else []), env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)


class LinuxShell(FakeBrowser, AgentTestCase):
    def setUp(self):
        super().setUp()
        self.fake_browser()

    @staticmethod
    def catches(pid, sig):
        """Whether the process has its own handler for the signal (the shell installs it)."""
        with open("/proc/%d/status" % pid) as f:
            for line in f:
                if line.startswith("SigCgt:"):
                    return (int(line.split()[1], 16) >> (int(sig) - 1)) & 1 == 1
        return False

    def end_in_order(self, agent, sig):
        # Start-up runs its printer checks before the shell takes over; wait for the shell.
        harness.wait_for(lambda: self.catches(agent.proc.pid, sig), 60, "the shell's signal handler")
        agent.proc.send_signal(sig)
        agent.proc.communicate(timeout=30)
        self.assertEqual(agent.proc.returncode, 0)
        self.assertFalse(os.path.exists(agent.path("ipc.key")), "ipc.key removed at the end")
        self.assertFalse(harness.port_open(), "the port is free again")

    def test_end_signals_end_the_agent_in_order_and_say_so(self):
        # SIGHUP is what a closing terminal or session sends.
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            a = self.start_agent("data-%d" % sig, args=())
            harness.wait_for(lambda: len(self.opened_urls()) > 0, 30, "the page to be opened")
            self.end_in_order(a, sig)
            self.assertEqual(a.log_messages().count("se cierra por la señal " + sig.name), 1)

    def test_second_start_makes_the_running_agent_open_the_page(self):
        a = self.start_agent("data", args=())
        harness.wait_for(lambda: len(self.opened_urls()) == 1, 30, "the page opened at start")
        for args, line in [([], "ya hay un Tavelo Varno en marcha: se le pide que se muestre"),
                           (["-background"], "ya hay un Tavelo Varno en marcha: este arranque termina")]:
            r = run(harness.AGENT, ["-data-dir", a.data_dir] + args, env=self.env)
            self.assertEqual(r.returncode, 0)
            self.assertEqual(a.log_messages().count(line), 1, args)
        harness.wait_for(lambda: len(self.opened_urls()) == 2, 30, "the page opened again")
        self.assertEqual(self.opened_urls(), [PAGE, PAGE])
        self.end_in_order(a, signal.SIGTERM)

    def test_page_quit_action_ends_the_agent_in_order(self):
        a = self.start_agent("data", args=())
        harness.wait_for(lambda: self.catches(a.proc.pid, signal.SIGTERM), 60, "the shell")
        status, _ = harness.local_api("POST", "/api/quit")
        self.assertEqual(status, 403, "the page's token is required")
        self.assertIsNone(a.proc.poll())
        status, reply = harness.local_api("POST", "/api/quit", token=harness.page_token())
        self.assertEqual((status, reply), (200, {"ok": True}))
        a.proc.communicate(timeout=30)
        self.assertEqual(a.proc.returncode, 0)
        self.assertFalse(os.path.exists(a.path("ipc.key")))
        self.assertFalse(harness.port_open())
        self.assertEqual(a.log_messages().count("se cierra desde la página"), 1)

    def session_bus(self, name):
        """A private session bus, as a desktop session starts one; its process and address."""
        address = "unix:path=" + os.path.join(self.home, name)
        bus = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--address=" + address],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (bus.poll() is None and bus.kill(), bus.wait(timeout=30)))
        harness.wait_for(lambda: os.path.exists(os.path.join(self.home, name)), 30, "the bus")
        return bus, address

    def bus_names(self, address):
        r = subprocess.run(["dbus-send", "--bus=" + address, "--print-reply",
                            "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                            "org.freedesktop.DBus.ListNames"], capture_output=True, text=True)
        return r.stdout

    def test_end_of_the_session_ends_the_agent_and_the_next_one_starts_afresh(self):
        self.paired("data", "/dev/null")
        bus, address = self.session_bus("bus-1")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        first = self.start_agent("data", args=("-background",))
        item = "org.kde.StatusNotifierItem-%d-1" % first.proc.pid
        harness.wait_for(lambda: item in self.bus_names(address), 60, "the tray item on the bus")
        bus.terminate()  # log-out: the session bus goes away
        first.proc.communicate(timeout=30)
        self.assertEqual(first.proc.returncode, 0)
        self.assertFalse(harness.port_open(), "the port is free for the next session")
        self.assertFalse(os.path.exists(first.path("ipc.key")))
        self.assertEqual(first.log_messages().count("se cierra: la sesión del escritorio ha terminado"), 1)

        # The next log-on's autostart finds the port free and puts its own item up.
        _, address = self.session_bus("bus-2")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        second = self.start_agent("data", args=("-background",))
        item = "org.kde.StatusNotifierItem-%d-1" % second.proc.pid
        harness.wait_for(lambda: item in self.bus_names(address), 60, "the new tray item")
        self.end_in_order(second, signal.SIGTERM)

    def test_page_opens_at_start_unless_background_with_token_and_printer(self):
        # The quiet case goes first; the starts after it wait for their own opening, so by the
        # time they are done a stray opening from the first would have been written too.
        self.paired("ready", "/dev/null")
        quiet = self.start_agent("ready", args=("-background",))
        self.end_in_order(quiet, signal.SIGTERM)
        expected = []
        for name, args, printer in [("unpaired", ("-background",), None),
                                    ("no-printer", ("-background",), ""),
                                    ("foreground", (), "/dev/null")]:
            if printer is not None:
                self.paired(name, printer)
            a = self.start_agent(name, args=args)
            expected.append(PAGE)
            harness.wait_for(lambda: len(self.opened_urls()) == len(expected), 30, name)
            self.end_in_order(a, signal.SIGTERM)
        self.assertEqual(self.opened_urls(), expected)

    def test_log_on_start_with_another_program_on_the_port_is_notified(self):
        """The autostart entry's start finds the port held by a program that is not an agent: a
        desktop notification says so (nothing else is seen from a log-on), and the start fails."""
        _, address = self.session_bus("bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = address
        seen = os.path.join(self.home, "monitor.txt")
        with open(seen, "w") as out:
            monitor = subprocess.Popen(["dbus-monitor", "--address", address], stdout=out,
                                       stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (monitor.kill(), monitor.wait(timeout=30)))

        def monitor_text():
            with open(seen, encoding="utf-8", errors="replace") as f:
                return f.read()
        harness.wait_for(lambda: "NameLost" in monitor_text(), 30, "the bus monitor")
        other = harness.Recorder(harness.PORT, status=404)
        self.addCleanup(other.close)
        data_dir = os.path.join(self.home, "data")
        r = run(harness.AGENT, ["-data-dir", data_dir, "-background"], env=self.env)
        self.assertEqual(r.returncode, 1)
        harness.wait_for(lambda: "member=Notify" in monitor_text(), 30, "the notification")
        self.assertIn("otro programa de este ordenador está usando el puerto %d" % harness.PORT, monitor_text())
        self.assertIn("otro programa de este ordenador".encode(), r.stderr, "standard error too")
        with open(os.path.join(data_dir, "tavelo-varno.log"), encoding="utf-8") as f:
            self.assertIn("no se puede arrancar: el puerto %d lo usa otro programa" % harness.PORT, f.read())

    def test_headless_agent_ends_in_order_on_a_signal(self):
        a = self.start_agent("data")  # -no-tray
        harness.wait_for(lambda: self.catches(a.proc.pid, signal.SIGTERM), 60, "the end-signal handler")
        self.end_in_order(a, signal.SIGTERM)
        self.assertEqual(a.log_messages().count("se cierra por la señal SIGTERM"), 1)

    def test_a_browser_that_cannot_be_opened_is_logged(self):
        with open(os.path.join(self.home, "bin", "xdg-open"), "w") as f:
            f.write("#!/bin/sh\nexit 3\n")  # what xdg-open does in a session with no desktop
        a = self.start_agent("data", args=())  # unpaired: the page is opened at start
        harness.wait_for(lambda: "no se pudo abrir el navegador: xdg-open terminó con el código 3"
                         in a.log_messages(), 30, "the log line")
        self.end_in_order(a, signal.SIGTERM)


PROBE = os.environ.get("TV_SHELL_PROBE", "")
SHOTS = os.path.join(harness.BUILD_DIR or "/tmp", "shell-screenshots")
WARN_DOT = (240, 162, 2)


class WineDesktop(FakeBrowser, AgentTestCase):
    """A private X server and a Wine virtual desktop on it for each test."""

    SCREEN = "1024x768"

    def setUp(self):
        super().setUp()
        self.fake_browser()
        self.xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-screen", "0", self.SCREEN + "x24",
                                      "-nolisten", "tcp"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.display = ":" + self.xvfb.stdout.readline().decode().strip()
        self.xvfb.stdout.close()
        self.env["DISPLAY"] = self.display
        self.desktop_procs = []
        os.makedirs(SHOTS, exist_ok=True)

    def tearDown(self):
        for p in self.desktop_procs:
            if p.poll() is None:
                p.kill()
            p.wait(timeout=30)
        super().tearDown()
        self.xvfb.terminate()
        self.xvfb.wait(timeout=30)

    def in_desktop(self, program, args):
        p = subprocess.Popen([harness.WINE, "explorer", "/desktop=tavelo," + self.SCREEN, program] + list(args),
                             env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.desktop_procs.append(p)
        return p

    def start_in_desktop(self, name, args=()):
        data_dir = os.path.join(self.home, name)
        self.in_desktop(harness.AGENT, ["-data-dir", harness.native_path(data_dir)] + list(args))
        agent = harness.Agent.__new__(harness.Agent)
        agent.data_dir = data_dir
        harness.wait_for(lambda: harness.port_open() and os.path.exists(agent.path("ipc.key")), 60,
                         "the agent in the desktop")
        harness.wait_for(lambda: any(m.startswith("ventana: WebView2 no disponible, ") for m in agent.log_messages()),
                         30, "the fallback log line")
        return agent

    def probe(self, command, *args):
        out = os.path.join(self.home, "probe-%s-%f.txt" % (command, time.monotonic()))
        self.in_desktop(PROBE, [harness.native_path(out), command] + list(args))
        harness.wait_for(lambda: os.path.exists(out), 60, "shell_probe %s %s" % (command, args))
        with open(out, encoding="utf-8") as f:
            return f.read().strip()

    def screenshot(self, name, folder=SHOTS):
        path = os.path.join(folder, name + ".png")
        subprocess.run(["import", "-display", self.display, "-window", "root", path], check=True,
                       timeout=60)
        return path

    def has_colour_near(self, shot, colour, box="160x40+864+728", tolerance=12):
        """Whether a pixel close to the colour shows in the box (the notification area)."""
        txt = subprocess.run(["convert", shot, "-crop", box, "+repage", "txt:-"], capture_output=True,
                             check=True, timeout=60).stdout.decode()
        for line in txt.splitlines()[1:]:
            rgb = line.split("(", 1)[1].split(")", 1)[0].split(",")[:3]
            if all(abs(round(float(v)) - c) <= tolerance for v, c in zip(rgb, colour)):
                return True
        return False

    def quit_through_tray(self, agent):
        self.assertEqual(self.probe("quit"), "quit=sent")
        harness.wait_for(lambda: not harness.port_open(), 60, "the agent to end")
        harness.wait_for(lambda: not os.path.exists(agent.path("ipc.key")), 30, "ipc.key removed")


class WineShell(WineDesktop):
    def test_fallback_tray_menu_and_quit_in_order(self):
        # Paired, with a printer, in the background: nothing is opened at start. It goes first;
        # the unpaired start after it waits for its own opening.
        self.paired("ready", "COM1")
        quiet = self.start_in_desktop("ready", ["-background"])
        self.assertEqual(self.probe("state"), "window=hidden tray=yes")
        self.assertIn("ventana: WebView2 no disponible, la página se abrirá en el navegador cuando se pida",
                      quiet.log_messages())
        self.quit_through_tray(quiet)

        a = self.start_in_desktop("unpaired", ["-background"])
        harness.wait_for(lambda: len(self.opened_urls()) == 1, 60, "the page opened at start")
        self.assertEqual(self.opened_urls(), [PAGE])
        self.assertEqual(self.probe("state"), "window=hidden tray=yes", "the window stays hidden in fallback")
        shot = self.screenshot("tray-unpaired")
        self.assertTrue(self.has_colour_near(shot, WARN_DOT), "amber dot in the notification area")

        self.assertEqual(self.probe("left"), "left=sent")
        harness.wait_for(lambda: len(self.opened_urls()) == 2, 60, "the page opened by a left click")

        second = run(harness.AGENT, ["-data-dir", harness.native_path(a.data_dir)], env=self.env)
        self.assertEqual(second.returncode, 0)
        harness.wait_for(lambda: len(self.opened_urls()) == 3, 60, "the page opened for a second start")

        self.assertEqual(self.probe("menu"), "menu=open")
        self.screenshot("tray-menu")
        self.quit_through_tray(a)
        self.assertEqual(self.opened_urls(), [PAGE] * 3)

    def test_log_on_start_with_another_program_on_the_port_shows_a_box(self):
        """The Run entry's start finds the port held by a program that is not an agent: a box
        says so, since a shop with no printing must see why, and the log has the line."""
        other = harness.Recorder(harness.PORT, status=404)
        self.addCleanup(other.close)
        data_dir = os.path.join(self.home, "data")
        self.in_desktop(harness.AGENT, ["-data-dir", harness.native_path(data_dir), "-background"])
        rows = []

        def box():
            out = self.probe("dialog")
            rows[:] = [] if out == "dialog=none" else out.splitlines()
            return any("otro programa de este ordenador" in row for row in rows)
        harness.wait_for(box, 120, "the box")
        self.screenshot("port-taken-at-log-on")
        self.assertIn("caption\tTavelo Varno", rows)
        with open(os.path.join(data_dir, "tavelo-varno.log"), encoding="utf-8") as f:
            self.assertIn("no se puede arrancar: el puerto %d lo usa otro programa" % harness.PORT, f.read())
        self.assertEqual(self.probe("click", "1"), "click=sent")
        harness.wait_for(lambda: self.probe("dialog") == "dialog=none", 60, "the box to close")


if harness.WINDOWS:
    del LinuxShell
else:
    del WineShell

if __name__ == "__main__":
    unittest.main(verbosity=2)
