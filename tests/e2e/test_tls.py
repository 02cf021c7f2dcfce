"""The agent against the stand-in service over HTTPS, as a shop meets it: certificates issued by a
private CA made here, refused certificates, proxies with and without a password, NO_PROXY, and
addresses without a scheme.

Runs as root in private mount and network namespaces: the test CA is bind-mounted over the
system's bundle (libcurl and Wine's certificate store both read it) and a hosts file gives the
service a name that is not a loopback name (so that proxies apply to it). Nothing outside the
namespaces changes."""
import base64
import contextlib
import os
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import service  # noqa: E402
from harness import AgentTestCase  # noqa: E402

HOST = "tavelo.test"
CERT_TEXT = "el certificado de Tavelo no es válido: "
SECURE_CHANNEL = ("no se pudo establecer una conexión segura con Tavelo: revisa el certificado del "
                  "servidor y la fecha del ordenador")
# Wine's WinHTTP reports every refused certificate as one secure-channel failure, without the
# check's flags, and a proxy's 407 to CONNECT the same way; it also copies the request's headers
# into the CONNECT and sends no proxy credentials (see the cases below). Real Windows names the
# certificate problem through the check's flags.
WINE = harness.WINDOWS


def enter_namespaces():
    """Re-runs this file in private namespaces, with the test CA and hosts file mounted."""
    if os.environ.get("TV_TLS_INSIDE") == "1":
        return
    if os.geteuid() != 0:
        sys.exit("these tests need root (private mount and network namespaces)")
    env = dict(os.environ, TV_TLS_INSIDE="1")
    sys.exit(subprocess.call(["unshare", "--mount", "--net", sys.executable, __file__] + sys.argv[1:],
                             env=env))


def wine_server(flag):
    if harness.WINDOWS:
        subprocess.call(["/usr/lib/wine/wineserver", flag], env=dict(os.environ, WINEPREFIX=harness.WINEPREFIX),
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def openssl(*args):
    subprocess.run(["openssl"] + list(args), check=True, capture_output=True)


class Certificates:
    """A trusted CA and, signed by it or not, the server certificates the cases need."""

    def __init__(self, folder):
        self.dir = folder
        p = self.path
        for ca in ("ca", "other-ca"):
            openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", p(ca + ".key"),
                    "-out", p(ca + ".pem"), "-days", "2", "-subj", "/CN=Prueba " + ca)
        openssl("req", "-newkey", "rsa:2048", "-nodes", "-keyout", p("server.key"), "-out", p("server.csr"),
                "-subj", "/CN=" + HOST)
        self.sign("good", "ca", HOST, "2")
        self.sign("other-name", "ca", "otro.test", "2")
        self.sign("expired", "ca", HOST, "-1")  # its end lies before its start: already expired
        self.sign("unknown-ca", "other-ca", HOST, "2")
        with open(p("san"), "w") as f:
            f.write("subjectAltName=DNS:%s\n" % HOST)
        openssl("req", "-x509", "-key", p("server.key"), "-out", p("self-signed.pem"), "-days", "2",
                "-subj", "/CN=" + HOST, "-addext", "subjectAltName=DNS:" + HOST)

    def path(self, name):
        return os.path.join(self.dir, name)

    def sign(self, name, ca, dns, days):
        ext = self.path(name + ".ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:%s\nbasicConstraints=CA:FALSE\n" % dns)
        openssl("x509", "-req", "-in", self.path("server.csr"), "-CA", self.path(ca + ".pem"),
                "-CAkey", self.path(ca + ".key"), "-CAcreateserial", "-days", days, "-extfile", ext,
                "-out", self.path(name + ".pem"))

    def pair(self, name):
        return (self.path(name + ".pem"), self.path("server.key"))


CERTS = None


def setUpModule():
    global CERTS
    folder = tempfile.mkdtemp(prefix="tv-tls-")
    CERTS = Certificates(folder)
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["ip", "link", "set", "lo", "up"], check=True)
    subprocess.run(["mount", "--bind", CERTS.path("ca.pem"), "/etc/ssl/certs/ca-certificates.crt"], check=True)
    hosts = CERTS.path("hosts")
    with open(hosts, "w") as f:
        f.write("127.0.0.1 localhost %s otro.test\n::1 localhost\n" % HOST)
    subprocess.run(["mount", "--bind", hosts, "/etc/hosts"], check=True)
    # Wine opens sockets in its server: one that lingers from outside these namespaces would
    # connect to the wrong loopback. Wait it out, and take ours down at the end.
    wine_server("-w")


def tearDownModule():
    wine_server("-k")
    wine_server("-w")
    shutil.rmtree(CERTS.dir, ignore_errors=True)


