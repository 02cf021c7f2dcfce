#!/usr/bin/env python3
"""A stand-in for the Tavelo cloud service, for tests and demos. Python 3 standard library only.

    fake_service.py serve [--port 8787] [--tls CERT KEY] [--hold S] [--redeliver S]
                                                 run the service (agent side and admin side);
                                                 --tls: HTTPS with this certificate and key (PEM);
                                                 --hold: longest hold of a poll (default 30 s);
                                                 --redeliver: a job handed out whose result has
                                                 not come S seconds later is handed out again
                                                 (a poll whose connection was already cut never
                                                 delivers it)
    fake_service.py code [--url URL]             ask a running service for a pairing code
    fake_service.py ticket [--url URL] [TEXT]    queue a test ticket for the agent

Agent side (what the agent calls), bearer token checked, a revoked token gets 401:
    POST /api/pos-agent/pair            {"code","host_name","version"}
    GET  /api/pos-agent/jobs?wait=N     held open up to N s (at most 30), answered when a job arrives
    POST /api/pos-agent/jobs/<id>/result, /status, /drawer-log, /drawer-pin

Admin side (loopback only, no token):
    POST /admin/pair-code   {"agent_name","org_name","drawer_pin"}; "drawer_pin": null leaves it out
    POST /admin/agents      {"token","agent_name","org_name","drawer_pin"}: a paired agent, directly
    POST /admin/jobs        {"id","kind","payload"} or {"text"} / {"hex"} instead of "payload"
    POST /admin/revoke      every token stops working (401)
    POST /admin/drawer-pin  {"pin"}: the pin sent with every poll reply
    POST /admin/fault       {"endpoint": "jobs"|"result"|"pair"|"status"|"drawer-log"|"drawer-pin"|"*",
                             "status", "body", "delay", "drop", "truncate", "oversize", "times"}
                            "drop": close without answering; "truncate": the real reply's headers
                            and half its body, then close
    POST /admin/chaos       {"seed", "stall": seconds, "<endpoint>": {"error", "drop", "truncate",
                             "stall", "oversize", "nonjson"}}: every agent request without a queued
                            fault draws one of these faults at the given rates from one seeded
                            random source; "error" answers 500 or 503 with one of ERROR_BODIES;
                            "stall" sleeps the given seconds first; {} turns it off
    POST /admin/reset
    GET  /admin/results, /admin/statuses, /admin/drawer-logs, /admin/drawer-pins, /admin/requests,
         /admin/pairings, /admin/state, /admin/refused (job id -> result uploads refused), /admin/deliveries (job id -> times handed out),
         /admin/tls ({"handshakes", "refused"}: TLS handshakes completed and failed)
    Each recorded request carries "conn", the number of the connection it came on: with --tls
    every connection is one handshake, so the distinct numbers count the agent's handshakes.
    POST /admin/quiet       {"requests": false}: stop recording requests (long soaks)
"""
import argparse
import base64
import http.server
import json
import itertools
import random
import ssl
import sys
import threading
import time
import urllib.request
import uuid

MAX_HOLD = 30.0
OVERSIZE = 8 * 1024 * 1024 + 4096
# Every shape an error reply may take: a message, an empty one, other types, no key, no body,
# and a body that is not JSON at all.
ERROR_BODIES = ['{"error":"Servicio en mantenimiento"}', '{"error":""}', '{"error":null}',
                '{"error":{"code":503}}', '{"error":42}', '{"error":["a"]}', '{}', '',
                '<html><body>502 Bad Gateway</body></html>', '{"error":"Tavelo <b>&</b>"}']


