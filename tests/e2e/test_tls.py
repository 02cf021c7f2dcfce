"""The agent against the stand-in service over HTTPS, as a shop meets it: certificates issued by a
private CA made here, refused certificates, proxies with and without a password, NO_PROXY, and
addresses without a scheme.

Runs as root in private mount and network namespaces: the test CA is bind-mounted over the
system's bundle (libcurl and Wine's certificate store both read it) and a hosts file gives the
service a name that is not a loopback name (so that proxies apply to it). Nothing outside the
namespaces changes."""
import base64
import contextlib
import json
import os
import re
import select
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import service  # noqa: E402
from harness import AgentTestCase  # noqa: E402

HOST = "tavelo.test"
CERT_TEXT = "el certificado de Tavelo no es válido: "
SECURE_CHANNEL = ("no se pudo establecer una conexión segura con Tavelo: revisa el certificado del "
                  "servidor y la fecha del ordenador")
PROXY_SECURE_CHANNEL = ("no se pudo establecer una conexión segura con Tavelo a través del proxy: puede "
                        "que el proxy no deje pasar a Tavelo")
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

    def start_service(self, cert="good", hold=None, redeliver=None):
        s = service.FakeService(tls=CERTS.pair(cert), host=HOST, hold=hold, redeliver=redeliver)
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

    def sample_connection_word(self):
        """Samples the page's connection word every 0.3 s until the returned stop is called."""
        words, sampling = [], threading.Event()

        def sample():
            while not sampling.is_set():
                with contextlib.suppress(OSError):
                    words.append(self.state()["conn"])
                sampling.wait(0.3)
        sampler = threading.Thread(target=sample)
        sampler.start()

        def stop():
            sampling.set()
            sampler.join()
        self.addCleanup(stop)
        return words, stop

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
                 ("unknown-ca", CERT_TEXT + "lo firma una autoridad que este ordenador no conoce (puede ser un "
                                "proxy o un antivirus que revisa las conexiones seguras)")]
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

    def test_a_wrong_proxy_password_is_named_in_the_log_and_on_the_page(self):
        svc = self.start_service()
        proxy = Proxy("caja:buena")
        self.addCleanup(proxy.close)
        self.start_paired(svc, env=self.proxied("http://caja:mala@127.0.0.1:%d" % proxy.port))
        text = PROXY_SECURE_CHANNEL if WINE else "el proxy no acepta el usuario y la contraseña"
        self.assertEqual(self.first_poll_failure(), text)
        self.assertEqual(svc.admin("requests"), [])
        harness.wait_for(lambda: self.state()["conn"] == "offline", 60, "offline")
        s = self.state()
        self.assertEqual((s["conn_error"], s["why_offline"]), ("Sin conexión con Tavelo", text))
        advice = "El proxy de la red %s: avisa a quien lleve la red del negocio." % (
            "no deja pasar a Tavelo" if WINE else "pide usuario y contraseña")
        self.assertEqual(s["offline_advice"], advice)

    def test_a_proxy_that_is_down_or_unknown_is_named_not_tavelo(self):
        closed = socket.socket()
        closed.bind(("127.0.0.1", 0))
        port = closed.getsockname()[1]
        closed.close()
        svc = self.start_service()
        cases = [("http://127.0.0.1:%d" % port, "no se puede conectar con el proxy"),
                 # No name server answers inside these namespaces.
                 ("http://proxy.nadie.test:3128", "no se encuentra el proxy: revisa su nombre en la "
                                                  "configuración de red")]
        for url, text in cases:
            with self.subTest(proxy=url), self.case_agent(svc, env=self.proxied(url)):
                self.assertEqual(self.first_poll_failure(), text)
        self.assertEqual(svc.admin("requests"), [])

    def test_no_proxy_goes_direct(self):
        svc = self.start_service(hold=1)
        proxy = Proxy()
        self.addCleanup(proxy.close)
        self.start_paired(svc, env=self.proxied("http://127.0.0.1:%d" % proxy.port, no_proxy="otro.test, " + HOST))
        harness.wait_for(lambda: len(svc.admin("requests")) >= 2, 60, "two polls")
        self.assertEqual(proxy.heads, [])


INTERNET_SETTINGS = r"Software\Microsoft\Windows\CurrentVersion\Internet Settings"


def wine_reg(*args):
    env = dict(os.environ, WINEPREFIX=harness.WINEPREFIX, WINEDEBUG="-all")
    return subprocess.run([harness.WINE, "reg", *args], env=env, capture_output=True, timeout=60)


