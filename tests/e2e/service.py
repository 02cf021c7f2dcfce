"""The stand-in service (tools/fake-service) as a real process for the process-level tests, and
file print targets the agent of either build can write to."""
import json
import os
import ssl
import subprocess
import sys
import tempfile
import time
import urllib.request

import harness
import wine_com

FAKE = os.path.join(harness.SOURCE_DIR or os.path.join(os.path.dirname(__file__), "..", ".."),
                    "tools", "fake-service", "fake_service.py")


class FakeService:
    """tls: (cert, key) to serve HTTPS, reached as https://`host`:port; hold: the longest hold of
    a poll in seconds; redeliver: seconds after which a job with no result is handed out again."""

    def __init__(self, tls=None, host="127.0.0.1", hold=None, redeliver=None):
        self.dir = tempfile.mkdtemp(prefix="tv-fake-")
        port_file = os.path.join(self.dir, "port")
        args = [sys.executable, FAKE, "serve", "--port", "0", "--port-file", port_file]
        if tls:
            args += ["--tls", tls[0], tls[1]]
        if hold is not None:
            args += ["--hold", str(hold)]
        if redeliver is not None:
            args += ["--redeliver", str(redeliver)]
        self.proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        harness.wait_for(lambda: os.path.exists(port_file) or self.proc.poll() is not None, 30,
                         "the fake service")
        with open(port_file) as f:
            self.port = int(f.read())
        self.url = "%s://%s:%d" % ("https" if tls else "http", host, self.port)
        # The admin side shares the port; its certificate may be one the agent must refuse, and
        # the test is its own client here.
        self.context = ssl._create_unverified_context() if tls else None

    def admin(self, what, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + "/admin/" + what, data=data,
                                     method="GET" if data is None else "POST")
        with urllib.request.urlopen(req, timeout=60, context=self.context) as r:
            return json.loads(r.read().decode())

    def results(self):
        return self.admin("results")

    def wait_results(self, n, timeout=60):
        harness.wait_for(lambda: len(self.results()) >= n, timeout, "%d job results" % n)
        return self.results()

    def close(self):
        self.proc.kill()
        self.proc.communicate(timeout=30)


class Output:
    """A print target the agent of either build writes to, read back with read(): the file itself
    on Linux; for the Windows build COM<n> backed by a pty whose bytes land in the file."""

    def __init__(self, test, path, n=9):
        self.path = path
        self.port = None
        self.got = b""
        if harness.WINDOWS:
            self.port = wine_com.ComPort(n, path, harness.WINEPREFIX)
            test.addCleanup(self.port.close)
            self.target = self.port.name
        else:
            open(path, "wb").close()
            self.target = path

    def read(self):
        """Everything printed so far (on Windows, once the bytes in flight have arrived)."""
        if self.port:
            self.got += self.port.read()
            return self.got
        return read(self.path)


def paired_agent(test, service, printer, pin="0", token="tok-e2e", env=None, server=None):
    """Starts an agent already paired with `token` (registered at the service), talking to
    `server` (the service's own address unless given)."""
    service.admin("agents", {"token": token, "agent_name": "Caja e2e", "org_name": "Tienda e2e"})
    data_dir = os.path.join(test.home, "data")
    os.makedirs(data_dir, exist_ok=True)
    r = harness.run(harness.CONFIG_TOOL, [harness.native_path(os.path.join(data_dir, "config.json")),
                                          token, printer, pin], env=test.env)
    test.assertEqual(r.returncode, 0, r.stderr)
    # Chosen by hand: a file target does not look like a ticket printer and would be dropped.
    import json
    path = os.path.join(data_dir, "config.json")
    with open(path, encoding="utf-8") as f:
        cfg = json.load(f)
    cfg["printer_manual"] = True
    with open(path, "w", encoding="utf-8") as f:
        json.dump(cfg, f, indent=2, ensure_ascii=False)
    return test.start_agent(args=("-no-tray", "-server", server or service.url), env=env)


def read(path):
    with open(path, "rb") as f:
        return f.read()