class State:
    def __init__(self):
        self.cv = threading.Condition()
        self.reset()

    def reset(self):
        self.codes = {}       # code -> agent record offered by that code
        self.tokens = {}      # token -> agent record
        self.jobs = []        # queued jobs, delivered once, in order
        self.handed = {}      # job id -> (job, time handed out), until its result comes
        self.deliveries = {}  # job id -> times handed out
        self.results = []
        self.statuses = []
        self.drawer_logs = []
        self.drawer_pins = []
        self.requests = []
        self.pairings = []
        self.faults = []
        self.pin = None       # drawer pin sent with poll replies (None: left out)
        self.chaos = {}       # endpoint -> fault rates, see /admin/chaos
        self.rng = random.Random(0)
        self.refused = {}     # job id -> result uploads answered with a fault
        self.record = True
        self.handshakes = 0   # TLS handshakes completed (admin connections included)
        self.tls_refused = 0  # TLS handshakes that failed (a client refused the certificate)

    def snapshot(self):
        return {"queued": len(self.jobs), "agents": len(self.tokens), "pin": self.pin,
                "results": len(self.results), "faults": len(self.faults)}

    def take_fault(self, endpoint):
        for f in self.faults:
            if f.get("endpoint", "*") in (endpoint, "*"):
                f["times"] = f.get("times", 1) - 1
                if f["times"] <= 0:
                    self.faults.remove(f)
                return f
        return self.draw_chaos(endpoint)

    def draw_chaos(self, endpoint):
        rates = self.chaos.get(endpoint)
        if not rates:
            return None
        x = self.rng.random()
        for kind in ("error", "drop", "truncate", "stall", "oversize", "nonjson"):
            x -= rates.get(kind, 0.0)
            if x < 0:
                break
        else:
            return None
        if kind == "error":
            return {"status": self.rng.choice((500, 503)), "body": self.rng.choice(ERROR_BODIES),
                    "chaos": True}
        if kind == "stall":
            return {"delay": self.chaos.get("stall", 45.0), "chaos": True}
        if kind == "nonjson":
            return {"status": 200, "body": "<html>portal cautivo</html>", "chaos": True}
        return {kind: True, "chaos": True}


STATE = State()
CONNECTIONS = itertools.count(1)


