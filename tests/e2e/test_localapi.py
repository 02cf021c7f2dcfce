"""The local control API of the real agent over real HTTP: routing, the guard, the page, the
embedded files, the show and quit requests, the state routes, the event stream, abuse, and the actions."""
import gzip
import json
import os
import re
import socket
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import AgentTestCase  # noqa: E402

HOST = "127.0.0.1:%d" % harness.PORT
GOOD_HOSTS = [HOST, "localhost:%d" % harness.PORT]


class Reply:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers  # lower-case name -> first value
        self.body = body

    def json(self):
        return json.loads(self.body)


def read_reply(sock, head=False):
    """Reads one HTTP/1.1 reply (Content-Length or chunked) from a blocking socket."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed before the headers: %r" % data)
        data += chunk
    head_bytes, rest = data.split(b"\r\n\r\n", 1)
    lines = head_bytes.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    headers = {}
    for line in lines[1:]:
        name, value = line.split(":", 1)
        headers.setdefault(name.strip().lower(), value.strip())
    if head or status in (204, 304):
        return Reply(status, headers, b""), rest
    if headers.get("transfer-encoding") == "chunked":
        raise AssertionError("chunked reply where a whole one was expected")
    length = int(headers.get("content-length", "0"))
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    return Reply(status, headers, rest[:length]), rest[length:]


def raw(method, path, headers=(), body=b"", host=HOST, head=False, timeout=30):
    """One request on a fresh connection, with exactly the headers given (Host first)."""
    lines = ["%s %s HTTP/1.1" % (method, path)]
    if host is not None:
        lines.append("Host: " + host)
    lines += ["%s: %s" % h for h in headers]
    if body or method == "POST":
        lines.append("Content-Length: %d" % len(body))
    lines.append("Connection: close")
    req = ("\r\n".join(lines) + "\r\n\r\n").encode("utf-8") + body
    with socket.create_connection(("127.0.0.1", harness.PORT), timeout=timeout) as s:
        s.sendall(req)
        reply, _ = read_reply(s, head=head or method == "HEAD")
        return reply


class LocalAPITestCase(AgentTestCase):
    """Starts one agent per test and learns its token from the page."""

    config = None  # a dict written as config.json before the start
    start_args = ("-no-tray",)

    def prepare(self):
        """Runs before the agent starts, with the test's home made."""
        if self.config is not None:
            os.makedirs(os.path.join(self.home, "data"), exist_ok=True)
            with open(os.path.join(self.home, "data", "config.json"), "w", encoding="utf-8") as f:
                json.dump(self.config, f)

    def setUp(self):
        super().setUp()
        self.prepare()
        self.agent = self.start_agent(args=self.start_args)
        page = raw("GET", "/")
        self.assertEqual(page.status, 200)
        self.page = page
        m = re.search(rb'"([0-9a-f]{48})"', page.body)
        self.assertIsNotNone(m, "the token is in the page")
        self.token = m.group(1).decode()
        with open(self.agent.path("ipc.key")) as f:
            self.secret = f.read()

    def auth(self, extra=()):
        return [("X-Varno-Token", self.token)] + list(extra)

    def api(self, method, path, body=None, raw_body=None):
        data = raw_body if raw_body is not None else (
            json.dumps(body).encode() if body is not None else b"")
        return raw(method, path, self.auth(), data)

    def state(self):
        r = self.api("GET", "/api/state")
        self.assertEqual(r.status, 200)
        return r.json()


GUARDED = [("POST", "/api/setup-done"), ("POST", "/api/hide"), ("GET", "/api/state"),
           ("GET", "/api/devices"), ("POST", "/api/pair"), ("POST", "/api/unpair"),
           ("POST", "/api/printer"), ("POST", "/api/setup"), ("POST", "/api/test"),
           ("POST", "/api/drawer"), ("POST", "/api/drawer-pin"), ("POST", "/api/uninstall")]


