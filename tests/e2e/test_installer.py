"""Installer mode with the real printer setup: the result file holds exactly the outcome sentence.
In the Windows build, the setup program and its uninstaller under Wine: a fresh install, an update
over a running agent, an agent that will not quit, and uninstalling while the agent runs; then
every page of both as a shop sees them in a Wine desktop, each text checked against the script's
own."""
import json
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import installed  # noqa: E402
import service  # noqa: E402
import test_shell  # noqa: E402
from harness import AgentTestCase, run  # noqa: E402

NOT_FOUND = ("Impresora no instalada todavía: no encuentro ninguna impresora USB. Comprueba que "
             "está enchufada al ordenador y encendida, espera 10 segundos y vuelve a probar. "
             "Podrás hacerlo más tarde en Tavelo Varno, en Impresora.")
USB_CLASS = (r"HKLM\SYSTEM\CurrentControlSet\Control\DeviceClasses"
             r"\{28d78fad-5a12-11d1-ae5b-0000f803a8c2}")
USB_KEY = USB_CLASS + r"\##?#USB#VID_0416&PID_5011#tv-e2e#{28d78fad-5a12-11d1-ae5b-0000f803a8c2}"
SERIALCOMM = r"HKLM\HARDWARE\DEVICEMAP\SERIALCOMM"


def wine(*args):
    subprocess.run([harness.WINE] + list(args), check=True, capture_output=True, timeout=120)