class Proxy(harness.LoopbackListener):
    """An HTTP CONNECT proxy; with `credentials` ("user:password") it answers 407 until a request
    carries them as Basic Proxy-Authorization. Records every request head it reads."""

    def __init__(self, credentials=None):
        self.credentials = credentials
        self.heads = []
        self.tunnels = 0
        super().__init__()

    def handle(self, conn):
        with conn:
            buf = b""
            while True:
                while b"\r\n\r\n" not in buf:
                    data = conn.recv(65536)
                    if not data:
                        return
                    buf += data
                head, buf = buf.split(b"\r\n\r\n", 1)
                lines = head.decode("latin-1").split("\r\n")
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                self.heads.append((lines[0], headers))
                method, target = lines[0].split(" ")[:2]
                want = "Basic " + base64.b64encode(self.credentials.encode()).decode() if self.credentials else None
                if method != "CONNECT":
                    conn.sendall(b"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n")
                    continue
                if want and headers.get("proxy-authorization") != want:
                    conn.sendall(b"HTTP/1.1 407 Proxy Authentication Required\r\n"
                                 b"Proxy-Authenticate: Basic realm=\"tienda\"\r\nContent-Length: 0\r\n"
                                 b"Connection: close\r\n\r\n")
                    return
                host, port = target.rsplit(":", 1)
                upstream = socket.create_connection((host, int(port)), timeout=10)
                upstream.settimeout(None)
                self.tunnels += 1
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                if buf:
                    upstream.sendall(buf)
                self.pipe(conn, upstream)
                return

    @staticmethod
    def pipe(a, b):
        with b:
            while True:
                ready, _, _ = select.select([a, b], [], [])
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    (b if s is a else a).sendall(data)


class TlsTestCase(AgentTestCase):
    def setUp(self):
        super().setUp()
        self.services = []
        self.output = service.Output(self, os.path.join(self.home, "ticket.bin"))

    def tearDown(self):
        super().tearDown()
        for s in self.services:
            s.close()

    def start_service(self, cert="good", hold=None):
        s = service.FakeService(tls=CERTS.pair(cert), host=HOST, hold=hold)
        self.services.append(s)
        return s

    def start_paired(self, svc, env=None, server=None):
        self.agent = service.paired_agent(self, svc, self.output.target, env=env, server=server)
        self.token = harness.page_token()
        return self.agent

    @contextlib.contextmanager
    def case_agent(self, svc, env=None, server=None):
        """A paired agent for one case of a table, stopped (its data folder gone) after it."""
        agent = self.start_paired(svc, env=env, server=server)
        try:
            yield svc
        finally:
            agent.stop()
            self.agents.remove(agent)
            shutil.rmtree(agent.data_dir)

    def state(self):
        return harness.local_api("GET", "/api/state", self.token)[1]

    def poll_failures(self):
        """What the job loop logged for its failed polls so far."""
        return [m[len("recoger trabajos: "):] for m in self.agent.log_messages()
                if m.startswith("recoger trabajos: ")]

    def first_poll_failure(self):
        harness.wait_for(self.poll_failures, 60, "a failed poll")
        return self.poll_failures()[0]

    def agent_connections(self, svc):
        return sorted({r["conn"] for r in svc.admin("requests")})


class Https(TlsTestCase):
    def test_pairing_jobs_results_reports_and_drawer_over_a_few_connections(self):
        svc = self.start_service(hold=1)
        self.start_paired(svc)  # one drawer opening is pending from the start
        harness.wait_for(lambda: svc.admin("statuses") and svc.admin("drawer-logs"), 60,
                         "the first report and the drawer upload")
        for n in range(5):
            svc.admin("jobs", {"id": "tls-%d" % n, "kind": "ticket", "text": "linea %d\n" % n})
        self.assertEqual([r["body"] for r in svc.wait_results(5)], [{"ok": True}] * 5)
        self.assertEqual(self.output.read(), b"".join(b"linea %d\n" % n for n in range(5)))

        code = svc.admin("pair-code", {"agent_name": "Caja TLS", "org_name": "Tienda TLS"})["code"]
        self.assertEqual(harness.local_api("POST", "/api/pair", self.token, {"code": code}), (200, {"ok": True}))
        harness.wait_for(lambda: self.state()["conn"] == "ok", 30, "the poll with the new token")
        busy = self.agent_connections(svc)

        # Idle: each poll is held a second, so a handful go by; none opens a connection.
        polls = len([r for r in svc.admin("requests") if r["path"].startswith("/api/pos-agent/jobs?")])
        harness.wait_for(lambda: len([r for r in svc.admin("requests")
                                      if r["path"].startswith("/api/pos-agent/jobs?")]) >= polls + 5,
                         60, "five more polls")
        idle = self.agent_connections(svc)
        sys.stderr.write("TLS handshakes of the agent: %d for pairing, jobs, results, reports and the "
                         "drawer upload; %d after five idle polls\n" % (len(busy), len(idle)))
        self.assertLessEqual(len(busy), 4, "connections are reused")
        self.assertEqual(idle, busy, "an idle agent keeps its long-poll connection")
        self.assertEqual(svc.admin("tls")["refused"], 0)


