"""Installer mode with the real printer setup: the result file holds exactly the outcome sentence."""
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import AgentTestCase, run  # noqa: E402

NOT_FOUND = ("Impresora no instalada todavía: no encuentro ninguna impresora USB. Comprueba que "
             "está enchufada al ordenador y encendida, espera 10 segundos y vuelve a probar. "
             "Podrás hacerlo desde Tavelo Varno.")


class InstallerSetup(AgentTestCase):
    def setUp(self):
        super().setUp()
        # No queues from the machine's own scheduler: a socket nobody listens on.
        self.env["CUPS_SERVER"] = os.path.join(self.home, "no-cups.sock")
        self.result = os.path.join(self.home, "resultado.txt")

    def setup_printer(self):
        r = run(harness.AGENT, ["-setup-printer", harness.native_path(self.result)], env=self.env,
                timeout=120)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(self.result, "rb") as f:
            return f.read().decode("utf-8")

    def test_nothing_found(self):
        self.assertEqual(self.setup_printer(), NOT_FOUND)
        self.assertEqual(harness.agent_files_under(self.home), [])

if __name__ == "__main__":
    unittest.main()