def reg_value(root, key, name, kind=None, data=None):
    """Sets one registry value in the Wine prefix, or removes it when kind is None."""
    path = root + "\\" + key
    if kind is None:
        wine_reg("delete", path, "/v", name, "/f")
        return
    r = wine_reg("add", path, "/v", name, "/t", kind, "/d", data, "/f")
    assert r.returncode == 0, r.stderr


def length_prefixed(*texts):
    return b"".join(len(t).to_bytes(4, "little") + t.encode() for t in texts)


def windows_proxy_setting(proxy="", script=""):
    """The user's proxy setting as Windows keeps it (the connection settings record of the
    current user), written into the Wine prefix; empty arguments remove it."""
    key = INTERNET_SETTINGS + r"\Connections"
    if not proxy and not script:
        reg_value("HKCU", key, "DefaultConnectionSettings")
        return
    flags = 1 | (2 if proxy else 0) | (4 if script else 0)
    # proxy list, bypass list, configuration script address
    record = (0x46).to_bytes(4, "little") + bytes(4) + flags.to_bytes(4, "little") + \
        length_prefixed(proxy, "", script) + bytes(32)
    reg_value("HKCU", key, "DefaultConnectionSettings", "REG_BINARY", record.hex())


def plain_proxy_values(proxy=""):
    """The user's proxy as plain Internet Settings values (as a policy writes them), without the
    record; an empty proxy removes them."""
    if not proxy:
        for name in ("ProxyEnable", "ProxyServer"):
            reg_value("HKCU", INTERNET_SETTINGS, name)
        return
    reg_value("HKCU", INTERNET_SETTINGS, "ProxyEnable", "REG_DWORD", "1")
    reg_value("HKCU", INTERNET_SETTINGS, "ProxyServer", "REG_SZ", proxy)


def machine_proxy(proxy=""):
    """The machine-wide WinHTTP proxy (what netsh winhttp set proxy keeps), with no bypass list;
    an empty proxy removes it."""
    key = INTERNET_SETTINGS + r"\Connections"
    if not proxy:
        reg_value("HKLM", key, "WinHttpSettings")
        return
    record = (0x18).to_bytes(4, "little") + bytes(4) + (2).to_bytes(4, "little") + length_prefixed(proxy, "")
    reg_value("HKLM", key, "WinHttpSettings", "REG_BINARY", record.hex())


class ScriptServer(harness.LoopbackListener):
    """Serves one automatic proxy configuration script over plain HTTP."""

    def __init__(self, script):
        self.script = script.encode()
        super().__init__()

    def handle(self, conn):
        with conn:
            conn.recv(65536)
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/x-ns-proxy-autoconfig\r\n"
                         b"Content-Length: %d\r\nConnection: close\r\n\r\n" % len(self.script) + self.script)


if WINE:
    class WindowsProxySetting(TlsTestCase):
        """The Windows build with no proxy variable takes the proxy that Windows is set to use."""

        def test_the_users_proxy_its_script_its_plain_values_and_the_machines_proxy_are_used(self):
            proxy = Proxy()
            self.addCleanup(proxy.close)
            pac = ScriptServer('function FindProxyForURL(url, host) { return "PROXY 127.0.0.1:%d"; }'
                               % proxy.port)
            self.addCleanup(pac.close)
            here = "127.0.0.1:%d" % proxy.port
            through = "conexión a Tavelo por el proxy http://%s (%%s)" % here
            cases = [(windows_proxy_setting, {"proxy": here}, through % "configuración de proxy de Windows"),
                     (windows_proxy_setting, {"script": "http://127.0.0.1:%d/proxy.pac" % pac.port},
                      through % ("script de configuración automática de Windows http://127.0.0.1:%d/proxy.pac"
                                 % pac.port)),
                     # Written as plain values by a policy, with no record: the system's reading
                     # would go direct.
                     (plain_proxy_values, {"proxy": here}, through % "valor ProxyServer de Windows"),
                     # Nothing set for the user: the machine-wide proxy.
                     (machine_proxy, {"proxy": here}, through % "proxy de WinHTTP del equipo")]
            for n, (setting, value, line) in enumerate(cases):
                setting(**value)
                self.addCleanup(setting)
                proxy.heads.clear()
                with self.subTest(setting=setting.__name__), self.case_agent(self.start_service(hold=1)) as svc:
                    svc.admin("jobs", {"id": "ajuste-%d" % n, "kind": "ticket", "text": "ajuste\n"})
                    self.assertEqual(svc.wait_results(1)[0]["body"], {"ok": True})
                    # The log first: when the proxy saw nothing, it says which way the agent took.
                    self.assertIn(line, self.agent.log_messages())
                    self.assertEqual([h[0] for h in proxy.heads[:1]],
                                     ["CONNECT %s:%d HTTP/1.1" % (HOST, svc.port)])
                setting()