class InstallerSetup(AgentTestCase):
    def setUp(self):
        super().setUp()
        # No queues from the machine's own scheduler: a socket nobody listens on.
        self.env["CUPS_SERVER"] = os.path.join(self.home, "no-cups.sock")
        self.result = os.path.join(self.home, "resultado.txt")
        if harness.WINDOWS:
            # Volatile registry values (the serial map) live as long as the wineserver: start a
            # persistent one of our own, so that `reg add` and the agent share its session.
            # The server and the helper processes the first program starts outlive every
            # program: they must not hold the pipes the tests read the programs' output from.
            self.wineserver("-k")
            self.wineserver("-p")
            self.addCleanup(self.wineserver, "-k")
            subprocess.run([harness.WINE, "reg", "query", SERIALCOMM], timeout=120,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wineserver(self, *args):
        subprocess.run(["/usr/lib/wine/wineserver"] + list(args), timeout=60,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       env=dict(os.environ, WINEPREFIX=harness.WINEPREFIX))

    def setup_printer(self):
        r = run(harness.AGENT, ["-setup-printer", harness.native_path(self.result)], env=self.env,
                timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.result, "rb") as f:
            return f.read().decode("utf-8")

    def test_nothing_found(self):
        self.assertEqual(self.setup_printer(), NOT_FOUND)
        self.assertEqual(harness.agent_files_under(self.home), [])


class WindowsRegistrySetup(InstallerSetup):
    """What setup finds in the registry (the Windows build under Wine)."""

    def test_usb_serial_adapter_is_the_target(self):
        wine("reg", "add", SERIALCOMM, "/v", r"\Device\USBSER000", "/t", "REG_SZ", "/d", "COM7",
             "/f")
        self.assertEqual(self.setup_printer(), "La impresora aparece como puerto serie (COM7)")

    def test_free_usb_port_runs_the_queue_script(self):
        self.addCleanup(wine, "reg", "delete", USB_CLASS, "/f")
        wine("reg", "add", USB_KEY + r"\#\Device Parameters", "/v", "Port Name", "/t", "REG_SZ",
             "/d", "USB001", "/f")
        wine("reg", "add", USB_KEY + r"\#\Control", "/v", "Linked", "/t", "REG_DWORD", "/d", "1",
             "/f")
        # Wine's powershell.exe is a stub that writes no result file.
        self.assertEqual(
            self.setup_printer(),
            "Impresora no instalada todavía: la instalación no terminó (¿se cerró la ventana de "
            "permisos?). Podrás hacerlo más tarde en Tavelo Varno, en Impresora.")


RUN_KEY = installed.RUN_KEY
UNINSTALL_KEY = installed.UNINSTALL_KEY
# What the setup program leaves in the program folder.
INSTALLED = ["Desinstalar Tavelo Varno.exe", "TaveloVarno.exe", "WebView2Loader.dll"]
OLD_MARK = b"--an older build--"


class PortHolder:
    """Holds the agent's port like an agent that hangs: accepts and never answers."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # over earlier tests' TIME_WAIT
        self.sock.bind(("127.0.0.1", harness.PORT))
        self.sock.listen(16)
        self.conns = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                self.conns.append(self.sock.accept()[0])
            except OSError:
                return

    def close(self):
        # A blocked accept keeps the socket listening after close(); shutdown ends it first.
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()
        for c in self.conns:
            c.close()


class InstalledProgram(AgentTestCase):
    """Where the setup program puts things, in the Windows build under Wine. Each test starts
    from nothing installed and leaves nothing behind."""

    def setUp(self):
        super().setUp()
        self.installation = installed.Installation(harness.BUILD_DIR, harness.WINE, harness.WINEPREFIX,
                                                   self.env)
        self.setup_program = self.installation.setup_program
        with open(os.path.join(harness.BUILD_DIR, "setup", "TaveloVarno.exe"), "rb") as f:
            self.new_build = f.read()
        self.local = self.installation.local
        self.folder = self.installation.folder
        self.exe = self.installation.exe
        self.link = self.installation.link
        self.running = []
        self.addCleanup(self.remove_everything)

    def remove_everything(self):
        for p in self.running:
            if p.poll() is None:
                p.kill()
            p.communicate(timeout=30)
        self.installation.remove()
        for d in harness.default_data_dirs(self.home):
            shutil.rmtree(os.path.join(d, "TaveloVarno"), ignore_errors=True)

    def wineserver(self, *args):
        self.installation.wineserver(*args)

    def reg_value(self, key, name):
        return self.installation.reg_value(key, name)

    def install(self):
        return self.installation.install()

    def installed(self):
        with open(self.exe, "rb") as f:
            return f.read()

    def mark_installed_as_old(self):
        """A PE file ignores bytes after its end: the marked copy still runs and is told apart."""
        with open(self.exe, "ab") as f:
            f.write(OLD_MARK)

    def data_dir(self):
        return self.installation.data_dir()

    def paired_config(self, fake):
        """A paired agent with a drawer opening the service does not take yet: it stays pending in
        config.json, which nothing then has reason to rewrite but the setup program."""
        fake.admin("agents", {"token": "tok-setup", "agent_name": "Caja 1", "org_name": "Tienda"})
        fake.admin("fault", {"endpoint": "drawer-log", "status": 503, "times": 100000})
        os.makedirs(self.data_dir(), exist_ok=True)
        path = os.path.join(self.data_dir(), "config.json")
        r = run(harness.CONFIG_TOOL, [harness.native_path(path), "tok-setup", "COM1", "0"], env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(path, encoding="utf-8") as f:
            cfg = json.load(f)
        cfg["server"] = fake.url
        cfg["printer_manual"] = True
        cfg["setup_done"] = True
        with open(path, "w", encoding="utf-8") as f:
            json.dump(cfg, f, indent=2)

    def start_installed(self):
        """Starts the installed program as log-on does and waits until it serves."""
        p = subprocess.Popen([harness.WINE, self.exe, "-background"], env=self.env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.running.append(p)
        key = os.path.join(self.data_dir(), "ipc.key")
        harness.wait_for(lambda: harness.port_open() and os.path.exists(key), 60, "the installed agent")
        return p

    def wait_paired_and_polling(self):
        token = harness.page_token()
        harness.wait_for(lambda: harness.local_api("GET", "/api/state", token)[1]["conn"] == "ok", 60,
                         "the agent polling the service")
        return harness.local_api("GET", "/api/state", token)[1]

    def read(self, name):
        with open(os.path.join(self.data_dir(), name), "rb") as f:
            return f.read()


class SetupProgram(InstalledProgram):
    """The setup program and uninstaller, silent (/S)."""

    def test_fresh_install_registers_everything_and_the_program_runs(self):
        code, _ = self.install()
        self.assertEqual(code, 0)
        self.assertEqual(sorted(os.listdir(self.folder)), INSTALLED)
        with open(os.path.join(self.folder, "WebView2Loader.dll"), "rb") as got, \
                open(os.path.join(harness.BUILD_DIR, "WebView2Loader.dll"), "rb") as sdk:
            self.assertEqual(got.read(), sdk.read(), "the SDK's loader beside the program")
        self.assertEqual(self.installed(), self.new_build)
        self.assertIn('TaveloVarno.exe" -background', self.reg_value(RUN_KEY, "Tavelo Varno"))
        self.assertTrue(os.path.exists(self.link), "the Start-menu entry")
        self.assertIn("0.1.0", self.reg_value(UNINSTALL_KEY, "DisplayVersion"))
        self.assertIn("Desinstalar Tavelo Varno.exe", self.reg_value(UNINSTALL_KEY, "UninstallString"))
        # The Apps list's size, in KB: at least the program's own file.
        size = self.reg_value(UNINSTALL_KEY, "EstimatedSize").split()
        self.assertTrue(size and size[-1].startswith("0x"), size)
        self.assertGreaterEqual(int(size[-1], 16), len(self.new_build) // 1024)

        agent = subprocess.Popen([harness.WINE, self.exe, "-no-tray", "-data-dir",
                                  harness.native_path(os.path.join(self.home, "data"))],
                                 env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.running.append(agent)
        harness.wait_for(harness.port_open, 60, "the installed program's port")
        with open(os.path.join(self.home, "data", "tavelo-varno.log"), encoding="utf-8") as f:
            self.assertIn("Tavelo Varno 0.1.0 arrancando (windows/amd64)", f.read())

    def test_update_over_a_running_agent_replaces_it_and_starts_it_again(self):
        fake = service.FakeService()
        self.addCleanup(fake.close)
        self.assertEqual(self.install()[0], 0)
        self.mark_installed_as_old()
        self.paired_config(fake)
        old = self.start_installed()
        before = self.wait_paired_and_polling()
        self.assertTrue(before["paired"])
        config, key = self.read("config.json"), self.read("ipc.key")

        code, took = self.install()
        self.assertEqual(code, 0)
        sys.stderr.write("\nupdate over a running agent took %.1f s\n" % took)
        old.communicate(timeout=30)  # the old agent has ended
        self.assertEqual(self.installed(), self.new_build, "the installed file is the new build")
        self.assertEqual(sorted(os.listdir(self.folder)), INSTALLED)

        # Started again as at log-on, from the new file, with its pairing and data as they were.
        harness.wait_for(lambda: harness.port_open() and os.path.exists(os.path.join(self.data_dir(), "ipc.key"))
                         and self.read("ipc.key") != key, 60, "the agent started again")
        state = self.wait_paired_and_polling()
        fields = ("paired", "agent_name", "org_name", "printer", "drawer_pin")
        self.assertEqual({k: state[k] for k in fields}, {k: before[k] for k in fields})
        self.assertEqual(self.read("config.json"), config, "pairing, printer and pending opening untouched")
        log = self.read("tavelo-varno.log").decode("utf-8")
        self.assertIn("se cierra a petición de -quit-running", log)
        self.assertEqual(log.count("arrancando"), 2)

        # The restarted agent is ended the same way (the installed program asks it).
        r = run(self.exe, ["-quit-running"], env=self.env, timeout=120)
        self.assertEqual(r.returncode, 3)
        self.assertFalse(harness.port_open())

    def test_an_agent_that_does_not_quit_fails_the_update_and_changes_nothing(self):
        self.assertEqual(self.install()[0], 0)
        self.mark_installed_as_old()
        before = self.installed()
        holder = PortHolder()
        self.addCleanup(holder.close)
        code, _ = self.install()
        self.assertEqual(code, 2, "the setup program reports the failure")
        self.assertEqual(self.installed(), before, "the old program is left as it was")
        self.assertEqual(sorted(os.listdir(self.folder)), INSTALLED)

    def test_another_program_on_the_port_neither_stops_the_update_nor_the_uninstaller(self):
        """No agent runs when another program holds its port: its file is free to replace, and
        the setup program says the agent cannot open (silently here) instead of failing."""
        self.assertEqual(self.install()[0], 0)
        self.mark_installed_as_old()
        other = harness.Recorder(harness.PORT, status=404)
        self.addCleanup(other.close)
        code, _ = self.install()
        self.assertEqual(code, 0)
        self.assertEqual(self.installed(), self.new_build)
        r = run(os.path.join(self.folder, "Desinstalar Tavelo Varno.exe"), ["/S"], env=self.env)
        self.assertEqual(r.returncode, 0)
        harness.wait_for(lambda: not os.path.exists(self.folder), 120, "the program folder removed")
        self.assertEqual(self.reg_value(UNINSTALL_KEY, "DisplayName"), "")

    def test_uninstall_while_the_agent_runs_keeps_the_data_folder(self):
        fake = service.FakeService()
        self.addCleanup(fake.close)
        self.assertEqual(self.install()[0], 0)
        self.paired_config(fake)
        agent = self.start_installed()
        config = self.read("config.json")

        r = run(os.path.join(self.folder, "Desinstalar Tavelo Varno.exe"), ["/S"], env=self.env)
        self.assertEqual(r.returncode, 0)
        # The silent uninstaller goes on from a copy of itself after this returns.
        harness.wait_for(lambda: not os.path.exists(self.folder), 120, "the program folder removed")
        agent.communicate(timeout=30)
        self.assertFalse(harness.port_open())
        self.assertEqual(self.reg_value(RUN_KEY, "Tavelo Varno"), "")
        self.assertEqual(self.reg_value(UNINSTALL_KEY, "DisplayName"), "")
        self.assertFalse(os.path.exists(self.link), "the Start-menu entry removed")
        self.assertEqual(self.read("config.json"), config, "the data folder stays")


def mnemonic_free(text):
    """A control's text as it reads on the screen: "&&" shows "&", a single "&" underlines."""
    return text.replace("&&", "\0").replace("&", "").replace("\0", "&")


def our_texts():
    """Every text the setup script gives its pages and messages, as patterns: the script's
    variables ($INSTDIR, $DataDir...) stand for any text."""
    with open(os.path.join(harness.SOURCE_DIR, "packaging", "windows", "installer.nsi"),
              encoding="utf-8") as f:
        script = [line for line in f if not line.lstrip().startswith(";")]
    with open(os.path.join(harness.SOURCE_DIR, "CMakeLists.txt"), encoding="utf-8") as f:
        defines = {"VERSION": re.search(r"project\(\S+ VERSION (\S+)", f.read()).group(1)}
    for line in script:
        m = re.match(r'\s*!define\s+(\w+)\s+"(.*)"\s*$', line)
        if m:
            defines[m.group(1)] = m.group(2)

    def expand(text):
        for _ in range(5):
            text = re.sub(r"\$\{(\w+)\}", lambda m: defines.get(m.group(1), m.group(0)), text)
        return text.replace("$\\r$\\n", "\n").replace("STR:", "")

    patterns = set()
    for line in script:
        for literal in re.findall(r'"([^"]*)"', line):
            text = mnemonic_free(expand(literal))
            text = re.sub(r"^-?un\.", "", text)
            if "${" in text or not re.search(r"[^\W\d_]{2}", re.sub(r"\$\w+", "", text)):
                continue  # a path, a key, a variable alone: nothing a page shows as it stands
            parts = re.split(r"\$\w+", text)
            patterns.add("^" + ".+".join(re.escape(p) for p in parts) + "$")
    return [re.compile(p, re.S) for p in patterns]


SEARCHING = "Buscando la impresora de tickets..."
PRINTER_RETRY = "Pulsa Reintentar para buscarla otra vez, o Cancelar para seguir sin ella."
PORT_TAKEN = ("Tavelo Varno se ha instalado, pero no podrá abrirse: otro programa de este ordenador está usando "
              "el puerto 17321, que Tavelo Varno necesita. Reinicia el ordenador; si vuelve a pasar, hay que cerrar "
              "ese otro programa.")
IDCANCEL, IDRETRY = 2, 4
STATUS_LINE = 1006  # the install page's line above its progress bar

# The page frame's own words, the same in every voice.
FRAME_TEXTS = {"< Atrás", "Siguiente >", "Cancelar", "Reintentar", "Terminar", "Desinstalar", "Aceptar", "OK",
               "Instalación de Tavelo Varno", "Desinstalación de Tavelo Varno"}
SHOTS = os.path.join(harness.BUILD_DIR or "/tmp", "setup-screenshots")


class SetupPages(test_shell.WineDesktop, InstalledProgram):
    """The setup program and uninstaller as a shop sees them: every page in a Wine desktop, with a
    screenshot of each, walked through by pressing its buttons."""

    def setUp(self):
        super().setUp()
        # No printer anywhere: the printer step ends in its "not found" message.
        self.env["CUPS_SERVER"] = os.path.join(self.home, "no-cups.sock")
        os.makedirs(SHOTS, exist_ok=True)
        self.shown = []

    def dialog(self):
        """The texts of every dialog on the screen (the one in front first), as (kind, fields...)
        rows."""
        out = self.probe("dialog")
        if out == "dialog=none":
            return []
        return [tuple(f.replace("\\n", "\n") for f in line.split("\t")) for line in out.splitlines()]

    def page(self, name, shows, also=lambda rows: True):
        """Waits for a dialog to show the text `shows` (and for `also` to hold of its rows), keeps
        the texts on the screen and takes their picture."""
        rows = []

        def showing():
            rows[:] = self.dialog()
            return any(shows in row[-1] for row in rows) and also(rows)
        try:
            harness.wait_for(showing, 120, "the page %s (%r)" % (name, shows))
        except AssertionError:
            self.screenshot(name, SHOTS)
            self.fail("waiting for the page %s (%r), the dialogs show %r" % (name, shows, rows))
        self.screenshot(name, SHOTS)
        self.shown += [(name, row) for row in rows]
        return rows

    def press(self, control):
        self.assertEqual(self.probe("click", str(control)), "click=sent", control)

    def text_of(self, rows, control):
        return [row[3] for row in rows if row[0] == "text" and row[1] == str(control)]

    def rows(self, shown):
        return [row[1] for row in shown if row[0] == "row"]

    def checked(self, rows, control):
        return [row[2] for row in rows if row[0] == "check" and row[1] == str(control)]

    def printer_message(self, name, searches):
        """The install page with the printer's message in front of it, after the given number of
        searches: the whole sentence in the box with a way to look again, the page's rows and status
        line holding it without cutting it short."""
        rows = self.page(name, NOT_FOUND, lambda rows: self.rows(rows).count(SEARCHING) == searches)
        self.assertEqual([row for row in rows if row[0] == "cut"], [], "rows the list cuts short")
        self.assertIn(NOT_FOUND + "\n\n" + PRINTER_RETRY, [row[-1] for row in rows if row[0] == "text"])
        self.assertTrue(self.text_of(rows, IDRETRY) and self.text_of(rows, IDCANCEL), rows)
        self.assertEqual(self.text_of(rows, STATUS_LINE), ["Impresora no instalada todavía"])
        listed = self.rows(rows)
        last = len(listed) - 1 - listed[::-1].index(SEARCHING)
        wrapped = listed[last + 1:]
        self.assertGreater(len(wrapped), 1, "the message on more than one row")
        self.assertEqual(" ".join(wrapped), NOT_FOUND)
        return rows

    def test_every_page_of_setup_and_uninstall_reads_as_ours(self):
        # First an agent that will not close: the failure's message, then the page it leaves.
        holder = PortHolder()
        self.addCleanup(holder.close)
        self.in_desktop(self.setup_program, [])
        welcome = self.page("1-welcome", "Pulsa Instalar para empezar.")
        self.assertEqual(self.text_of(welcome, 1), ["&Instalar"], "the welcome page's button says what it does")
        self.press(1)
        self.page("2-agent-will-not-close", "sigue abierto y no se ha podido cerrar")
        self.press(1)
        failed = self.page("3-not-installed", "No se ha instalado Tavelo Varno")
        self.assertEqual(len(self.rows(failed)), 2, failed)
        self.assertEqual(self.rows(failed)[0], "Cerrando Tavelo Varno si está abierto...")
        self.assertIn("sigue abierto", self.rows(failed)[1])
        self.press(2)
        harness.wait_for(lambda: self.dialog() == [], 60, "the setup program to end")
        holder.close()
        self.assertFalse(os.path.exists(self.exe))

        # Then a fresh install, which finds no printer: the shop can look again from its message.
        self.in_desktop(self.setup_program, [])
        self.page("1-welcome", "Pulsa Instalar para empezar.")
        self.press(1)
        installing = self.printer_message("4-printer-message", 1)
        self.assertEqual(self.rows(installing)[:1] + self.rows(installing)[2:3],
                         ["Cerrando Tavelo Varno si está abierto...", SEARCHING])
        self.assertRegex(self.rows(installing)[1], r"^Tavelo Varno \S+ copiado en C:\\.*\\Tavelo Varno$")
        self.press(IDRETRY)
        self.printer_message("4-printer-message-again", 2)
        self.press(IDCANCEL)  # on without a printer
        finish = self.page("5-finish", "Tavelo Varno está listo")
        self.assertEqual(self.checked(finish, 1203), ["1"], "Abrir Tavelo Varno ahora")
        self.press(1203)  # untick "Abrir Tavelo Varno ahora": the agent's own start is tested elsewhere
        self.press(1)
        harness.wait_for(lambda: self.reg_value(UNINSTALL_KEY, "DisplayName") and self.dialog() == [], 60,
                         "the setup program to end")
        self.assertTrue(os.path.exists(self.exe))

        # The data folder, with its log held open by another program as a browser view can hold it.
        os.makedirs(self.data_dir(), exist_ok=True)
        for name in ("config.json", "tavelo-varno.log"):
            with open(os.path.join(self.data_dir(), name), "w") as f:
                f.write("{}\n")
        release = os.path.join(self.home, "release")  # the end of the test ends the wineserver too
        self.assertEqual(self.probe("keep-open", harness.native_path(os.path.join(self.data_dir(), "tavelo-varno.log")),
                                    harness.native_path(release)), "keep-open=yes")

        self.in_desktop(os.path.join(self.folder, "Desinstalar Tavelo Varno.exe"), [])
        choices = self.page("6-uninstall-choices", "Marca para borrar:")
        self.assertEqual([row[1:] for row in choices if row[0] == "choice"],
                         [("0", "Tus datos (vinculación, impresora, registro)")])
        self.assertEqual(self.probe("toggle"), "toggle=sent")
        ticked = self.page("7-uninstall-data-ticked", "Marca para borrar:")
        self.assertEqual([row[1] for row in ticked if row[0] == "choice"], ["1"])
        self.press(1)
        finish = self.page("8-uninstall-finish", "Pulsa Terminar para cerrar este programa.")
        self.assertTrue(any("No se ha podido borrar del todo la carpeta de datos" in row[-1] for row in finish),
                        "the finish page says the data folder is still there")
        self.press(1)
        harness.wait_for(lambda: not os.path.exists(self.folder), 60, "the program folder removed")
        self.assertEqual(sorted(os.listdir(self.data_dir())), ["tavelo-varno.log"],
                         "everything else in the data folder is gone")
        open(release, "w").close()
        self.assertFalse(harness.port_open(), "no agent was started")

        patterns = our_texts()
        self.assertEqual(self.strangers(), [], "texts on the pages that are not the setup program's own")

    def strangers(self):
        """Texts shown that are neither the setup program's own nor the page frame's: the printer
        message is the program's; a long message is broken into rows, and the status line holds its
        head."""
        patterns = our_texts()

        def piece(row):
            return (row[0] == "row" or row[:2] == ("text", str(STATUS_LINE))) and any(
                row[-1] in whole for whole in (NOT_FOUND, PORT_TAKEN))
        return sorted({(name, row[-1]) for name, row in self.shown if row[0] not in ("choice", "check") and not (
            mnemonic_free(row[-1].strip()) in FRAME_TEXTS or row[-1] == NOT_FOUND or piece(row)
            or any(p.match(mnemonic_free(row[-1].strip())) for p in patterns))})

    def test_with_another_program_on_the_port_the_finish_page_says_so_and_opens_nothing(self):
        other = harness.Recorder(harness.PORT, status=404)
        self.addCleanup(other.close)
        self.in_desktop(self.setup_program, [])
        self.page("p1-welcome", "Pulsa Instalar para empezar.")
        self.press(1)
        self.printer_message("p2-printer-message", 1)
        self.press(IDCANCEL)
        # The box, not only the page's own line of it.
        port_taken = self.page("p3-port-taken", "otro programa de este ordenador está usando el puerto 17321",
                               lambda rows: any(row[0] == "text" and row[1] != str(STATUS_LINE)
                                                and "puerto 17321" in row[-1] for row in rows))
        self.assertEqual([row for row in port_taken if row[0] == "cut"], [], "rows the list cuts short")
        self.assertEqual(self.text_of(port_taken, STATUS_LINE), ["Tavelo Varno se ha instalado, pero no podrá abrirse"])
        self.press(1)
        finish = self.page("p4-finish", "Pulsa Terminar para cerrar este programa.")
        texts = [row[-1] for row in finish if row[0] == "text"]
        self.assertIn("Tavelo Varno está instalado", texts)
        self.assertNotIn("Tavelo Varno está listo", texts)
        self.assertTrue(any(t.startswith("Pero ahora no puede abrirse: otro programa de este ordenador está "
                                         "usando el puerto 17321") for t in texts), texts)
        self.assertEqual(self.checked(finish, 1203), ["0"], "Abrir Tavelo Varno ahora, unticked")
        self.press(1)
        harness.wait_for(lambda: self.reg_value(UNINSTALL_KEY, "DisplayName") and self.dialog() == [], 60,
                         "the setup program to end")
        self.assertEqual(self.strangers(), [], "texts on the pages that are not the setup program's own")


if not harness.WINDOWS:
    del WindowsRegistrySetup, InstalledProgram, SetupProgram, SetupPages

if __name__ == "__main__":
    unittest.main()