class Guard(LocalAPITestCase):
    def test_refusal_matrix_over_every_guarded_route_and_the_page(self):
        tok = None  # stands for the right token
        cases = [
            # host, origin, token, message
            ("LOCALHOST:17321", None, tok, "host no permitido"),
            ("127.0.0.1", None, tok, "host no permitido"),
            ("127.0.0.1:80", None, tok, "host no permitido"),
            (None, None, tok, "host no permitido"),
            ("localhost:17321", "http://127.0.0.1:17321", tok, "origen no permitido"),
            ("127.0.0.1:17321", "http://localhost:17321", tok, "origen no permitido"),
            ("127.0.0.1:17321", "null", tok, "origen no permitido"),
            ("127.0.0.1:17321", "https://127.0.0.1:17321", tok, "origen no permitido"),
            ("localhost:17321", "http://localhost:17321", "upper", "token no válido"),
            ("127.0.0.1:17321", None, "longer", "token no válido"),
            ("127.0.0.1:17321", "", "missing", "token no válido"),
            ("127.0.0.1", "null", "missing", "host no permitido"),
        ]
        for method, path in GUARDED:
            for host, origin, token, message in cases:
                headers = []
                if origin is not None:
                    headers.append(("Origin", origin))
                if token is None:
                    headers.append(("X-Varno-Token", self.token))
                elif token == "upper":
                    headers.append(("X-Varno-Token", self.token.upper()))
                elif token == "longer":
                    # (A trailing space is white space around a header value, which HTTP drops
                    # before anybody sees it; the guard's own test covers it.)
                    headers.append(("X-Varno-Token", self.token + "0"))
                r = raw(method, path, headers, host=host)
                what = (method, path, host, origin, token)
                self.assertEqual(r.status, 403, what)
                self.assertEqual(r.body.decode("utf-8"), message + "\n", what)
                self.assertEqual(r.headers.get("content-type"), "text/plain; charset=utf-8", what)
                self.assertEqual(r.headers.get("x-content-type-options"), "nosniff", what)
        for host in ["LOCALHOST:17321", "127.0.0.1", "127.0.0.1:80"]:
            r = raw("GET", "/", host=host)
            self.assertEqual((r.status, r.body), (403, "host no permitido\n".encode()), host)
        self.assertFalse(self.state()["setup_done"], "no refused request changed anything")

    def test_the_right_host_and_origin_pairs_pass(self):
        for host in GOOD_HOSTS:
            for origin in [None, "", "http://" + host]:
                headers = self.auth([("Origin", origin)] if origin is not None else [])
                r = raw("GET", "/api/state", headers, host=host)
                self.assertEqual(r.status, 200, (host, origin))


class Routing(LocalAPITestCase):
    def test_unknown_paths_methods_and_head(self):
        self.assertEqual(raw("GET", "/index.html").status, 404)
        self.assertEqual(raw("GET", "/api/nothing").status, 404)
        self.assertEqual(raw("GET", "/api/state/", self.auth()).status, 404)
        for method, path, allow in [("GET", "/api/pair", "POST"), ("POST", "/api/state", "GET, HEAD"),
                                    ("PUT", "/", "GET, HEAD"), ("GET", "/internal/show", "POST")]:
            r = raw(method, path, self.auth())
            self.assertEqual(r.status, 405, path)
            self.assertEqual(r.headers.get("allow"), allow, path)
        # HEAD has the length of the GET of the same state: taken between two equal GETs, as the
        # agent's first printer check may change the state meanwhile on a slow machine.
        for _ in range(50):
            full = raw("GET", "/api/state", self.auth())
            head = raw("HEAD", "/api/state", self.auth())
            after = raw("GET", "/api/state", self.auth())
            if full.body == after.body:
                break
        else:
            self.fail("the state kept changing")
        self.assertEqual(head.status, 200)
        self.assertEqual(head.body, b"")
        self.assertEqual(head.headers.get("content-length"), full.headers.get("content-length"))
        self.assertEqual(full.headers.get("content-length"), str(len(full.body)))

    def test_keep_alive_serves_several_requests_on_one_connection(self):
        req = ("GET /api/state HTTP/1.1\r\nHost: %s\r\nX-Varno-Token: %s\r\n\r\n" % (HOST, self.token)).encode()
        with socket.create_connection(("127.0.0.1", harness.PORT), timeout=30) as s:
            s.sendall(req * 3)  # pipelined
            rest = b""
            for _ in range(3):
                s2 = _Buffered(s, rest)
                reply, rest = read_reply(s2)
                self.assertEqual(reply.status, 200)
                self.assertTrue(reply.body.endswith(b"}"))


