"""Installer mode with the real printer setup: the result file holds exactly the outcome sentence."""
import os
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import AgentTestCase, run  # noqa: E402

NOT_FOUND = ("Impresora no instalada todavía: no encuentro ninguna impresora USB. Comprueba que "
             "está enchufada al ordenador y encendida, espera 10 segundos y vuelve a probar. "
             "Podrás hacerlo desde Tavelo Varno.")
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
            "permisos?). Podrás hacerlo desde Tavelo Varno.")


if not harness.WINDOWS:
    del WindowsRegistrySetup

if __name__ == "__main__":
    unittest.main()