def endpoint_of(path):
    p = path.split("?", 1)[0]
    if p == "/api/pos-agent/jobs":
        return "jobs"
    if p.startswith("/api/pos-agent/jobs/") and p.endswith("/result"):
        return "result"
    return {"/api/pos-agent/pair": "pair", "/api/pos-agent/status": "status",
            "/api/pos-agent/drawer-log": "drawer-log",
            "/api/pos-agent/drawer-pin": "drawer-pin"}.get(p, "")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "FakeTavelo/1"
    # A reply goes out as two writes (head, then body): with Nagle's algorithm the body waits for
    # the client's delayed acknowledgement, some 40 ms per exchange on kept-alive connections.
    disable_nagle_algorithm = True

    def log_message(self, *args):
        pass

    def setup(self):
        # The handshake runs here, on the connection's own thread, so that a client that refuses
        # the certificate (or never speaks) holds up nobody else.
        if isinstance(self.request, ssl.SSLSocket):
            self.request.settimeout(20)
            try:
                self.request.do_handshake()
            except (ssl.SSLError, OSError):
                with STATE.cv:
                    STATE.tls_refused += 1
                raise
            self.request.settimeout(None)
            with STATE.cv:
                STATE.handshakes += 1
        self.conn = next(CONNECTIONS)
        super().setup()

    # ---- plumbing
    def body(self):
        n = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(n) if n else b""

    def json_body(self, raw):
        try:
            return json.loads(raw.decode("utf-8")) if raw else {}
        except ValueError:
            return None

    truncate_next = False

    def send(self, status, payload=None, raw=None, ctype="application/json"):
        data = raw if raw is not None else (b"" if payload is None else
                                            json.dumps(payload, ensure_ascii=False).encode("utf-8"))
        self.send_response(status)
        if ctype:
            self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if self.truncate_next:
            # The connection breaks mid-reply: half the body, then nothing.
            self.truncate_next = False
            self.wfile.write(data[:len(data) // 2])
            self.wfile.flush()
            self.close_connection = True
            self.connection.shutdown(2)
            return
        self.wfile.write(data)

    def do_GET(self):
        self.route("GET")

    def do_POST(self):
        self.route("POST")

    def route(self, method):
        raw = self.body()
        # A server takes the absolute form of a request target too (some clients use it inside
        # a proxy's tunnel): only the path and query count.
        if self.path.startswith(("http://", "https://")):
            rest = self.path.split("://", 1)[1]
            self.path = "/" + rest.split("/", 1)[1] if "/" in rest else "/"
        if self.path.startswith("/admin/"):
            return self.admin(method, self.path[len("/admin/"):].split("?")[0], raw)
        ep = endpoint_of(self.path)
        with STATE.cv:
            if STATE.record:
                STATE.requests.append({"method": method, "path": self.path, "conn": self.conn,
                                       "authorization": self.headers.get("Authorization"),
                                       "content_type": self.headers.get("Content-Type"),
                                       "user_agent": self.headers.get("User-Agent"),
                                       "body": raw.decode("utf-8", "replace")})
            fault = STATE.take_fault(ep) if ep else None
            if fault and ep == "result" and not fault.get("truncate") and (
                    "status" in fault or fault.get("drop") or fault.get("oversize")):
                job_id = urllib.request.unquote(
                    self.path.split("?")[0][len("/api/pos-agent/jobs/"):-len("/result")])
                STATE.refused[job_id] = STATE.refused.get(job_id, 0) + 1
        if fault and fault.get("truncate"):
            self.truncate_next = True
            fault = dict(fault, truncate=False)
        if fault and self.apply_fault(fault):
            return
        if not ep:
            return self.send(404, {"error": "no existe"})
        if ep == "pair":
            return self.pair(raw)
        agent = self.agent()
        if agent is None:
            return self.send(401, {"error": "agente no autorizado"})
        if ep == "jobs":
            return self.poll(agent)
        body = self.json_body(raw)
        if body is None:
            return self.send(400, {"error": "cuerpo no válido"})
        with STATE.cv:
            if ep == "result":
                job_id = self.path.split("?")[0][len("/api/pos-agent/jobs/"):-len("/result")]
                STATE.handed.pop(urllib.request.unquote(job_id), None)
                STATE.results.append({"id": urllib.request.unquote(job_id), "body": body,
                                      "agent": agent["id"], "at": time.time()})
            elif ep == "status":
                STATE.statuses.append(body)
            elif ep == "drawer-log":
                STATE.drawer_logs.append(body)
            elif ep == "drawer-pin":
                STATE.drawer_pins.append(body)
            STATE.cv.notify_all()
        self.send(200, {"ok": True})

    def apply_fault(self, f):
        """True when the fault answered (or dropped) the request."""
        if f.get("delay"):
            time.sleep(float(f["delay"]))
        if f.get("drop"):
            self.close_connection = True
            self.connection.shutdown(2)
            return True
        if f.get("oversize"):
            pad = b'{"jobs":[],"pad":"' + b"x" * OVERSIZE + b'"}'
            self.send(int(f.get("status", 200)), raw=pad)
            return True
        if "status" in f:
            body = f.get("body")
            raw = body.encode("utf-8") if isinstance(body, str) else (
                b"" if body is None else json.dumps(body).encode("utf-8"))
            self.send(int(f["status"]), raw=raw)
            return True
        return False  # only a delay

    def agent(self):
        auth = self.headers.get("Authorization") or ""
        if not auth.startswith("Bearer "):
            return None
        with STATE.cv:
            a = STATE.tokens.get(auth[len("Bearer "):])
            return None if a is None or a.get("revoked") else a

    def pair(self, raw):
        body = self.json_body(raw) or {}
        code = str(body.get("code", ""))
        with STATE.cv:
            offer = STATE.codes.pop(code, None)
            if offer is None:
                return self.send(400, {"error": "El código no es válido o ha caducado"})
            token = "tok_" + uuid.uuid4().hex
            STATE.tokens[token] = offer
            STATE.pairings.append({"code": code, "host_name": body.get("host_name"),
                                   "version": body.get("version"), "token": token})
        agent = {"id": offer["id"], "name": offer["name"]}
        if offer.get("drawer_pin") is not None:
            agent["drawer_pin"] = offer["drawer_pin"]
        self.send(200, {"token": token, "agent": agent, "org": {"name": offer["org"]}})

    def poll(self, agent):
        wait = 15.0
        if "wait=" in self.path:
            try:
                wait = float(self.path.split("wait=", 1)[1].split("&")[0])
            except ValueError:
                pass
        end = time.monotonic() + max(0.0, min(wait, self.server.hold))
        redeliver = self.server.redeliver
        with STATE.cv:
            while not STATE.jobs and not agent.get("revoked"):
                if redeliver:
                    now = time.monotonic()
                    again = [j for j, at in STATE.handed.values() if now - at >= redeliver]
                    if again:
                        STATE.jobs = again
                        break
                left = end - time.monotonic()
                if left <= 0:
                    break
                STATE.cv.wait(min(left, 0.5) if redeliver else left)
            if agent.get("revoked"):
                return self.send(401, {"error": "agente no autorizado"})
            jobs, STATE.jobs = STATE.jobs, []
            for j in jobs:
                STATE.deliveries[j["id"]] = STATE.deliveries.get(j["id"], 0) + 1
                if redeliver:
                    STATE.handed[j["id"]] = (j, time.monotonic())
            reply = {"jobs": jobs}
            if STATE.pin is not None:
                reply["drawer_pin"] = STATE.pin
        self.send(200, reply)

    # ---- admin side
    def admin(self, method, what, raw):
        body = self.json_body(raw)
        if body is None:
            return self.send(400, {"error": "cuerpo no válido"})
        with STATE.cv:
            if method == "GET":
                lists = {"results": STATE.results, "statuses": STATE.statuses,
                         "drawer-logs": STATE.drawer_logs, "drawer-pins": STATE.drawer_pins,
                         "requests": STATE.requests, "pairings": STATE.pairings,
                         "state": STATE.snapshot(), "health": {"ok": True},
                         "refused": STATE.refused, "deliveries": STATE.deliveries,
                         "tls": {"handshakes": STATE.handshakes, "refused": STATE.tls_refused}}
                if what not in lists:
                    return self.send(404, {"error": "no existe"})
                return self.send(200, lists[what])
            if what == "pair-code":
                code = "%06d" % random.randrange(1000000)
                while code in STATE.codes:
                    code = "%06d" % random.randrange(1000000)
                STATE.codes[code] = self.offer(body)
                return self.send(200, {"code": code})
            if what == "agents":
                token = body.get("token") or "tok_" + uuid.uuid4().hex
                STATE.tokens[token] = self.offer(body)
                return self.send(200, {"token": token})
            if what == "jobs":
                job = {"id": body.get("id") or "job_" + uuid.uuid4().hex[:12],
                       "kind": body.get("kind", "ticket")}
                if "payload" in body:
                    job["payload"] = body["payload"]
                elif "hex" in body:
                    job["payload"] = base64.b64encode(bytes.fromhex(body["hex"])).decode()
                else:
                    job["payload"] = base64.b64encode(body.get("text", "").encode("utf-8")).decode()
                STATE.jobs.append(job)
                STATE.cv.notify_all()
                return self.send(200, job)
            if what == "revoke":
                for a in STATE.tokens.values():
                    a["revoked"] = True
                STATE.cv.notify_all()
                return self.send(200, {"ok": True})
            if what == "drawer-pin":
                STATE.pin = body.get("pin")
                return self.send(200, {"ok": True})
            if what == "fault":
                STATE.faults.append(dict(body))
                return self.send(200, {"ok": True})
            if what == "chaos":
                STATE.chaos = dict(body)
                STATE.rng = random.Random(body.get("seed", 0))
                return self.send(200, {"ok": True})
            if what == "quiet":
                STATE.record = bool(body.get("requests", False))
                return self.send(200, {"ok": True})
            if what == "reset":
                STATE.reset()
                STATE.cv.notify_all()
                return self.send(200, {"ok": True})
        return self.send(404, {"error": "no existe"})

    @staticmethod
    def offer(body):
        pin = body["drawer_pin"] if "drawer_pin" in body else 0
        return {"id": body.get("agent_id") or "ag_" + uuid.uuid4().hex[:8],
                "name": body.get("agent_name", "Caja 1"), "org": body.get("org_name", "Tienda de prueba"),
                "drawer_pin": pin}


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    tls = None  # ssl.SSLContext with --tls
    hold = MAX_HOLD
    redeliver = 0.0

    def get_request(self):
        sock, addr = super().get_request()
        if self.tls:
            sock = self.tls.wrap_socket(sock, server_side=True, do_handshake_on_connect=False)
        return sock, addr

    def handle_error(self, request, client_address):
        # A refused certificate or a client gone mid-reply is part of the tests, not news.
        if isinstance(sys.exc_info()[1], (ssl.SSLError, ConnectionError, TimeoutError)):
            return
        super().handle_error(request, client_address)


def admin_call(url, what, body=None):
    data = None if body is None else json.dumps(body).encode()
    req = urllib.request.Request(url.rstrip("/") + "/admin/" + what, data=data,
                                 method="GET" if data is None else "POST")
    with urllib.request.urlopen(req, timeout=10) as r:
        return json.loads(r.read().decode())


def main():
    ap = argparse.ArgumentParser(description="Stand-in for the Tavelo service")
    sub = ap.add_subparsers(dest="cmd")
    s = sub.add_parser("serve")
    s.add_argument("--port", type=int, default=8787)
    s.add_argument("--port-file", help="write the port here once listening (with --port 0)")
    s.add_argument("--tls", nargs=2, metavar=("CERT", "KEY"), help="serve HTTPS with this PEM pair")
    s.add_argument("--hold", type=float, default=MAX_HOLD, help="longest hold of a poll, seconds")
    s.add_argument("--redeliver", type=float, default=0,
                   help="hand a job out again when its result has not come this many seconds later")
    c = sub.add_parser("code")
    c.add_argument("--url", default="http://127.0.0.1:8787")
    t = sub.add_parser("ticket")
    t.add_argument("--url", default="http://127.0.0.1:8787")
    t.add_argument("text", nargs="?", default=None)
    args = ap.parse_args()

    if args.cmd == "code":
        print(admin_call(args.url, "pair-code", {})["code"])
        return
    if args.cmd == "ticket":
        text = args.text or ("\x1b@Tavelo Varno\nTicket de prueba\n%s\n\n\n" % time.strftime("%H:%M:%S"))
        print(admin_call(args.url, "jobs", {"kind": "ticket", "text": text})["id"])
        return
    port = getattr(args, "port", 8787)
    srv = Server(("127.0.0.1", port), Handler)
    srv.hold = max(0.0, min(args.hold, MAX_HOLD))
    srv.redeliver = max(0.0, args.redeliver)
    scheme = "http"
    if args.tls:
        srv.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        srv.tls.load_cert_chain(args.tls[0], args.tls[1])
        scheme = "https"
    if getattr(args, "port_file", None):
        with open(args.port_file + ".tmp", "w") as f:
            f.write(str(srv.server_address[1]))
        import os
        os.replace(args.port_file + ".tmp", args.port_file)
    sys.stdout.write("fake-service escuchando en %s://127.0.0.1:%d\n" % (scheme, srv.server_address[1]))
    sys.stdout.flush()
    try:
        srv.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