class _Buffered:
    """A socket that first gives back bytes already read."""

    def __init__(self, sock, pending):
        self.sock, self.pending = sock, pending

    def recv(self, n):
        if self.pending:
            data, self.pending = self.pending, b""
            return data
        return self.sock.recv(n)


class PageAndState(LocalAPITestCase):
    config = {"org_name": "Bar </script><b>&", "agent_name": "Caja", "drawer_pin": 1}

    def test_page_headers_and_substitutions(self):
        r = self.page
        self.assertEqual(r.headers.get("content-type"), "text/html; charset=utf-8")
        self.assertEqual(r.headers.get("cache-control"), "no-store")
        self.assertEqual(r.headers.get("x-frame-options"), "DENY")
        self.assertEqual(r.headers.get("content-security-policy"),
                         "default-src 'self'; style-src 'unsafe-inline'; script-src 'unsafe-inline'; img-src data:")
        body = r.body.decode("utf-8")
        for p in ["__TOKEN__", "__VERSION__", "__STATE__", "__ASSETS__"]:
            self.assertNotIn(p, body)
        self.assertIn("0.1.0", body)
        self.assertNotIn("</script><b>", body)
        self.assertIn("Bar \\u003c/script\\u003e\\u003cb\\u003e\\u0026", body)
        self.assertEqual(body.count("</script>"), body.count("<script"), "no script closed early")
        # The same page from the other allowed host, without any token.
        self.assertEqual(raw("GET", "/", host=GOOD_HOSTS[1]).status, 200)

    def test_state_snapshot_form(self):
        r = self.api("GET", "/api/state")
        self.assertEqual(r.headers.get("content-type"), "application/json")
        self.assertEqual(r.headers.get("cache-control"), "no-store")
        self.assertTrue(r.body.endswith(b"}"), "no line feed after the snapshot")
        self.assertNotIn(b"\n", r.body)
        s = r.json()
        self.assertEqual(list(s), ["agent_name", "conn", "conn_error", "drawer_pin", "host", "offline_advice",
                                   "org_name", "os", "paired", "pending_drawer_logs", "printer", "printer_target",
                                   "recent", "server", "setup_done", "starts_at_logon", "tray", "version",
                                   "why_offline"])
        # A headless agent shows no icon; whether the machine starts it at log-on is its own.
        self.assertIs(s["tray"], False)
        self.assertIsInstance(s["starts_at_logon"], bool)
        self.assertEqual(s["org_name"], "Bar </script><b>&")
        self.assertIn(b"\\u003cb\\u003e", r.body)
        self.assertEqual((s["agent_name"], s["drawer_pin"], s["paired"], s["conn"]), ("Caja", 1, False, "unpaired"))
        self.assertIsNone(s["recent"])
        self.assertEqual(s["version"], "0.1.0")
        self.assertEqual(s["os"], "windows" if harness.WINDOWS else "linux")


