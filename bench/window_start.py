#!/usr/bin/env python3
"""Seconds from launch to the window's first painted frame and to a usable page (the page loaded
in the window, or opened in the browser), for each mode of the stand-in browser runtime, under
Wine with a Wine desktop on a private Xvfb. Run with the environment the e2e tests get from
ctest (TV_AGENT, TV_BUILD_DIR, TV_WEBVIEW_STANDIN, TV_SHELL_PROBE, TV_WINE, WINEPREFIX, ...),
for example:

    ctest --preset windows -R e2e.test_webview -N -V   # shows that environment
    env <that environment> python3 bench/window_start.py [mode ...]

Each look costs a shell_probe start and a screenshot: the figures are good to about half a
second. "painted" is the first look at which the client area's corner has the page's background
(246 246 251); "button" is when the window's browser button was first seen."""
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
    def painted(self):
        client = self.probe("client")
        if not client.startswith("client="):
            return False
        if not self.probe("state").startswith("window=visible"):
            return False
        x, y, _, _ = map(int, client.split("=")[1].split())
        shot = self.screenshot("measure", self.home)
        txt = subprocess.run(["convert", shot, "-crop", "20x20+%d+%d" % (x + 2, y + 2), "+repage", "txt:-"],
                             capture_output=True, check=True, timeout=60).stdout.decode()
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
        start = time.monotonic()
        proc = subprocess.Popen([harness.WINE, self.exe, "-data-dir", harness.native_path(data_dir)],
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.desktop_procs.append(proc)
        agent = harness.Agent.__new__(harness.Agent)
        agent.data_dir = data_dir
        agent.proc = proc
        before = len(self.opened_urls())
        painted = button = usable = None
        how = "-"
        while time.monotonic() - start < 90 and usable is None:
            now = time.monotonic() - start
            if painted is None and self.painted():
                painted = now
            if button is None and test_webview.BROWSER_BUTTON in self.probe("buttons"):
                button = now
            messages = agent.log_messages()
            if any(m.startswith("ventana: página cargada") for m in messages):
                usable, how = time.monotonic() - start, "window"
            elif len(self.opened_urls()) > before:
                usable, how = time.monotonic() - start, "browser"
            time.sleep(0.1)
        harness.wait_for(lambda: os.path.exists(agent.path("ipc.key")), 60, "the agent")
        self.quit_through_tray(agent)
        proc.wait(timeout=60)
        if mode == "no-runtime":
            test_webview.install_runtime()
        fmt = lambda v: "%.1f" % v if v is not None else "never"  # noqa: E731
        return "| %s | %s | %s | %s (%s) |" % (mode or "works", fmt(painted), fmt(button), fmt(usable), how)

    def test_measure(self):
        rows = [self.measure(m) for m in (sys.argv[1:] or MODES)]
        print("\n| stand-in mode | first painted window (s) | browser button (s) | usable page (s) |")
        print("|---|---|---|---|")
        print("\n".join(rows))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