class Refusals(TlsTestCase):
    def test_refused_certificates_are_named_and_no_request_is_sent(self):
        cases = [("self-signed", CERT_TEXT + "está firmado por sí mismo"),
                 ("other-name", CERT_TEXT + "es de otro nombre"),
                 ("expired", CERT_TEXT + "ha caducado"),
                 ("unknown-ca", CERT_TEXT + "lo firma una autoridad que este ordenador no conoce")]
        for cert, text in cases:
            if WINE:
                text = SECURE_CHANNEL
            with self.subTest(cert=cert), self.case_agent(self.start_service(cert)) as svc:
                self.assertEqual(self.first_poll_failure(), text)
                self.assertEqual(harness.local_api("POST", "/api/pair", self.token, {"code": "123456"}),
                                 (400, {"error": text}))
                self.assertEqual(svc.admin("requests"), [], "nothing, the token least of all, was sent")

    def test_addresses_that_cannot_work_are_named_in_both_builds(self):
        plain = service.FakeService()
        self.services.append(plain)
        no_scheme = "127.0.0.1:%d" % plain.port
        cases = [(no_scheme, 'dirección de Tavelo no válida: "%s" (debe empezar por https:// o http://)'
                  % no_scheme),
                 # No name server answers inside these namespaces.
                 ("https://nadie.test:%d" % plain.port,
                  "no se encuentra el servidor de Tavelo: revisa la conexión a internet")]
        for address, text in cases:
            with self.subTest(address=address), self.case_agent(plain, server=address):
                self.assertEqual(self.first_poll_failure(), text)
                self.assertEqual(harness.local_api("POST", "/api/pair", self.token, {"code": "123456"}),
                                 (400, {"error": text}))
                self.assertEqual(plain.admin("requests"), [])


class Proxies(TlsTestCase):
    def proxied(self, proxy_url, no_proxy=None):
        env = dict(self.env, HTTPS_PROXY=proxy_url)
        if no_proxy:
            env["NO_PROXY"] = no_proxy
        return env

    def test_through_a_connect_proxy_with_and_without_a_password(self):
        password = "s3cr3t:@x"  # written percent-encoded in the proxy address
        cases = [(None, "http://127.0.0.1:%d"),
                 ("caja:" + password, "http://caja:s3cr3t%%3A%%40x@127.0.0.1:%d")]
        for credentials, url in cases:
            proxy = Proxy(credentials)
            self.addCleanup(proxy.close)
            with self.subTest(credentials=bool(credentials)), \
                    self.case_agent(self.start_service(hold=1), env=self.proxied(url % proxy.port)) as svc:
                # The proxy is reached at its own address, whatever credentials the setting has.
                harness.wait_for(lambda: proxy.heads, 60, "the proxy's first request")
                self.assertEqual(proxy.heads[0][0], "CONNECT %s:%d HTTP/1.1" % (HOST, svc.port))
                if not (WINE and credentials):  # Wine sends no proxy credentials
                    svc.admin("jobs", {"id": "via-proxy", "kind": "ticket", "text": "proxy\n"})
                    self.assertEqual(svc.wait_results(1)[0]["body"], {"ok": True})
                    self.assertGreaterEqual(proxy.tunnels, 1)
                if not WINE:  # Wine copies the request's headers into the CONNECT
                    for _, headers in proxy.heads:
                        self.assertNotIn("authorization", headers, "the token goes only inside the tunnel")
                self.assertNotIn("s3cr3t", self.agent.log())

    def test_a_wrong_proxy_password_is_named(self):
        svc = self.start_service()
        proxy = Proxy("caja:buena")
        self.addCleanup(proxy.close)
        self.start_paired(svc, env=self.proxied("http://caja:mala@127.0.0.1:%d" % proxy.port))
        self.assertEqual(self.first_poll_failure(),
                         SECURE_CHANNEL if WINE else "el proxy no acepta el usuario y la contraseña")
        self.assertEqual(svc.admin("requests"), [])

    def test_no_proxy_goes_direct(self):
        svc = self.start_service(hold=1)
        proxy = Proxy()
        self.addCleanup(proxy.close)
        self.start_paired(svc, env=self.proxied("http://127.0.0.1:%d" % proxy.port, no_proxy="otro.test, " + HOST))
        harness.wait_for(lambda: len(svc.admin("requests")) >= 2, 60, "two polls")
        self.assertEqual(proxy.heads, [])


if __name__ == "__main__":
    enter_namespaces()
    unittest.main(verbosity=2)
