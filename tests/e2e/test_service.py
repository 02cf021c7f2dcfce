"""The real agent against the real stand-in service over real sockets: jobs, results, dedupe,
revocation, drawer openings and bad replies. Print targets are files."""
import base64
import json
import os
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import service  # noqa: E402
from harness import AgentTestCase  # noqa: E402


class ServiceTestCase(AgentTestCase):
    def setUp(self):
        super().setUp()
        self.service = service.FakeService()
        self.output = service.Output(self, os.path.join(self.home, "ticket.bin"))
        self.target = self.output.target

    def tearDown(self):
        super().tearDown()
        self.service.close()

    def start(self, **kw):
        self.agent = service.paired_agent(self, self.service, self.target, **kw)
        return self.agent

    def config(self):
        with open(self.agent.path("config.json"), encoding="utf-8") as f:
            return json.load(f)


class Jobs(ServiceTestCase):
    def test_jobs_print_in_order_and_a_bad_one_does_not_stop_the_next(self):
        every_byte = bytes(range(256))
        self.service.admin("jobs", {"id": "j1", "kind": "ticket", "hex": every_byte.hex()})
        self.service.admin("jobs", {"id": "j2", "kind": "ticket", "payload": "%%no-es-base64"})
        self.service.admin("jobs", {"id": "j3", "kind": "ticket", "text": "tercero\n"})
        self.start()
        results = self.service.wait_results(3)
        self.assertEqual([r["id"] for r in results], ["j1", "j2", "j3"])
        self.assertEqual(results[0]["body"], {"ok": True})
        self.assertEqual(results[1]["body"]["ok"], False)
        self.assertTrue(results[1]["body"]["error"])
        self.assertEqual(results[2]["body"], {"ok": True})
        self.assertEqual(self.output.read(), every_byte + b"tercero\n")
        harness.wait_for(lambda: any(m.startswith("trabajo j2 (ticket) falló: ")
                                     for m in self.agent.log_messages()), 30, "the failure line")
        reqs = [r for r in self.service.admin("requests") if r["path"].startswith("/api/pos-agent/jobs/j1")]
        self.assertEqual(reqs[0]["authorization"], "Bearer tok-e2e")
        self.assertEqual(reqs[0]["user_agent"], "TaveloVarno/0.1.0")
        self.assertEqual(reqs[0]["body"], '{"ok":true}')

    def test_the_same_job_twice_prints_once_and_is_acknowledged_twice(self):
        self.start()
        for n in (1, 2):
            self.service.admin("jobs", {"id": "dup", "kind": "ticket", "text": "una vez\n"})
            results = self.service.wait_results(n)
        self.assertEqual([r["body"] for r in results], [{"ok": True}, {"ok": True}])
        self.assertEqual(self.output.read(), b"una vez\n")

    def test_the_service_pin_replaces_the_local_one(self):
        self.service.admin("drawer-pin", {"pin": 1})
        self.start(pin="0")
        harness.wait_for(lambda: self.config().get("drawer_pin") == 1, 60, "the pin from the poll")


class PairingThroughTheLocalAPI(ServiceTestCase):
    def test_a_code_from_the_service_pairs_the_agent_and_its_jobs_then_print(self):
        data = os.path.join(self.home, "data")
        os.makedirs(data)
        with open(os.path.join(data, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"printer": self.target, "printer_manual": True}, f)
        self.agent = self.start_agent(args=("-no-tray", "-server", self.service.url))
        token = harness.page_token()

        self.assertEqual(harness.local_api("POST", "/api/pair", token, {"code": "123456"}),
                         (400, {"error": "El código no es válido o ha caducado"}))
        self.assertEqual(harness.local_api("GET", "/api/state", token)[1]["conn"], "unpaired")

        code = self.service.admin("pair-code", {"agent_name": "Caja 2", "org_name": "Tienda Sol",
                                                "drawer_pin": 1})["code"]
        self.assertEqual(harness.local_api("POST", "/api/pair", token, {"code": code[:3] + " " + code[3:]}),
                         (200, {"ok": True}))
        pairing = self.service.admin("pairings")[-1]
        self.assertEqual((pairing["code"], pairing["version"]), (code, "0.1.0"))
        state = harness.local_api("GET", "/api/state", token)[1]
        self.assertEqual((state["paired"], state["agent_name"], state["org_name"], state["drawer_pin"]),
                         (True, "Caja 2", "Tienda Sol", 1))
        harness.wait_for(lambda: harness.local_api("GET", "/api/state", token)[1]["conn"] == "ok", 60,
                         "the first poll after pairing")
        cfg = self.config()
        self.assertTrue(cfg.get("token_enc"))
        with open(self.agent.path("config.json"), encoding="utf-8") as f:
            self.assertNotIn(pairing["token"], f.read(), "the token is kept protected")
        self.assertIn('vinculado a "Tienda Sol" como "Caja 2"', self.agent.log_messages())

        self.service.admin("jobs", {"id": "tras-vincular", "kind": "ticket", "text": "vinculado\n"})
        results = self.service.wait_results(1)
        self.assertEqual(results[0]["body"], {"ok": True})
        self.assertEqual(self.output.read(), b"vinculado\n")
        reqs = [r for r in self.service.admin("requests") if r["path"].startswith("/api/pos-agent/jobs/tras")]
        self.assertEqual(reqs[0]["authorization"], "Bearer " + pairing["token"])


