"""The printer chosen at start: a configured printer not chosen by hand must look like a ticket
printer, and with none the agent takes discovery's suggestion. Queues come from a private CUPS
server (the Windows build sees them through Wine's spooler); the heartbeat's first measurement of
the kept or chosen printer shows in the state."""
import json
import os
import re
import subprocess
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import AgentTestCase  # noqa: E402
from test_localapi import raw  # noqa: E402
from test_printing import Cupsd  # noqa: E402

TICKET = "POS58"  # looks like a ticket printer by its name
OFFICE = "Oficina"  # does not
SERIAL = "COM7" if harness.WINDOWS else "/dev/ttyUSB7"  # no such port here
DISCARDED = "se descarta la impresora \"%s\": no parece de tickets y no se eligió a mano"


class StartupPrinter(AgentTestCase):
    @classmethod
    def setUpClass(cls):
        cls.cups = Cupsd()
        for name in (TICKET, OFFICE):
            cls.cups.add_raw_queue(name, 9)  # nothing is printed here

    @classmethod
    def tearDownClass(cls):
        cls.cups.close()

    def tearDown(self):
        super().tearDown()
        if harness.WINDOWS:  # Wine's spooler reads the queues once per wineserver session
            subprocess.run([harness.WINE, "wineserver", "-k"], capture_output=True)

    def start_with(self, config):
        """Starts an unpaired agent on this config; gives the config file and the state once the
        heartbeat has measured the printer the start-up settled on."""
        self.env["CUPS_SERVER"] = self.cups.socket
        data = os.path.join(self.home, "data")
        os.makedirs(data)
        path = os.path.join(data, "config.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump(config, f)
        self.agent = self.start_agent()
        token = re.search(rb'"([0-9a-f]{48})"', raw("GET", "/").body).group(1).decode()
        state = {}

        def measured():
            state.update(raw("GET", "/api/state", [("X-Varno-Token", token)]).json())
            return state["printer"]["detail"] != ""
        harness.wait_for(measured, 30, "the first measurement")
        with open(path, encoding="utf-8") as f:
            return json.load(f), state["printer"]

    def check_replaced(self, configured):
        cfg, printer = self.start_with({"printer": configured})
        self.assertIn(DISCARDED % configured, self.agent.log_messages())
        self.assertEqual(cfg["printer"], TICKET)
        self.assertFalse(cfg.get("printer_manual", False))
        self.assertEqual(printer, {"name": TICKET, "kind": "queue", "ok": True, "detail": "Lista"})

    def check_kept(self, config, want):
        cfg, printer = self.start_with(config)
        self.assertEqual(cfg["printer"], config["printer"])
        self.assertEqual(printer, want)
        self.assertFalse(any(m.startswith("se descarta") for m in self.agent.log_messages()))

    def test_a_queue_that_does_not_look_like_a_ticket_printer_is_replaced(self):
        self.check_replaced(OFFICE)

    def test_a_queue_that_is_gone_is_replaced(self):
        self.check_replaced("Cola que ya no existe")

    def test_a_queue_chosen_by_hand_stays(self):
        self.check_kept({"printer": OFFICE, "printer_manual": True},
                        {"name": OFFICE, "kind": "queue", "ok": True, "detail": "Lista"})

    def test_a_serial_port_stays_even_when_it_is_missing(self):
        self.check_kept({"printer": SERIAL}, {"name": SERIAL, "kind": "com", "ok": False,
                                              "detail": "El puerto %s no existe: ¿está enchufada la impresora?"
                                              % SERIAL})

    def test_no_printer_takes_the_suggestion(self):
        cfg, printer = self.start_with({})
        self.assertEqual(cfg["printer"], TICKET)
        self.assertFalse(cfg.get("printer_manual", False))
        self.assertEqual(printer, {"name": TICKET, "kind": "queue", "ok": True, "detail": "Lista"})

if __name__ == "__main__":
    unittest.main(verbosity=2)
