"""The window with its embedded browser view, in the Windows build under Wine: the program as
the setup program installs it (with Microsoft's loader beside it), a stand-in browser runtime
installed where the runtime's installer puts it, so that the loader finds it, and a private X
server with a Wine desktop. The stand-in writes down every call it gets; the window is looked at
from inside the desktop through shell_probe."""
import glob
import os
import shutil
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import test_shell  # noqa: E402  (its test classes are not collected from here)

STANDIN = os.environ.get("TV_WEBVIEW_STANDIN", "")
RUNTIME_VERSION = "130.0.2849.80"
RUNTIME_WIN = r"C:\Program Files (x86)\Microsoft\EdgeWebView\Application" + "\\" + RUNTIME_VERSION
CLIENT_STATE = (r"HKLM\SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\ClientState"
                r"\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}")
# The installed program opens its windows in the test's desktop, and `wine` hands back its exit
# status (a program started through `explorer /desktop` would not).
APP_DESKTOP = r"HKCU\Software\Wine\AppDefaults\TaveloVarno.exe\Explorer"
DESKTOPS = r"HKCU\Software\Wine\Explorer\Desktops"
# Where Wine reads the screen's scale (dots per inch), once per process.
LOG_PIXELS = r"HKCU\Control Panel\Desktop"
PAGE = test_shell.PAGE
FALLBACK = "ventana: WebView2 no disponible, se abre el navegador"
LATER = "la página se abrirá en el navegador cuando se pida"
PAGE_BACKGROUND = (246, 246, 251)
PAGE_INK = (35, 26, 63)
BROWSER_BUTTON = "Abrir en el navegador"
SETTINGS = ["put_DefaultBackgroundColor 255 246 246 251",
            "put_AreDefaultContextMenusEnabled 0", "put_AreDevToolsEnabled 0",
            "put_IsStatusBarEnabled 0", "put_IsZoomControlEnabled 0", "put_IsPinchZoomEnabled 0",
            "put_AreBrowserAcceleratorKeysEnabled 0"]


def prefix_env():
    return dict(os.environ, WINEPREFIX=harness.WINEPREFIX)


def wine(*args, check=True):
    return subprocess.run([harness.WINE] + list(args), env=prefix_env(), capture_output=True,
                          timeout=300, check=check)


def wineserver_wait():
    subprocess.run(["/usr/lib/wine/wineserver", "-w"], env=prefix_env(), timeout=300)


def wineserver_restart():
    """Every Wine process of the prefix ended: the next ones start afresh."""
    subprocess.run(["/usr/lib/wine/wineserver", "-k"], env=prefix_env(), timeout=300)
    wineserver_wait()


def runtime_dir():
    return os.path.join(harness.WINEPREFIX, "drive_c", "Program Files (x86)", "Microsoft", "EdgeWebView")


def install_runtime(version=RUNTIME_VERSION):
    """Laid out and registered as the runtime's own installer leaves it."""
    dll_dir = os.path.join(runtime_dir(), "Application", version, "EBWebView", "x64")
    os.makedirs(dll_dir, exist_ok=True)
    shutil.copy(STANDIN, os.path.join(dll_dir, "EmbeddedBrowserWebView.dll"))
    folder = RUNTIME_WIN.replace(RUNTIME_VERSION, version)
    wine("reg", "add", CLIENT_STATE, "/v", "EBWebView", "/t", "REG_SZ", "/d", folder, "/f")


def remove_runtime():
    wine("reg", "delete", CLIENT_STATE, "/f", check=False)
    shutil.rmtree(runtime_dir(), ignore_errors=True)


