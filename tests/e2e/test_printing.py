"""Byte-exact RAW output through a private CUPS server: a raw queue whose device is a loopback
socket with a capture listener. The agent (either build: the Windows one goes through Wine's
spooler) prints a job from the stand-in service to that queue."""
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import service  # noqa: E402
from harness import AgentTestCase  # noqa: E402

QUEUE = "Tavelo Pruebas Raw"


class Capture(harness.LoopbackListener):
    """Stores every connection's bytes, in order."""

    def __init__(self):
        self.documents = []
        self.lock = threading.Lock()
        super().__init__(one_at_a_time=True)

    def handle(self, conn):
        data = b""
        while True:
            chunk = conn.recv(65536)
            if not chunk:
                break
            data += chunk
        conn.close()
        with self.lock:
            self.documents.append(data)


class Cupsd:
    """A cupsd of our own: every file under one folder, reachable only through its socket."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tv-cups-")
        os.chmod(self.dir, 0o755)
        for sub in ("state", "cache", "spool", "tmp", "log"):
            os.makedirs(os.path.join(self.dir, sub))
        os.chmod(os.path.join(self.dir, "spool"), 0o1777)
        os.chmod(os.path.join(self.dir, "tmp"), 0o1777)
        self.socket = os.path.join(self.dir, "cups.sock")
        allow = "  Order allow,deny\n  Allow all\n"
        with open(os.path.join(self.dir, "cupsd.conf"), "w") as f:
            f.write("Listen %s\nBrowsing Off\nLogLevel warn\nWebInterface No\nDefaultAuthType None\n"
                    "<Location />\n%s</Location>\n<Location /admin>\n%s</Location>\n"
                    "<Policy default>\n  <Limit All>\n  %s  </Limit>\n</Policy>\n"
                    % (self.socket, allow, allow, allow))
        d = self.dir
        with open(os.path.join(d, "cups-files.conf"), "w") as f:
            f.write("ServerRoot {d}\nStateDir {d}/state\nCacheDir {d}/cache\nRequestRoot {d}/spool\n"
                    "TempDir {d}/tmp\nErrorLog {d}/log/error_log\nAccessLog {d}/log/access_log\n"
                    "PageLog {d}/log/page_log\nPrintcap {d}/printcap\nServerBin /usr/lib/cups\n"
                    "DataDir /usr/share/cups\n".format(d=d))
        self.proc = subprocess.Popen(["cupsd", "-f", "-c", os.path.join(d, "cupsd.conf"),
                                      "-s", os.path.join(d, "cups-files.conf")],
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        harness.wait_for(lambda: os.path.exists(self.socket) or self.proc.poll() is not None, 30, "cupsd")
        self.env = dict(os.environ, CUPS_SERVER=self.socket)

    def add_raw_queue(self, name, port):
        subprocess.run(["lpadmin", "-p", name, "-E", "-v", "socket://127.0.0.1:%d" % port],
                       env=self.env, check=True, capture_output=True)

    def close(self):
        self.proc.kill()
        self.proc.communicate(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)


class RawQueue(AgentTestCase):
    def setUp(self):
        super().setUp()
        self.cups = Cupsd()
        self.capture = Capture()
        self.cups.add_raw_queue(QUEUE.replace(" ", "_"), self.capture.port)
        self.env["CUPS_SERVER"] = self.cups.socket
        self.service = service.FakeService()

    def tearDown(self):
        super().tearDown()
        self.service.close()
        self.capture.close()
        self.cups.close()
        if harness.WINDOWS:
            subprocess.run([os.path.join(os.path.dirname(harness.WINE), "wine-run"), "wineserver", "-k"],
                           capture_output=True)

    def test_every_byte_value_arrives_unchanged(self):
        every_byte = bytes(range(256)) * 4 + b"\x1b@\x1dV\x00"
        self.service.admin("jobs", {"id": "raw", "kind": "ticket", "hex": every_byte.hex()})
        self.service.admin("jobs", {"id": "vacio", "kind": "ticket", "payload": ""})
        agent = service.paired_agent(self, self.service, QUEUE.replace(" ", "_"))
        results = self.service.wait_results(2, timeout=120)
        self.assertEqual([r["body"] for r in results], [{"ok": True}, {"ok": True}], agent.log())
        harness.wait_for(lambda: self.capture.documents, 120, "the document at the device")
        self.assertEqual(self.capture.documents[0], every_byte)

    def test_a_missing_queue_is_reported(self):
        self.service.admin("jobs", {"id": "sin-cola", "kind": "ticket", "text": "x"})
        service.paired_agent(self, self.service, "Cola que no existe")
        result = self.service.wait_results(1, timeout=120)[0]["body"]
        self.assertEqual(result["ok"], False)
        self.assertTrue(result["error"].startswith("no se pudo abrir la impresora «Cola que no existe»: "),
                        result["error"])


if __name__ == "__main__":
    unittest.main(verbosity=2)