class TinyProxy:
    """Debian's tinyproxy: a real CONNECT proxy that cuts a tunnel quiet for `timeout` seconds."""

    def __init__(self, timeout):
        self.dir = tempfile.mkdtemp(prefix="tv-tinyproxy-")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        conf = os.path.join(self.dir, "tinyproxy.conf")
        with open(conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nTimeout %d\nMaxClients 20\nLogLevel Warning\n"
                    % (self.port, timeout))
        self.proc = subprocess.Popen(["tinyproxy", "-d", "-c", conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

        def listening():
            with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", self.port), 1):
                return True
            return False
        harness.wait_for(listening, 30, "tinyproxy")

    def close(self):
        self.proc.kill()
        self.proc.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)


class IdleCut(TlsTestCase):
    CUT = 5  # seconds of quiet after which the proxy cuts a tunnel; polls ask 15 at first

    def test_polls_cut_by_a_proxy_are_shortened_lose_no_job_and_never_read_offline(self):
        proxy = TinyProxy(self.CUT)
        self.addCleanup(proxy.close)
        # Jobs handed to a poll that was already cut come again after 20 s.
        svc = self.start_service(redeliver=20)
        self.start_paired(svc, env=dict(self.env, HTTPS_PROXY="http://127.0.0.1:%d" % proxy.port))
        words, stop_sampling = self.sample_connection_word()

        def noticed():
            return [m for m in self.agent.log_messages() if "la conexión se corta" in m]
        harness.wait_for(noticed, 60, "the cut noticed")
        noticed_at = time.monotonic()
        # The cuts before the notice are the proxy's, and the log says so, not that Tavelo closed.
        first = self.agent.log_messages()
        first = first[:next(i for i, m in enumerate(first) if "la conexión se corta" in m)]
        self.assertNotIn("recoger trabajos: Tavelo cerró la conexión sin responder", first)
        if not WINE:
            self.assertIn("recoger trabajos: la conexión por el proxy se cerró antes de que Tavelo respondiera",
                          first)
        self.assertRegex(noticed()[0], r"^recoger trabajos: la conexión se corta a los [56] s; quizá un "
                                       r"proxy o un cortafuegos \(se pedirán esperas de [34] s\)$")
        harness.wait_for(lambda: self.state()["conn"] == "ok", 30, "a poll that survives")
        ids, queued_at = ["corte-%d" % n for n in range(12)], []
        for n, job_id in enumerate(ids):
            queued_at.append(time.monotonic())
            svc.admin("jobs", {"id": job_id, "kind": "ticket", "text": "corte %d\n" % n})
            time.sleep(2.5)
        results = svc.wait_results(len(ids))
        stop_sampling()
        self.assertEqual(sorted(r["id"] for r in results), sorted(ids))
        self.assertEqual([r["body"] for r in results], [{"ok": True}] * len(ids))
        self.assertEqual(sorted(self.output.read().splitlines()), sorted(b"corte %d" % n for n in range(len(ids))),
                         "every job printed once")
        # The service still holds the polls that were cut before the cut was noticed, up to their
        # 15 s, and a job it hands to one of them is lost until it is handed out again. Every job
        # queued after those are over reaches the agent the first time.
        deliveries = svc.admin("deliveries")
        late = [i for i, at in zip(ids, queued_at) if at > noticed_at + 16]
        self.assertGreaterEqual(len(late), 4)
        self.assertEqual({i: deliveries[i] for i in late}, {i: 1 for i in late}, "no poll of the agent was cut")
        self.assertNotIn("offline", words)
        self.assertEqual(words[-1], "ok")
        def polls():
            return [r["path"] for r in svc.admin("requests") if r["path"].startswith("/api/pos-agent/jobs?")]
        before = polls()
        self.assertEqual(before[:2], ["/api/pos-agent/jobs?wait=15"] * 2)
        self.assertRegex(before[-1], r"wait=[34]$")

        # A restart asks the learnt wait from its first poll: no cut to learn again, and a job
        # queued at once reaches the agent the first time.
        env = dict(self.env, HTTPS_PROXY="http://127.0.0.1:%d" % proxy.port)
        self.agent.stop()
        lines_before = len(self.agent.log_messages())
        requests_before = len(svc.admin("requests"))
        self.agent = self.start_agent(args=("-no-tray", "-server", svc.url), env=env)
        # The killed agent's last poll is still held at the service for up to its wait: the job
        # is queued once the new agent has polled twice since, so the old one is over.
        harness.wait_for(lambda: len(polls()) >= len(before) + 3, 60, "polls after the restart")
        svc.admin("jobs", {"id": "tras-reinicio", "kind": "ticket", "text": "tras reinicio\n"})
        self.assertEqual(svc.wait_results(len(ids) + 1)[-1]["id"], "tras-reinicio")
        harness.wait_for(lambda: len(polls()) >= len(before) + 6, 60, "more polls")
        after = polls()[len(before):]
        self.assertTrue(all(re.search(r"wait=[34]$", p) for p in after), after)
        self.assertEqual(svc.admin("deliveries")["tras-reinicio"], 1)
        new_lines = self.agent.log_messages()[lines_before:]
        self.assertFalse([m for m in new_lines if m.startswith("recoger trabajos:")], new_lines)

        # The status reports ride the polls' connection, which the short polls keep from being
        # cut: a report 30 s after the start comes on a connection that carries polls, where a
        # connection of the heartbeat's own would have been cut since the first report.
        def since_restart():
            return svc.admin("requests")[requests_before:]
        harness.wait_for(lambda: len([r for r in since_restart() if r["path"] == "/api/pos-agent/status"]) >= 2,
                         60, "a second status report")
        requests = since_restart()
        reports = [r for r in requests if r["path"] == "/api/pos-agent/status"]
        poll_conns = {r["conn"] for r in requests if r["path"].startswith("/api/pos-agent/jobs?")}
        self.assertIn(reports[1]["conn"], poll_conns)
        self.assertLessEqual(len({r["conn"] for r in requests}), 2, requests)


class SilentRelay:
    """A relay in front of the service that, like some firewalls, stops passing a connection's
    bytes once it has been quiet for `idle` seconds, without closing it or saying anything."""

    def __init__(self, upstream_port, idle, port=0):
        self.upstream_port, self.idle = upstream_port, idle
        self.listener = socket.create_server(("127.0.0.1", port))
        self.port = self.listener.getsockname()[1]
        self.sockets, self.closing = [], threading.Event()
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while not self.closing.is_set():
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            upstream = socket.create_connection(("127.0.0.1", self.upstream_port), timeout=10)
            self.sockets += [conn, upstream]
            threading.Thread(target=self.relay, args=(conn, upstream), daemon=True).start()

    def relay(self, a, b):
        last, dead = time.monotonic(), False
        while not self.closing.is_set():
            try:
                ready, _, _ = select.select([a, b], [], [], 0.2)
                dead = dead or time.monotonic() - last > self.idle
                for s in ready:
                    data = s.recv(65536)
                    if not data:
                        return
                    if not dead:  # once dead, what comes is swallowed
                        (b if s is a else a).sendall(data)
                        last = time.monotonic()
            except OSError:
                return

    def close(self):
        self.closing.set()
        with contextlib.suppress(OSError):  # wakes the accepting thread, which holds the port
            self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        for s in self.sockets:
            with contextlib.suppress(OSError):
                s.close()


class SilentDrop(TlsTestCase):
    IDLE = 4  # seconds of quiet after which the relay passes nothing more; polls ask 15 at first

    def test_polls_that_are_never_answered_are_shortened_and_never_read_offline(self):
        svc = self.start_service()
        relay = SilentRelay(svc.port, self.IDLE)
        self.addCleanup(relay.close)
        self.start_paired(svc, server="https://%s:%d" % (HOST, relay.port))
        words, stop_sampling = self.sample_connection_word()

        # 15 s unanswered, then 7 s unanswered, then 3 s polls get their replies.
        def learnt():
            return [m for m in self.poll_failures() if "(se pedirán esperas de 3 s)" in m]
        try:
            harness.wait_for(learnt, 120, "the silent drop learnt")
        except AssertionError:
            self.fail("the silent drop was not learnt; the agent logged %s" % self.agent.log_messages())
        self.assertEqual(self.poll_failures(), [
            "las esperas se quedan sin respuesta; quizá un proxy o un cortafuegos corta sin avisar "
            "(se pedirán esperas de %d s)" % wait for wait in (7, 3)])
        svc.admin("jobs", {"id": "sin-aviso", "kind": "ticket", "text": "sin aviso\n"})
        self.assertEqual(svc.wait_results(1)[0]["body"], {"ok": True})
        self.assertEqual(svc.admin("deliveries")["sin-aviso"], 1)
        stop_sampling()
        self.assertNotIn("offline", words)
        self.assertEqual(words[-1], "ok")
        with open(self.agent.path("poll-waits.json"), encoding="utf-8") as f:
            self.assertEqual(json.load(f)["routes"][0]["wait"], 3)


if __name__ == "__main__":
    enter_namespaces()
    unittest.main(verbosity=2)