class WebViewDesktop(test_shell.WineDesktop):
    """The program installed with the stand-in runtime, and a Wine desktop for each test."""

    @classmethod
    def setUpClass(cls):
        setups = glob.glob(os.path.join(harness.BUILD_DIR, "TaveloVarno-Setup-*.exe"))
        assert len(setups) == 1, setups
        r = subprocess.run([harness.WINE, setups[0], "/S"], env=prefix_env(), capture_output=True, timeout=300)
        assert r.returncode == 0, r
        wineserver_wait()
        found = glob.glob(os.path.join(harness.WINEPREFIX, "drive_c", "users", "*", "AppData", "Local",
                                       "Programs", "Tavelo Varno", "TaveloVarno.exe"))
        assert len(found) == 1, found
        cls.exe = found[0]
        cls.folder = os.path.dirname(cls.exe)
        wine("reg", "add", APP_DESKTOP, "/v", "Desktop", "/t", "REG_SZ", "/d", "tavelo", "/f")
        wine("reg", "add", DESKTOPS, "/v", "tavelo", "/t", "REG_SZ", "/d", cls.SCREEN, "/f")
        install_runtime()

    @classmethod
    def tearDownClass(cls):
        remove_runtime()
        wine("reg", "delete", APP_DESKTOP, "/f", check=False)
        wine("reg", "delete", DESKTOPS, "/v", "tavelo", "/f", check=False)
        wine(os.path.join(cls.folder, "Desinstalar Tavelo Varno.exe"), "/S", check=False)
        wineserver_wait()

    def setUp(self):
        super().setUp()
        self.calls_file = os.path.join(self.home, "webview-calls.txt")
        self.env["TV_WEBVIEW_LOG"] = harness.native_path(self.calls_file)

    def calls(self):
        try:
            with open(self.calls_file, encoding="utf-8") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def start_installed(self, name, args=(), fail=None):
        """The installed program, started as log-on or the Start menu starts it."""
        env = dict(self.env)
        if fail:
            env["TV_WEBVIEW_FAIL"] = fail
        data_dir = os.path.join(self.home, name)
        proc = subprocess.Popen([harness.WINE, self.exe, "-data-dir", harness.native_path(data_dir)] + list(args),
                                env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.desktop_procs.append(proc)
        agent = harness.Agent.__new__(harness.Agent)
        agent.data_dir = data_dir
        agent.proc = proc
        harness.wait_for(lambda: harness.port_open() and os.path.exists(agent.path("ipc.key")), 60,
                         "the installed agent")
        return agent

    def wait_log(self, agent, line, timeout=60):
        harness.wait_for(lambda: any(m.startswith(line) for m in agent.log_messages()), timeout, repr(line))

    def wait_call(self, call, count=1, timeout=30):
        harness.wait_for(lambda: self.calls().count(call) >= count, timeout, "%d× %s" % (count, call))

    def view(self):
        """(visible, bounds, client size, focused) of the view inside the window."""
        f = self.probe("view").split()
        self.assertNotEqual(f[0], "view=none")
        return (f[0] == "view=visible", tuple(map(int, f[1:5])), (int(f[5][len("client="):]), int(f[6])),
                f[7] == "focus=view")

    def view_fills_client(self):
        visible, bounds, client, _ = self.view()
        return visible and bounds == (0, 0) + client

    def quit_and_check_exit(self, agent, views=1):
        self.quit_through_tray(agent)
        self.assertEqual(agent.proc.wait(timeout=60), 0, "exit status")
        self.assertEqual(self.calls().count("Close"), views, "each controller is closed once")
        self.assertEqual([c for c in self.calls() if c.startswith("violation")], [])

    def client_shot(self, name):
        """A screenshot of the window's client area alone."""
        x, y, w, h = map(int, self.probe("client").split("=")[1].split())
        shot = self.screenshot(name)
        subprocess.run(["convert", shot, "-crop", "%dx%d+%d+%d" % (w, h, x, y), "+repage", shot],
                       check=True, timeout=60)
        return shot, (w, h)

    @staticmethod
    def seconds_between(agent, first, then):
        """Seconds between the log's first lines that start with these, by their stamps."""
        lines = agent.log().splitlines()
        stamp = lambda start: time.mktime(time.strptime(  # noqa: E731
            next(line for line in lines if line[20:].startswith(start))[:19], "%Y/%m/%d %H:%M:%S"))
        return stamp(then) - stamp(first)

    def browser_button(self):
        """(id, enabled) of the window's button that opens the browser, or None."""
        for line in self.probe("buttons").splitlines():
            f = line.split("\t")
            if f[0] == "button" and f[3] == BROWSER_BUTTON:
                return int(f[1]), f[2] == "1"
        return None

    def visibility_calls(self, since=0):
        return [c for c in self.calls()[since:] if c.startswith(("put_IsVisible", "MoveFocus"))]


class EmbeddedWindow(WebViewDesktop):
    def test_embedded_window_follows_the_shell(self):
        a = self.start_installed("data")
        self.wait_log(a, "ventana: página cargada en ")
        messages = a.log_messages()
        self.assertNotIn(FALLBACK, messages)
        # Microsoft's loader found the runtime; the program logs the version it reports.
        self.assertIn("ventana: WebView2 versión " + RUNTIME_VERSION, messages)
        self.assertTrue(any(m.startswith("ventana: WebView2 listo en ") for m in messages), messages)

        calls = self.calls()
        # The default data folder's WebView2 (Wine's own LOCALAPPDATA), even with -data-dir, and
        # the program's options object, passed on by the loader.
        self.assertRegex(calls[0], r"^CreateWebViewEnvironmentWithOptionsInternal 1 0 "
                                   r"C:\\users\\[^\\]+\\AppData\\Local\\TaveloVarno\\WebView2 options$")
        # The colour and the switches, in this order, before the page is asked for.
        done = [c for c in calls if c.startswith("put_") and "Bounds" not in c and "IsVisible" not in c]
        self.assertEqual(done[:len(SETTINGS)], SETTINGS)
        self.assertLess(calls.index(SETTINGS[-1]), calls.index("Navigate " + PAGE))
        self.assertIn("fetched %s 200" % PAGE, " ".join(calls))
        self.assertIn("NavigationCompleted 1 ok", calls)
        self.assertEqual([c for c in calls if c.startswith("Navigate")], ["Navigate " + PAGE])

        self.assertEqual(self.probe("state"), "window=visible tray=yes")
        harness.wait_for(self.view_fills_client, 30, "the view over the whole client area")
        self.assertTrue(self.view()[3], "focus in the view")
        shot = self.screenshot("window-embedded")
        self.assertTrue(os.path.getsize(shot) > 0)

        # Bounds follow a resize.
        self.probe("resize", "900", "700")
        harness.wait_for(lambda: self.view()[2] != (964, 641) and self.view_fills_client(), 30,
                         "the view to follow the resize")
        # Minimised: the view is told it is hidden; restored: shown and sized again.
        n = self.calls().count("put_IsVisible 0")
        self.probe("minimize")
        self.wait_call("put_IsVisible 0", n + 1)
        self.probe("restore")
        harness.wait_for(self.view_fills_client, 30, "the view back after a restore")

        # The page's hide action and the close button each hide the view with the window; the
        # tray's open shows it again: in front, sized and focused.
        token = harness.page_token()
        for hide in (lambda: self.assertEqual(harness.local_api("POST", "/api/hide", token)[0], 200),
                     lambda: self.assertEqual(self.probe("close"), "close=sent")):
            since = len(self.calls())
            hide()
            harness.wait_for(lambda: self.probe("state") == "window=hidden tray=yes", 30, "hidden")
            harness.wait_for(lambda: "put_IsVisible 0" in self.visibility_calls(since), 30, "the view hidden")
            self.assertEqual(self.visibility_calls(since), ["put_IsVisible 0"])
            since = len(self.calls())
            self.assertEqual(self.probe("left"), "left=sent")
            harness.wait_for(lambda: self.probe("state") == "window=visible tray=yes", 30, "shown again")
            harness.wait_for(lambda: "put_IsVisible 1" in self.visibility_calls(since), 30, "the view shown")
            harness.wait_for(lambda: "MoveFocus 0" in self.visibility_calls(since), 30, "the view focused")
            harness.wait_for(self.view_fills_client, 30, "the view over the whole client area")
        self.assertEqual(self.opened_urls(), [], "nothing opened in the browser")

        self.quit_and_check_exit(a)

    def test_page_that_never_loads_is_reloaded_three_times_then_opened_in_the_browser(self):
        a = self.start_installed("data", fail="navigation-hangs")
        self.wait_log(a, "ventana: WebView2 listo en ")
        started = time.monotonic()
        for n in (1, 2, 3):
            self.wait_log(a, "ventana: la página no ha cargado, reintento %d" % n, 30)
            self.wait_call("Navigate " + PAGE, n + 1)
        self.assertGreater(time.monotonic() - started, 20, "three waits of 8 s")
        # One more period without a page: the window goes, the page opens in the browser.
        self.wait_log(a, "ventana: la página no ha cargado tras 3 reintentos", 30)
        # The runtime works: the log says what failed.
        self.wait_log(a, "ventana: la página no carga en WebView2, se abre el navegador", 10)
        self.assertNotIn(FALLBACK, a.log_messages())
        harness.wait_for(lambda: self.opened_urls() == [PAGE], 30, "the page in the browser")
        self.assertEqual(self.probe("state"), "window=hidden tray=yes")
        self.assertEqual(self.calls().count("Navigate " + PAGE), 4)
        self.assertFalse(any(m.startswith("ventana: página cargada") for m in a.log_messages()))
        # From now on the tray's open goes to the browser too.
        self.assertEqual(self.probe("left"), "left=sent")
        harness.wait_for(lambda: self.opened_urls() == [PAGE, PAGE], 30, "the page in the browser again")
        self.quit_and_check_exit(a)

    def test_failed_navigation_counts_as_loaded(self):
        a = self.start_installed("data", ["-background"], fail="navigation-fails")
        self.wait_log(a, "ventana: página cargada en ")
        self.assertIn("NavigationCompleted 1 failed", self.calls())
        self.quit_and_check_exit(a)

    def test_failed_first_attempt_is_retried_and_a_hidden_start_keeps_the_view_hidden(self):
        self.paired("data", "COM1")  # paired, with a printer: a log-on start stays hidden
        a = self.start_installed("data", ["-background"], fail="controller-first-fails")
        self.wait_log(a, "ventana: página cargada en ")
        messages = a.log_messages()
        self.assertIn("ventana: WebView2 falló al crear la vista (0x80004005: error sin más detalle); "
                      "se reintenta", messages)
        self.assertNotIn(FALLBACK, messages)
        # A fresh environment for the second attempt.
        self.assertEqual(self.calls().count("controller failed"), 1)
        self.assertEqual(sum(c.startswith("CreateWebViewEnvironmentWithOptionsInternal") for c in self.calls()), 2)
        # Started hidden: the view is told so, and is neither shown nor focused.
        self.assertEqual(self.visibility_calls(), ["put_IsVisible 0"])
        self.assertEqual(self.probe("state"), "window=hidden tray=yes")
        self.quit_and_check_exit(a)

    def test_a_lost_process_brings_the_view_back(self):
        browser = "ventana: el navegador de WebView2 ha terminado, se crea la vista de nuevo"
        renderer = "ventana: el proceso de la página de WebView2 ha terminado, se recarga"
        ready = "ventana: WebView2 listo de nuevo en "
        cases = [("browser-exits:3", [browser], ready, 2, 2),
                 ("renderer-exits:3", [renderer], None, 1, 2),
                 # The renderer's news reaches the window while the new view is being made: it is
                 # acted on once the view is there, not lost.
                 ("browser-and-renderer-exit:3", [browser, renderer], ready, 2, 3)]
        for fail, lines, ready, views, pages in cases:
            with self.subTest(fail):
                if os.path.exists(self.calls_file):
                    os.remove(self.calls_file)
                a = self.start_installed(fail.replace(":", "-"), fail=fail)
                for line in lines:
                    self.wait_log(a, line, 60)
                if ready:
                    self.wait_log(a, ready, 60)
                    # Counted from the new view's start, not the program's: the stand-in's
                    # answers come at once, the lost process 3 s after the first view.
                    took = next(m for m in a.log_messages() if m.startswith(ready))[len(ready):]
                    self.assertRegex(took, r"^(\d+ms|[0-2](\.\d+)?s)$")
                harness.wait_for(lambda: sum(c.startswith("NavigationCompleted ") for c in self.calls()) == pages, 30,
                                 "the page loaded again")
                calls = self.calls()
                self.assertEqual(calls.count("CreateCoreWebView2Controller window"), views)
                self.assertEqual(calls.count("Navigate " + PAGE), pages)
                # The window was shown at start: the new view is shown and fills it too.
                harness.wait_for(self.view_fills_client, 30, "the view over the whole client area")
                self.assertEqual(self.opened_urls(), [])
                self.quit_and_check_exit(a, views)

    def test_a_runtime_that_never_answers_leaves_the_tray_a_painted_window_and_the_browser(self):
        # The environment comes, its controller never does: the one wait that passes through
        # both creation steps.
        a = self.start_installed("data", fail="controller-hangs")
        # The tray is there while the runtime hangs (the agent's port opened first), and the
        # window, painted before the tray came, shows the page's background and its line.
        harness.wait_for(lambda: self.probe("state") == "window=visible tray=yes", 10, "the window and the tray")
        self.assertFalse(any(m.startswith("ventana: WebView2 falló") for m in a.log_messages()))
        shot, (w, h) = self.client_shot("window-waiting")
        self.assertTrue(self.has_colour_near(shot, PAGE_BACKGROUND, "40x40+0+0", 2), "the page's background")
        self.assertFalse(self.has_colour_near(shot, (0, 0, 0), "%dx%d+0+0" % (w, h), 40), "nothing black")
        self.assertTrue(self.has_colour_near(shot, PAGE_INK, "%dx%d+0+%d" % (w, h // 4, h // 4), 40),
                        "the line in the page's ink, about the middle")

        # After a while the window offers the browser, while the runtime keeps its time.
        harness.wait_for(self.browser_button, 20, "the window's browser button")
        button, enabled = self.browser_button()
        self.assertTrue(enabled)
        self.assertEqual(self.probe("press", str(button)), "press=sent")
        harness.wait_for(lambda: self.opened_urls() == [PAGE], 30, "the page in the browser")
        self.wait_log(a, "ventana: se abre la página en el navegador mientras WebView2 arranca", 10)
        offered = "ventana: WebView2 tarda; la ventana ofrece abrir la página en el navegador"
        self.assertGreaterEqual(self.seconds_between(a, "ventana: WebView2 versión ", offered), 9,
                                "about 10 s after the wait began (the log counts whole seconds)")
        self.client_shot("window-waiting-pressed")

        # Both attempts run their full time; the page already open, it is not opened again.
        timeout = "ventana: WebView2 falló al crear la vista (0x800705B4: no ha respondido a tiempo)"
        self.wait_log(a, timeout + "; se reintenta", 40)
        self.client_shot("window-second-attempt")
        self.wait_log(a, timeout + "; la página ya está abierta en el navegador", 40)
        self.assertGreaterEqual(self.seconds_between(a, "ventana: WebView2 versión ", timeout + "; se reintenta"),
                                19, "the first attempt had its 20 s")
        self.assertGreaterEqual(self.seconds_between(a, "ventana: WebView2 versión ", timeout + "; la página ya"),
                                41, "and the second its own")
        self.wait_log(a, "ventana: WebView2 no disponible, la página ya está abierta en el navegador", 10)
        harness.wait_for(lambda: self.probe("state") == "window=hidden tray=yes", 10, "the window hidden")
        self.assertEqual(self.opened_urls(), [PAGE])
        self.assertNotIn(FALLBACK, a.log_messages())
        # Each abandoned attempt let its environment go.
        self.assertEqual(sum(c.startswith("CreateWebViewEnvironmentWithOptionsInternal") for c in self.calls()), 2)
        self.assertEqual(self.calls().count("CreateCoreWebView2Controller window"), 2)
        self.assertEqual(self.calls().count("destroyed Environment"), 2)
        # From now on the tray's open goes to the browser.
        self.assertEqual(self.probe("left"), "left=sent")
        harness.wait_for(lambda: self.opened_urls() == [PAGE, PAGE], 30, "the page in the browser again")
        self.quit_and_check_exit(a, 0)

    def test_a_hidden_start_without_a_view_opens_nothing_until_asked(self):
        self.paired("data", "COM1")  # paired, with a printer: a log-on start stays hidden
        a = self.start_installed("data", ["-background"], fail="controller")
        self.wait_log(a, "ventana: WebView2 no disponible, " + LATER)
        messages = a.log_messages()
        self.assertIn("ventana: WebView2 falló al crear la vista (0x80004005: error sin más detalle); " + LATER,
                      messages)
        self.assertEqual([m for m in messages if "se abre el navegador" in m], [])
        self.assertEqual(self.opened_urls(), [])
        self.assertEqual(self.probe("state"), "window=hidden tray=yes")
        self.assertEqual(self.probe("left"), "left=sent")
        harness.wait_for(lambda: self.opened_urls() == [PAGE], 30, "the page in the browser")
        self.quit_through_tray(a)
        self.assertEqual(a.proc.wait(timeout=60), 0, "exit status")

    def test_each_failure_falls_back_to_the_browser(self):
        access = "ventana: WebView2 falló al crear el entorno (0x80070005: no hay permiso para usar la carpeta de datos del navegador)"
        cases = [
            # A failure worth a second attempt: two, then the browser. (Microsoft's loader makes its
            # own second try of a failed environment, so the runtime's count is not ours to fix.)
            ("environment:0x80070005", RUNTIME_VERSION, ["environment failed 0x80070005"],
             [access + "; se reintenta", access + "; se abre el navegador"]),
            # The data folder in use: no second attempt of ours.
            ("environment:0x8007139F", RUNTIME_VERSION, ["environment failed 0x8007139F"],
             ["ventana: WebView2 falló al crear el entorno (0x8007139F: otro proceso del navegador usa la carpeta "
              "de datos); se abre el navegador"]),
            ("controller", RUNTIME_VERSION, ["controller failed"] * 2,
             ["ventana: WebView2 falló al crear la vista (0x80004005: error sin más detalle); se abre el navegador"]),
            ("old runtime", "90.0.818.66", [],
             ["ventana: WebView2 versión 90.0.818.66",
              "ventana: WebView2 90.0.818.66 es anterior a la 92.0.902.49 que necesita la ventana; "
              "se abre el navegador"]),
            ("no runtime", None, [], []),
        ]
        for fail, version, failed_calls, lines in cases:
            with self.subTest(fail):
                before = len(self.opened_urls())
                earlier = len(self.calls())
                if version != RUNTIME_VERSION:
                    remove_runtime()
                    self.addCleanup(install_runtime)
                    if version:
                        install_runtime(version)
                a = self.start_installed(fail.replace(":", "-").replace(" ", "-"),
                                         fail=fail if version == RUNTIME_VERSION else None)
                self.wait_log(a, FALLBACK)
                harness.wait_for(lambda: len(self.opened_urls()) == before + 1, 60, "the page in the browser")
                self.assertEqual(self.opened_urls()[-1], PAGE)
                self.assertEqual(self.probe("state"), "window=hidden tray=yes")
                messages = a.log_messages()
                for line in lines:
                    self.assertIn(line, messages)
                if version is None:
                    self.assertTrue(any(m.startswith("ventana: WebView2 no está disponible (0x") and
                                        m.endswith("; se abre el navegador") for m in messages), messages)
                calls = self.calls()[earlier:]
                failures = [c for c in calls if c.endswith(" failed") or " failed 0x" in c]
                if fail.startswith("environment"):
                    failures = sorted(set(failures))
                    if "0x8007139F" in fail:
                        self.assertFalse(any("se reintenta" in m for m in messages), messages)
                self.assertEqual(failures, failed_calls)
                if not failed_calls:
                    self.assertEqual(calls, [], "the runtime was never asked for an environment")
                self.quit_through_tray(a)
                self.assertEqual(a.proc.wait(timeout=60), 0, "exit status")
                self.assertNotIn("Close", self.calls()[earlier:], "no controller to close")
                if version != RUNTIME_VERSION:
                    remove_runtime()
                    install_runtime()


class WindowOnASmallScreen(WebViewDesktop):
    """A 1366 × 768 screen with Wine's taskbar, at 100 %, 125 % and 150 %: the window opens
    inside the work area, and so does its minimum size, where the plain scaled sizes would not."""

    SCREEN = "1366x768"

    def set_dpi(self, dpi):
        wine("reg", "add", LOG_PIXELS, "/v", "LogPixels", "/t", "REG_DWORD", "/d", str(dpi), "/f")
        wineserver_restart()  # the desktop and its taskbar take the scale too

    def keep_dpi(self):
        found = wine("reg", "query", LOG_PIXELS, "/v", "LogPixels", check=False)
        value = found.stdout.decode(errors="replace").split("REG_DWORD")[-1].strip()
        if found.returncode == 0 and value:
            self.addCleanup(self.set_dpi, int(value, 16))
        else:
            self.addCleanup(wineserver_restart)
            self.addCleanup(wine, "reg", "delete", LOG_PIXELS, "/v", "LogPixels", "/f")

    def desktop_with_taskbar(self, screen):
        """The desktop up with its taskbar before the program starts, as log-on has it (Wine shows
        its taskbar only once something is on it); the work area left."""
        self.assertEqual(self.probe("hold"), "hold=on")  # keeps the desktop until the restart
        area = lambda: tuple(map(int, self.probe("desktop").split("=")[1].split()))  # noqa: E731
        harness.wait_for(lambda: area()[3] < screen[1], 30, "the taskbar to take its share")
        return area()

    def test_window_and_its_minimum_fit_the_work_area_at_each_scale(self):
        self.keep_dpi()
        screen = tuple(map(int, self.SCREEN.split("x")))
        for dpi in (120, 144, 96):
            with self.subTest(dpi=dpi):
                self.set_dpi(dpi)
                area = self.desktop_with_taskbar(screen)
                a = self.start_installed("data-%d" % dpi)
                self.wait_log(a, "ventana: página cargada en ")
                self.assertEqual(self.probe("workarea"), "workarea=%d %d %d %d dpi=%d" % (area + (dpi,)))
                scale = dpi / 96
                # The sizes before fitting: 980 × 680 and a minimum of 860 × 600, scaled.
                window, minimum = (int(980 * scale), int(680 * scale)), (int(860 * scale), int(600 * scale))
                if dpi > 96:
                    self.assertGreater(minimum[1], area[3], "this scale would not fit unfitted")
                else:
                    self.assertLessEqual(window[1], area[3])
                fitted = lambda size: (min(size[0], area[2]), min(size[1], area[3]))  # noqa: E731

                frame = self.frame("frame")
                self.assertEqual(frame[2:], fitted(window))
                self.assert_within(frame, area)
                self.screenshot("window-%d-dpi-1366x768" % dpi)
                # Made as small as it may be: the minimum, fitted too.
                smallest = self.frame("resize", "100", "100")
                self.assertEqual(smallest[2:], fitted(minimum))
                self.assert_within(smallest, area)

                self.quit_through_tray(a)
                self.assertEqual(a.proc.wait(timeout=60), 0, "exit status")

    def frame(self, *command):
        return tuple(map(int, self.probe(*command).split("=")[1].split()))

    def assert_within(self, frame, area):
        x, y, w, h = frame
        self.assertTrue(area[0] <= x and area[1] <= y and x + w <= area[0] + area[2] and y + h <= area[1] + area[3],
                        "frame %s within the work area %s" % (frame, area))


if not harness.WINDOWS:
    del WebViewDesktop
    del EmbeddedWindow
    del WindowOnASmallScreen

if __name__ == "__main__":
    unittest.main(verbosity=2)