class Assets(LocalAPITestCase):
    def files(self):
        folder = os.path.join(harness.SOURCE_DIR, "assets")
        names = sorted(n for n in os.listdir(folder) if n != "index.html")
        self.assertIn("tray-base.png", names)
        return folder, names

    def test_every_file_is_served_byte_for_byte_without_any_check(self):
        folder, names = self.files()
        types = {".woff2": "font/woff2", ".png": "image/png"}
        for name in names:
            r = raw("GET", "/assets/" + name, host="evil.example")
            self.assertEqual(r.status, 200, name)
            with open(os.path.join(folder, name), "rb") as f:
                self.assertEqual(r.body, f.read(), name)
            ext = os.path.splitext(name)[1]
            if ext in types:
                self.assertEqual(r.headers.get("content-type"), types[ext], name)
        listing = raw("GET", "/assets/")
        self.assertEqual(listing.status, 200)
        for name in names:
            self.assertIn(name.encode(), listing.body)
        self.assertNotIn(b"index.html", listing.body)
        for missing in ["/assets/nope.png", "/assets/index.html", "/assets/../index.html"]:
            self.assertEqual(raw("GET", missing).status, 404, missing)

    def test_head_and_ranges(self):
        folder, _ = self.files()
        with open(os.path.join(folder, "tray-base.png"), "rb") as f:
            png = f.read()
        head = raw("HEAD", "/assets/tray-base.png")
        self.assertEqual((head.status, head.body), (200, b""))
        self.assertEqual(head.headers.get("content-length"), str(len(png)))
        for spec, first, last in [("bytes=0-9", 0, 9), ("bytes=10-", 10, len(png) - 1),
                                  ("bytes=-5", len(png) - 5, len(png) - 1),
                                  ("bytes=5-100000", 5, len(png) - 1)]:
            r = raw("GET", "/assets/tray-base.png", [("Range", spec)])
            self.assertEqual(r.status, 206, spec)
            self.assertEqual(r.body, png[first:last + 1], spec)
            self.assertEqual(r.headers.get("content-range"), "bytes %d-%d/%d" % (first, last, len(png)), spec)
        r = raw("GET", "/assets/tray-base.png", [("Range", "bytes=%d-" % len(png))])
        self.assertEqual(r.status, 416)

    def test_text_goes_out_compressed_on_the_wire_when_asked(self):
        """What the unit tests show through the router, over the real server: the scripts and the
        page come gzipped to a browser that asks, and plain to one that does not."""
        folder, names = self.files()
        scripts = [n for n in names if n.endswith(".js")]
        self.assertGreaterEqual(len(scripts), 3)
        asks = [("Accept-Encoding", "gzip, deflate, br")]
        for name in scripts:
            with open(os.path.join(folder, name), "rb") as f:
                want = f.read()
            plain, packed = raw("GET", "/assets/" + name), raw("GET", "/assets/" + name, asks)
            self.assertEqual((plain.status, packed.status), (200, 200), name)
            self.assertIsNone(plain.headers.get("content-encoding"), name)
            self.assertEqual(packed.headers.get("content-encoding"), "gzip", name)
            self.assertIn("accept-encoding", packed.headers.get("vary", "").lower(), name)
            self.assertEqual(gzip.decompress(packed.body), want, name)
            self.assertLess(len(packed.body), len(want) // 2, name)
            self.assertNotEqual(packed.headers.get("etag"), plain.headers.get("etag"), name)
        page = raw("GET", "/", asks)
        self.assertEqual((page.status, page.headers.get("content-encoding")), (200, "gzip"))
        self.assertIn(self.token.encode(), gzip.decompress(page.body))


class Show(LocalAPITestCase):
    def test_right_secret_from_either_host_and_refusals(self):
        for host in GOOD_HOSTS:
            r = raw("POST", "/internal/show", [("X-Varno-IPC", self.secret)], host=host)
            self.assertEqual((r.status, r.body), (204, b""), host)
        for host, secret in [(HOST, self.secret.upper()), (HOST, ""), (HOST, None), (HOST, self.token),
                             ("LOCALHOST:17321", self.secret), ("127.0.0.1", self.secret)]:
            headers = [("X-Varno-IPC", secret)] if secret is not None else []
            r = raw("POST", "/internal/show", headers, host=host)
            self.assertEqual((r.status, r.body), (403, b"no\n"), (host, secret))


class Quit(LocalAPITestCase):
    def test_refused_without_the_secret_then_the_agent_ends_in_order(self):
        for host, secret in [(HOST, None), (HOST, ""), (HOST, self.secret.upper()), (HOST, self.token),
                             (HOST, self.secret[:-1]), ("LOCALHOST:17321", self.secret)]:
            headers = [("X-Varno-IPC", secret)] if secret is not None else []
            r = raw("POST", "/internal/quit", headers, host=host)
            self.assertEqual((r.status, r.body), (403, b"no\n"), (host, secret))
        self.assertEqual(raw("GET", "/internal/quit").status, 405)
        self.assertIsNone(self.agent.proc.poll(), "the agent keeps running after every refusal")
        self.assertEqual(self.api("GET", "/api/state").status, 200)

        r = raw("POST", "/internal/quit", [("X-Varno-IPC", self.secret)])
        self.assertEqual(r.status, 200)
        pid = r.json()["pid"]
        if not harness.WINDOWS:  # under Wine the Windows process id is not the Linux one
            self.assertEqual(pid, self.agent.proc.pid)
        self.assertIsInstance(pid, int)
        self.agent.proc.communicate(timeout=60)
        self.assertEqual(self.agent.proc.returncode, 0)
        self.assertFalse(os.path.exists(self.agent.path("ipc.key")), "ipc.key removed at the end")
        self.assertFalse(harness.port_open())
        self.assertIn("se cierra a petición de -quit-running", self.agent.log_messages())


class Events(LocalAPITestCase):
    def open_stream(self, path=None, host=HOST):
        s = socket.create_connection(("127.0.0.1", harness.PORT), timeout=30)
        s.sendall(("GET %s HTTP/1.1\r\nHost: %s\r\n\r\n" % (path or "/api/events?t=" + self.token, host)).encode())
        return s

    def read_until(self, s, data, pattern):
        deadline = time.monotonic() + 30
        while not re.search(pattern, data):
            self.assertLess(time.monotonic(), deadline, "waiting for %r in %r" % (pattern, data))
            chunk = s.recv(65536)
            self.assertTrue(chunk, "stream closed")
            data += chunk
        return data

    def test_first_event_at_once_and_one_after_a_change(self):
        s = self.open_stream()
        try:
            data = self.read_until(s, b"", rb"data: \{.*\}\n\n")
            self.assertTrue(data.startswith(b"HTTP/1.1 200 OK\r\n"))
            self.assertIn(b"Content-Type: text/event-stream\r\n", data)
            first = json.loads(re.search(rb"data: (\{.*\})\n\n", data).group(1))
            self.assertFalse(first["setup_done"])
            self.assertEqual(self.api("POST", "/api/setup-done").body, b'{"ok":true}\n')
            data = self.read_until(s, data, rb'"setup_done":true')
        finally:
            s.close()

    def test_refusals(self):
        for path, host in [("/api/events?t=" + self.token, "LOCALHOST:17321"), ("/api/events", HOST),
                           ("/api/events?t=" + self.token.upper(), HOST)]:
            r = raw("GET", path, self.auth(), host=host)
            self.assertEqual((r.status, r.body), (403, "token no válido\n".encode()), (path, host))


class Abuse(LocalAPITestCase):
    def test_malformed_requests_leave_the_server_serving_and_the_state_unchanged(self):
        # The first printer check runs on its own thread; a slow agent (sanitizers) may finish
        # it during the requests, which would be a change of state not made by them.
        harness.wait_for(lambda: json.loads(self.api("GET", "/api/state").body)["printer"]["detail"],
                         what="the first printer check")
        before = self.api("GET", "/api/state").body
        bad = [b"\r\n\r\n", b"GARBAGE\r\n\r\n", b"GET\r\n\r\n", b"GET / HTTP/9.9\r\n\r\n",
               b"GET / HTTP/1.1\r\nHost: " + b"a" * 100000 + b"\r\n\r\n",
               b"GET / HTTP/1.1\r\n" + b"X: y\r\n" * 20000 + b"\r\n",
               b"\x00\xff\xfe binary \r\n\r\n",
               b"POST /api/setup-done HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
               b"POST /api/pair HTTP/1.1\r\nHost: " + HOST.encode() + b"\r\nX-Varno-Token: " +
               self.token.encode() + b"\r\nContent-Length: 9\r\n\r\n{\"code\":[",
               b"POST /api/printer HTTP/1.1\r\nHost: " + HOST.encode() + b"\r\nX-Varno-Token: bad" +
               b"\r\nContent-Length: 70000\r\n\r\n" + b"{" * 70000,
               b"POST /api/drawer-pin HTTP/1.1\r\nHost: " + HOST.encode() +
               b"\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n"]
        for i in range(1000):
            req = bad[i % len(bad)]
            try:
                with socket.create_connection(("127.0.0.1", harness.PORT), timeout=30) as s:
                    s.sendall(req)
                    s.shutdown(socket.SHUT_WR)
                    while s.recv(65536):
                        pass
            except OSError:
                pass  # the server may hang up on a request it cannot read
        self.assertEqual(self.api("GET", "/api/state").body, before)

    def test_trickled_headers_are_cut_off_while_others_are_served(self):
        slow = socket.create_connection(("127.0.0.1", harness.PORT), timeout=30)
        try:
            slow.sendall(b"GET /api/state HTTP/1.1\r\n")
            start = time.monotonic()
            closed = False
            while time.monotonic() - start < 20:
                try:
                    slow.sendall(b"X-Slow: 1\r\n")
                except OSError:
                    closed = True
                    break
                self.assertEqual(self.api("GET", "/api/state").status, 200, "others are served meanwhile")
                slow.settimeout(0.5)
                try:
                    if slow.recv(1) == b"":
                        closed = True
                        break
                except socket.timeout:
                    pass
                except OSError:
                    closed = True
                    break
            self.assertTrue(closed, "a client trickling its headers is cut off")
            self.assertGreaterEqual(time.monotonic() - start, 4.5, "after the header time, not before")
        finally:
            slow.close()


class Actions(LocalAPITestCase):
    def test_setup_done_twice(self):
        for _ in range(2):
            r = self.api("POST", "/api/setup-done")
            self.assertEqual((r.status, r.body), (200, b'{"ok":true}\n'))
            self.assertEqual(r.headers.get("content-type"), "application/json")
        self.assertTrue(self.state()["setup_done"])
        with open(self.agent.path("config.json"), encoding="utf-8") as f:
            self.assertTrue(json.load(f)["setup_done"])

    def test_hide_without_a_window(self):
        r = self.api("POST", "/api/hide")
        self.assertEqual((r.status, r.body), (200, b'{"ok":true}\n'))

    def test_uninstall_without_an_uninstaller(self):
        r = self.api("POST", "/api/uninstall")
        self.assertEqual(r.status, 400)
        # A Linux desktop removes packages with its package manager, never through Windows.
        expected = ("no encuentro el desinstalador: desinstálalo desde Configuración de Windows → "
                    "Aplicaciones" if harness.WINDOWS else
                    "Tavelo Varno se quita con el gestor de paquetes: sudo apt remove tavelo-varno")
        self.assertEqual(r.json(), {"error": expected})
        self.assertTrue(r.body.endswith(b"}\n"))
        self.assertIsNone(self.agent.proc.poll(), "the agent keeps running")


class SlowService(harness.LoopbackListener):
    """A stand-in for the service that holds every request open and notes when the agent hangs up."""

    def __init__(self):
        import threading
        self.received = threading.Event()
        self.hung_up = threading.Event()
        self.requests = []
        super().__init__()

    def handle(self, conn):
        data = b""
        with conn:
            conn.settimeout(60)
            try:
                while b"\r\n\r\n" not in data:
                    chunk = conn.recv(65536)
                    if not chunk:
                        return
                    data += chunk
                self.requests.append(data)
                self.received.set()
                while conn.recv(65536):
                    pass
                self.hung_up.set()
            except OSError:
                self.hung_up.set()


class PairingCancel(AgentTestCase):
    # The Windows build leaves an abandoned WinHTTP request to end by its own time limit (closing
    # its handle from another thread is not dependable under Wine), so the service does not see
    # the hang-up there.
    @unittest.skipIf(harness.WINDOWS, "the Windows client does not hang up an abandoned request")
    def test_client_going_away_stops_the_wait_for_the_service(self):
        service = SlowService()
        try:
            self.agent = self.start_agent(args=("-no-tray", "-server", "http://127.0.0.1:%d" % service.port))
            page = raw("GET", "/")
            token = re.search(rb'"([0-9a-f]{48})"', page.body).group(1).decode()
            body = b'{"code":"123456"}'
            s = socket.create_connection(("127.0.0.1", harness.PORT), timeout=30)
            s.sendall(("POST /api/pair HTTP/1.1\r\nHost: %s\r\nX-Varno-Token: %s\r\nContent-Length: %d\r\n\r\n"
                       % (HOST, token, len(body))).encode() + body)
            self.assertTrue(service.received.wait(30), "the pairing reached the service")
            self.assertIn(b"/api/pos-agent/pair", service.requests[0])
            start = time.monotonic()
            s.close()
            self.assertTrue(service.hung_up.wait(15), "the agent stopped waiting for the service")
            self.assertLess(time.monotonic() - start, 15, "well before the pairing's own 20-second limit")
            self.assertEqual(raw("GET", "/api/state", [("X-Varno-Token", token)]).json()["conn"], "unpaired")
        finally:
            service.close()


UNREACHABLE = "http://127.0.0.1:9"  # nothing listens there: every service call fails at once


class ActionsOffline(LocalAPITestCase):
    """Actions against a service that cannot be reached."""

    start_args = ("-no-tray", "-server", UNREACHABLE)

    def test_pair_code_forms(self):
        wrong = "el código tiene 6 números"
        for body, accepted in [({"code": "123 456"}, True), ({"code": "12-34-56"}, True),
                               ({"code": 123456}, True), ({"code": 12345.6}, True),
                               ({"code": "12345"}, False), ({"code": 1234567}, False), ({}, False),
                               ({"code": None}, False), ({"code": "1234567"}, False)]:
            r = self.api("POST", "/api/pair", body)
            self.assertEqual(r.status, 400, body)
            if accepted:
                self.assertNotEqual(r.json()["error"], wrong, body)
            else:
                self.assertEqual(r.json(), {"error": wrong}, body)
        big = b'{"code":"123456"}' + b" " * 70000
        r = self.api("POST", "/api/pair", raw_body=big)
        self.assertEqual((r.status, r.json()), (400, {"error": wrong}))
        self.assertFalse(self.state()["paired"])

    def test_printer_choice(self):
        for body in [{"target": "<nil>"}, {"target": "   "}, {"target": None}, {}, {"target": ""}]:
            r = self.api("POST", "/api/printer", body)
            self.assertEqual((r.status, r.json()), (400, {"error": "elige una impresora"}), body)
        self.assertEqual(self.api("POST", "/api/printer", raw_body=b"no es json").status, 400)
        before = self.state()["printer_target"]
        r = self.api("POST", "/api/printer", {"target": "COM3\u0000zzz"})
        self.assertEqual((r.status, r.json()), (400, {"error": "el nombre de la impresora no es válido"}))
        self.assertEqual(self.state()["printer_target"], before, "a refused name is not kept")
        r = self.api("POST", "/api/printer", {"target": "  COM3 \t"})
        self.assertEqual((r.status, r.body), (200, b'{"ok":true}\n'))
        self.assertEqual(self.state()["printer_target"], "COM3")
        with open(self.agent.path("config.json"), encoding="utf-8") as f:
            cfg = json.load(f)
        self.assertEqual((cfg["printer"], cfg.get("printer_manual")), ("COM3", True))
        self.assertEqual(self.api("POST", "/api/printer", {"target": 5}).status, 200)
        self.assertEqual(self.state()["printer_target"], "5")

    def test_drawer_pin_unpaired_is_saved_without_the_service(self):
        for body, pin in [({"pin": 1}, 1), ({"pin": 2}, 0), ({"pin": 1.7}, 1), ({"pin": True}, 0),
                          ({"pin": "1"}, 0), ({"pin": 1e300}, 0), ({}, 0)]:
            r = self.api("POST", "/api/drawer-pin", body)
            self.assertEqual((r.status, r.body), (200, b'{"ok":true}\n'), body)
            self.assertEqual(self.state()["drawer_pin"], pin, body)

    def test_test_ticket_and_drawer_without_a_printer(self):
        none = "no hay impresora elegida en Tavelo Varno"
        r = self.api("POST", "/api/test")
        self.assertEqual((r.status, r.json()), (400, {"error": none}))
        head = self.state()["recent"][0]
        self.assertEqual((head["kind"], head["ok"], head["error"], head["source"]), ("test", False, none, "local"))
        self.assertRegex(head["id"], r"^[0-9a-f]{8}$")
        for body in [{}, {"pin": "1"}, {"pin": 1.7}]:
            r = self.api("POST", "/api/drawer", body)
            self.assertEqual(r.status, 400, body)
        self.assertEqual(self.state()["recent"][0]["kind"], "drawer")

    def test_unpair_while_unpaired_and_devices(self):
        r = self.api("POST", "/api/unpair")
        self.assertEqual((r.status, r.body), (200, b'{"ok":true}\n'))
        s = self.state()
        self.assertEqual((s["conn"], s["conn_error"]), ("unpaired", "Desvinculado desde este ordenador"))
        d = self.api("GET", "/api/devices")
        self.assertEqual(d.status, 200)
        self.assertEqual(sorted(d.json()), ["com", "printers", "suggested", "usb"])


class ActionsWithAQueue(LocalAPITestCase):
    """The actions against a real raw queue of a private cupsd, whose device is a capture listener:
    the same fixture serves both builds (the Windows one reaches it through Wine's spooler)."""

    start_args = ("-no-tray", "-server", UNREACHABLE)
    queue = "Tavelo_Acciones"

    def prepare(self):
        from test_printing import Capture, Cupsd
        self.cups = Cupsd()
        self.capture = Capture()
        self.cups.add_raw_queue(self.queue, self.capture.port)
        self.env["CUPS_SERVER"] = self.cups.socket

    def tearDown(self):
        super().tearDown()
        self.capture.close()
        self.cups.close()
        if harness.WINDOWS:
            import subprocess
            subprocess.run([os.path.join(os.path.dirname(harness.WINE), "wine-run"), "wineserver", "-k"],
                           capture_output=True)

    def documents(self, n):
        harness.wait_for(lambda: len(self.capture.documents) >= n, 120, "document %d at the device" % n)
        return self.capture.documents

    def test_devices_choice_ticket_drawer_pin_and_unpair(self):
        d = self.api("GET", "/api/devices")
        self.assertEqual(d.status, 200)
        self.assertIn(self.queue, [p["name"] for p in d.json()["printers"] or []])

        r = self.api("POST", "/api/printer", {"target": " %s " % self.queue})
        self.assertEqual((r.status, r.body), (200, b'{"ok":true}\n'))
        s = self.state()
        self.assertEqual(s["printer_target"], self.queue)
        self.assertEqual((s["printer"]["name"], s["printer"]["kind"], s["printer"]["ok"]),
                         (self.queue, "queue", True), s["printer"])

        r = self.api("POST", "/api/test")
        self.assertEqual((r.status, r.body), (200, b'{"ok":true}\n'))
        ticket = self.documents(1)[0]
        self.assertTrue(ticket.startswith(b"\x1b@"), ticket[:16])
        self.assertIn(self.queue.encode(), ticket)
        head = self.state()["recent"][0]
        self.assertEqual((head["kind"], head["ok"], head["source"]), ("test", True, "local"))

        # The body's pin for this opening only, then the saved pin for the next. A test of the
        # drawer and a real opening are told apart in the shop's drawer log.
        r = self.api("POST", "/api/drawer", {"pin": 1.7, "test": True})
        self.assertEqual((r.status, r.body), (200, b'{"ok":true}\n'))
        self.assertEqual(self.documents(2)[1], b"\x1bp\x01\x19\xfa")
        self.assertEqual(self.api("POST", "/api/drawer", {}).status, 200)
        self.assertEqual(self.documents(3)[2], b"\x1bp\x00\x19\xfa")
        self.assertEqual(self.api("POST", "/api/drawer-pin", {"pin": 1}).status, 200)
        self.assertEqual(self.api("POST", "/api/drawer").status, 200)
        self.assertEqual(self.documents(4)[3], b"\x1bp\x01\x19\xfa")
        s = self.state()
        self.assertEqual((s["drawer_pin"], s["pending_drawer_logs"]), (1, 3))
        with open(self.agent.path("config.json"), encoding="utf-8") as f:
            cfg = json.load(f)
        self.assertEqual((cfg["printer"], cfg["drawer_pin"]), (self.queue, 1))
        self.assertEqual([e["reason"] for e in cfg["pending_drawer_logs"]],
                         ["Prueba desde el ordenador"] + ["Apertura desde la página de Tavelo Varno"] * 2)

        r = self.api("POST", "/api/unpair")
        self.assertEqual((r.status, r.body), (200, b'{"ok":true}\n'))
        s = self.state()
        self.assertEqual((s["conn"], s["conn_error"], s["printer_target"]),
                         ("unpaired", "Desvinculado desde este ordenador", self.queue))


class DrawerPinPaired(LocalAPITestCase):
    start_args = ("-no-tray", "-server", UNREACHABLE)

    def prepare(self):
        data = os.path.join(self.home, "data")
        os.makedirs(data)
        r = harness.run(harness.CONFIG_TOOL, [harness.native_path(os.path.join(data, "config.json")),
                                              "token-secreto", "", "0"], env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_service_unreachable_keeps_the_pin_saved_locally(self):
        self.assertTrue(self.state()["paired"])
        r = self.api("POST", "/api/drawer-pin", {"pin": 1})
        self.assertEqual(r.status, 400)
        self.assertTrue(r.json()["error"])
        self.assertEqual(self.state()["drawer_pin"], 1)


if __name__ == "__main__":
    unittest.main(verbosity=2)
