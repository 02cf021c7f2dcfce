#!/usr/bin/env python3
"""Seconds from launch to the window's first painted frame and to a usable page (the page loaded
in the window, or opened in the browser), for each mode of the stand-in browser runtime, under
Wine with a Wine desktop on a private Xvfb. Run with the environment the e2e tests get from
ctest (TV_AGENT, TV_BUILD_DIR, TV_WEBVIEW_STANDIN, TV_SHELL_PROBE, TV_WINE, WINEPREFIX, ...),
for example:

    ctest --preset windows -R e2e.test_webview -N -V   # shows that environment
    env <that environment> python3 bench/window_start.py [mode ...]

A look is a screenshot (a few tenths of a second); the button is looked for with shell_probe
(about a second). "painted" is the first screenshot whose client-area corner has the page's background
(246 246 251; a window that hides again within a look is "not seen"); "button" is the start of the
first look that found the window's browser button."""
import os
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(__file__), "..", "tests", "e2e"))
import harness  # noqa: E402
import test_webview  # noqa: E402

MODES = ["", "navigation-fails", "controller-first-fails", "first-fails:0x80004005", "environment:0x80070005",
         "controller", "browser-exits:3", "renderer-exits:3", "navigation-hangs", "environment-hangs",
         "controller-hangs", "no-runtime"]


class Measure(test_webview.WebViewDesktop):
    client = None  # the window's client area on the screen: the same for every start

    def painted(self):
        """Whether the client area's bottom corner shows the page's background now."""
        if Measure.client is None:
            found = self.probe("client")
            if not found.startswith("client="):
                return False
            Measure.client = tuple(map(int, found.split("=")[1].split()))
        x, y, w, h = Measure.client
        shot = self.screenshot("measure", self.home)
        txt = subprocess.run(["convert", shot, "-crop", "20x20+%d+%d" % (x + w - 24, y + h - 24), "+repage",
                              "txt:-"], capture_output=True, check=True, timeout=60).stdout.decode()
        for line in txt.splitlines()[1:]:
            rgb = [round(float(v)) for v in line.split("(", 1)[1].split(")", 1)[0].split(",")[:3]]
            if any(abs(v - c) > 3 for v, c in zip(rgb, test_webview.PAGE_BACKGROUND)):
                return False
        return True

    def measure(self, mode):
        if mode == "no-runtime":
            test_webview.remove_runtime()
        env = dict(self.env)
        if mode and mode != "no-runtime":
            env["TV_WEBVIEW_FAIL"] = mode
        data_dir = os.path.join(self.home, "data-" + mode.replace(":", "-"))
        before = len(self.opened_urls())
        start = time.monotonic()
        proc = subprocess.Popen([harness.WINE, self.exe, "-data-dir", harness.native_path(data_dir)],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.desktop_procs.append(proc)
        agent = harness.Agent.__new__(harness.Agent)
        agent.data_dir = data_dir
        agent.proc = proc
        painted = button = usable = None
        how = "-"
        while time.monotonic() - start < 90 and (usable is None or (painted is None and how == "window")):
            looked = time.monotonic() - start
            if painted is None and self.painted():
                painted = looked
            if usable is None:
                if any(m.startswith("ventana: página cargada") for m in agent.log_messages()):
                    usable, how = time.monotonic() - start, "window"
                elif len(self.opened_urls()) > before:
                    usable, how = time.monotonic() - start, "browser"
            if usable is None and painted is not None and button is None and mode.endswith("hangs"):
                looked = time.monotonic() - start
                if test_webview.BROWSER_BUTTON in self.probe("buttons"):
                    button = looked
        harness.wait_for(lambda: os.path.exists(agent.path("ipc.key")), 60, "the agent")
        self.quit_through_tray(agent)
        proc.wait(timeout=60)
        if mode == "no-runtime":
            test_webview.install_runtime()
        fmt = lambda v: "%.1f" % v if v is not None else "not seen"  # noqa: E731
        return "| %s | %s | %s | %s (%s) |" % (mode or "works", fmt(painted), fmt(button), fmt(usable), how)

    def test_measure(self):
        rows = [self.measure(m) for m in (sys.argv[1:] or MODES)]
        print("\n| stand-in mode | first painted window (s) | browser button (s) | usable page (s) |")
        print("|---|---|---|---|")
        print("\n".join(rows))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