class Revocation(ServiceTestCase):
    def test_a_401_to_the_poll_unpairs_and_keeps_printer_and_pin(self):
        self.start(pin="1")
        harness.wait_for(lambda: self.service.admin("requests"), 30, "the first poll")
        self.service.admin("revoke", {})
        harness.wait_for(lambda: "desvinculado: Se ha desvinculado desde el panel de Tavelo"
                         in self.agent.log_messages(), 60, "the unpairing")
        cfg = self.config()
        for gone in ("token_enc", "agent_id", "agent_name", "org_name"):
            self.assertNotIn(gone, cfg)
        self.assertEqual(cfg["printer"], self.target)
        self.assertEqual(cfg["drawer_pin"], 1)


class DrawerOpenings(ServiceTestCase):
    def test_pending_openings_go_up_after_the_first_poll(self):
        self.start()  # the config tool leaves one opening pending
        harness.wait_for(lambda: self.service.admin("drawer-logs"), 60, "the upload")
        events = self.service.admin("drawer-logs")[0]["events"]
        self.assertEqual([e["reason"] for e in events], ["Prueba desde el ordenador"])
        self.assertRegex(events[0]["at"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")
        harness.wait_for(lambda: "pending_drawer_logs" not in self.config(), 30, "the list emptied")


class BadReplies(ServiceTestCase):
    def check(self, faults):
        # A request dropped on a reused keep-alive connection is resent by the client at once,
        # unseen, so the dropped poll must not find the heartbeat's connection idle in the pool:
        # the service drops every report, closing that connection each time.
        self.service.admin("fault", {"endpoint": "status", "drop": True, "times": 1000})
        for fault, _ in faults:
            self.service.admin("fault", dict(fault, endpoint="jobs"))
        self.service.admin("jobs", {"id": "despues", "kind": "ticket", "text": "sigue\n"})
        self.start()
        # Back-off waits of 2, 4 and 8 s come between the faults.
        results = self.service.wait_results(1, timeout=120)
        self.assertEqual(results[0]["id"], "despues")
        failures = [m for m in self.agent.log_messages() if m.startswith("recoger trabajos: ")]
        self.assertEqual(len(failures), len(faults), failures)
        for (_, line), got in zip(faults, failures):
            if line:
                self.assertEqual(got, line)
            else:
                self.assertGreater(len(got), len("recoger trabajos: "))
        self.assertEqual(self.output.read(), b"sigue\n")

    def test_error_replies(self):
        self.check([
            ({"status": 500, "body": {"error": "mantenimiento"}}, "recoger trabajos: mantenimiento"),
            ({"status": 502, "body": "<html>"}, "recoger trabajos: Tavelo respondió 502"),
            ({"status": 500, "body": {"error": {"code": 1}}}, "recoger trabajos: Tavelo respondió 500"),
        ])

    def test_unreadable_replies(self):
        self.check([({"status": 200, "body": "no es json"}, None), ({"oversize": True}, None),
                    ({"drop": True}, None)])


class Heartbeat(ServiceTestCase):
    def test_the_first_report_goes_out_at_start(self):
        self.start()
        # Well inside the 30-second period: the first beat does not wait for a tick.
        harness.wait_for(lambda: self.service.admin("statuses"), 20, "the first status report")
        req = [r for r in self.service.admin("requests") if r["path"] == "/api/pos-agent/status"][0]
        self.assertEqual(req["authorization"], "Bearer tok-e2e")
        report = json.loads(req["body"])
        self.assertEqual(list(report), ["host_name", "printer_detail", "printer_name", "printer_ok",
                                        "version"])
        self.assertEqual(report["version"], "0.1.0")
        self.assertEqual(report["printer_name"], self.target)
        self.assertTrue(report["host_name"])
        if harness.WINDOWS:  # a COM name the serial map does not list
            self.assertEqual((report["printer_ok"], report["printer_detail"]),
                             (False, "El puerto %s no existe: ¿está enchufada la impresora?" % self.target))
        else:  # a path that exists
            self.assertEqual((report["printer_ok"], report["printer_detail"]),
                             (True, "Puerto %s disponible" % self.target))

    def test_a_401_to_the_report_unpairs(self):
        self.service.admin("fault", {"endpoint": "status", "status": 401,
                                     "body": {"error": "agente no autorizado"}})
        self.start()
        harness.wait_for(lambda: "desvinculado: Se ha desvinculado desde el panel de Tavelo"
                         in self.agent.log_messages(), 20, "the unpairing")
        cfg = self.config()
        self.assertNotIn("token_enc", cfg)
        self.assertEqual(cfg["printer"], self.target)
        self.assertEqual(self.service.admin("statuses"), [], "the faulted report was not stored")


if __name__ == "__main__":
    unittest.main(verbosity=2)
