#!/usr/bin/env python3
"""Soak under service faults: the real agent against the stand-in service, which answers with
seeded random faults, while the page's actions run in parallel.

    soak.py AGENT [--jobs 10000] [--seed 1] [--stall 45]
    soak.py AGENT --short            a few hundred jobs, for CI

AGENT is the Linux binary, or the Windows build's TaveloVarno.exe: then the setup program beside
it installs the program into the Wine prefix and the installed program runs (see agents.py).
Run it inside its own network namespace (the agent's port is fixed):
    unshare --net sh -c 'ip link set lo up && bench/soak.py build/linux/tavelo-varno'
    unshare --net sh -c 'ip link set lo up && bench/soak.py build/windows/TaveloVarno.exe'

The service (tools/fake-service, chaos mode) answers 20 % of polls with 500 or 503 and every
error-body shape, breaks 10 % of poll replies mid-reply, sends an oversize or a non-JSON reply now
and then, stalls polls past the client's 40-second limit, refuses or breaks some result and
drawer-log uploads. The jobs include a few with invalid base64 and re-deliveries of jobs already
printed; halfway the service revokes the token and the harness pairs again through the page's
action. Meanwhile drawer openings, test tickets, printer choices and event streams (read or
dropped) run against the local API. Jobs that never got a result are delivered again at the end,
as the service would.

At the end it checks: every job printed at most once and exactly once when its result says ok
(the printed bytes carry the job id), a result for every job unless three uploads of it were
refused, every acknowledged drawer opening on the service or pending in config.json, the agent
still running, its RSS within 1 MB of the RSS after warm-up, and its thread count back to idle.
Exit status 0 when all hold.
"""
import argparse
import base64
import http.client
import json
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time
import urllib.request

import agents
from benchlib import HOST, PORT, local_request, port_open, proc_status, report_failures, wait_for

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "tools", "fake-service", "fake_service.py")
MARK = re.compile(rb"<<JOB (soak-\d+)>>")


class Service:
    def __init__(self, workdir, options=()):
        port_file = os.path.join(workdir, "service.port")
        self.proc = subprocess.Popen([sys.executable, FAKE, "serve", "--port", "0",
                                      "--port-file", port_file] + list(options),
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        wait_for(lambda: os.path.exists(port_file), 180, "the stand-in service")
        with open(port_file) as f:
            self.url = "http://127.0.0.1:%d" % int(f.read())

    def admin(self, what, body=None):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.url + "/admin/" + what, data=data,
                                     method="GET" if data is None else "POST")
        with urllib.request.urlopen(req, timeout=120) as r:
            return json.loads(r.read().decode())

    def close(self):
        self.proc.kill()
        self.proc.wait()


def rss_and_threads(pid):
    return proc_status(pid, "VmRSS"), proc_status(pid, "Threads")


class Actions:
    """The page's actions in parallel, each kind on its own thread, until stopped."""

    def __init__(self, token, targets, rng, kinds=("drawer", "test", "printer", "stream")):
        self.token, self.targets, self.rng = token, targets, rng
        self.running = threading.Event()
        self.quit = False
        self.busy = 0
        self.lock = threading.Lock()
        self.openings = 0
        self.openings_inflight = 0
        self.counts = {"drawer": 0, "repeats": 0, "test": 0, "printer": 0, "streams": 0,
                       "refused": 0}
        self.errors = []
        self.threads = [threading.Thread(target=self.loop, args=(k, random.Random(rng.random())),
                                         daemon=True)
                        for k in ("drawer", "test", "printer", "stream", "stream") if k in kinds]

    def start(self):
        for t in self.threads:
            t.start()

    def loop(self, kind, rng):
        pauses = {"drawer": (0.05, 0.3), "test": (0.5, 2.0), "printer": (0.5, 2.0),
                  "stream": (0.02, 0.2)}
        while not self.quit:
            if not self.running.wait(0.2):
                continue
            with self.lock:
                self.busy += 1
            try:
                getattr(self, kind)(rng)
            except (OSError, http.client.HTTPException) as e:
                self.errors.append("%s: %r" % (kind, e))
            finally:
                with self.lock:
                    self.busy -= 1
            time.sleep(rng.uniform(*pauses[kind]))

    def ok(self, status, raw):
        try:
            return status == 200 and json.loads(raw) == {"ok": True}
        except ValueError:
            return False

    def drawer(self, rng):
        with self.lock:
            self.openings_inflight += 1
        # Either pin: a second pulse on the same pin within 2 s is a repeat, answered as such and
        # not an opening.
        status, raw = local_request("POST", "/api/drawer", self.token, {"pin": rng.choice((0, 1))})
        with self.lock:
            self.openings_inflight -= 1
            if self.ok(status, raw):
                self.openings += 1
                self.counts["drawer"] += 1
            elif status == 200 and raw.strip() == b'{"ok":true,"repeat":true}':
                self.counts["repeats"] += 1
            else:
                self.counts["refused"] += 1
                self.errors.append("drawer: %d %r" % (status, raw[:200]))

    def test(self, rng):
        status, raw = local_request("POST", "/api/test", self.token, {})
        if not self.ok(status, raw):
            self.errors.append("test: %d %r" % (status, raw[:200]))
        self.counts["test"] += 1

    def printer(self, rng):
        status, raw = local_request("POST", "/api/printer", self.token, {"target": rng.choice(self.targets)})
        if not self.ok(status, raw):
            self.errors.append("printer: %d %r" % (status, raw[:200]))
        self.counts["printer"] += 1

    def stream(self, rng):
        """Opens an event stream; reads its first snapshot and sometimes a few more, or drops it
        at once without reading; then closes the socket without a word."""
        s = socket.create_connection((HOST, PORT), timeout=30)
        try:
            s.sendall(("GET /api/events?t=%s HTTP/1.1\r\nHost: %s:%d\r\n\r\n" %
                       (self.token, HOST, PORT)).encode())
            if rng.random() < 0.3:
                return  # dropped before reading anything
            data = b""
            closed = False
            want = rng.randint(1, 3)
            end = time.monotonic() + rng.uniform(0.1, 1.5)
            while data.count(b"\n\n") < want and time.monotonic() < end:
                s.settimeout(max(0.01, end - time.monotonic()))
                try:
                    chunk = s.recv(65536)
                except socket.timeout:
                    break
                if not chunk:
                    closed = True
                    break
                data += chunk
            # Leaving before the first bytes is fine; a refusal or a stream the agent closed is not.
            if (data and not data.startswith(b"HTTP/1.1 200")) or closed:
                self.errors.append("stream: %r" % data[:100])
        finally:
            s.close()
            self.counts["streams"] += 1

    def pause(self):
        self.running.clear()
        wait_for(lambda: self.busy == 0, 120, "the page's actions to finish")

    def stop(self):
        self.pause()
        self.quit = True
        for t in self.threads:
            t.join(30)


class Soak:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.home = tempfile.mkdtemp(prefix="tv-soak-")
        self.agent = self.service = self.stderr = self.build = None
        self.build = agents.build_for(args.agent, self.home)
        self.data = self.build.data
        self.targets = [self.build.target(i) for i in range(2)]
        self.jobs = {}        # id -> payload
        self.invalid = set()  # ids whose payload is not base64
        self.issued = 0
        self.redelivered = 0
        self.figures = {}

    # ---- set-up
    def start(self):
        self.service = Service(self.home)
        # The service's address in the configuration, as a shop's agent has it.
        with open(os.path.join(self.data, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"printer": self.targets[0].name, "printer_manual": True, "setup_done": True,
                       "server": self.service.url}, f)
        self.stderr = open(os.path.join(self.home, "agent.stderr"), "wb")
        self.agent = self.build.start(stderr=self.stderr)
        wait_for(lambda: self.agent.poll() is not None or port_open(), 60, "the agent's port")
        status, page = local_request("GET", "/")
        self.token = re.search(rb'"([0-9a-f]{48})"', page).group(1).decode()
        self.pair()

    def state(self):
        status, raw = local_request("GET", "/api/state", self.token)
        return json.loads(raw)

    def pair(self):
        def attempt():
            code = self.service.admin("pair-code", {"agent_name": "Caja soak",
                                                    "org_name": "Tienda soak"})["code"]
            status, raw = local_request("POST", "/api/pair", self.token, {"code": code})
            return status == 200
        wait_for(attempt, 120, "a pairing", step=0.5)

    def chaos(self, on):
        if not on:
            self.service.admin("chaos", {})
            return
        a = self.args
        self.service.admin("chaos", {
            "seed": a.seed, "stall": a.stall,
            # The short run meets oversize replies ten times as often, so that its 300 jobs see
            # enough of them to show memory kept after them.
            "jobs": {"error": 0.20, "drop": 0.03, "truncate": 0.07,
                     "oversize": 0.05 if a.short else 0.005,
                     "nonjson": 0.01, "stall": 0.0 if a.short else 0.0005},
            "result": {"error": 0.15, "drop": 0.03, "truncate": 0.02},
            "drawer-log": {"error": 0.10, "truncate": 0.05},
            "status": {"error": 0.10, "drop": 0.02}})

    # ---- jobs
    def add_job(self):
        n = self.issued
        self.issued += 1
        jid = "soak-%06d" % n
        if self.rng.random() < 0.01:
            payload = "no es base64 %d!" % n
            self.invalid.add(jid)
        else:
            filler = "".join(self.rng.choice("abcdefghij0123456789 \n")
                             for _ in range(self.rng.randint(10, 400)))
            body = b"\x1b@<<JOB " + jid.encode() + b">>" + filler.encode() + b"\n\x1dV\x00"
            payload = base64.b64encode(body).decode()
        self.jobs[jid] = payload
        self.service.admin("jobs", {"id": jid, "kind": "ticket", "payload": payload})

    def results(self):
        """job id -> the outcome of its last accepted result."""
        out = {}
        for r in self.service.admin("results"):
            out[r["id"]] = r["body"]
        return out

    def feed(self, upto, revoke_at=None):
        """Queues jobs until `upto` have been issued, keeping a few waiting; re-delivers some
        already answered; revokes the token once `revoke_at` jobs have been issued."""
        while self.issued < upto:
            if self.agent.poll() is not None:
                raise AssertionError("the agent ended (%s)" % self.agent.poll())
            if revoke_at is not None and self.issued >= revoke_at:
                self.revoke_and_pair()
                revoke_at = None
            queued = self.service.admin("state")["queued"]
            if queued < 8:
                for _ in range(self.rng.randint(1, 8)):
                    if self.issued < upto:
                        self.add_job()
                if self.rng.random() < 0.3 and self.issued > 10:
                    jid = "soak-%06d" % self.rng.randrange(self.issued - 10)
                    self.service.admin("jobs", {"id": jid, "kind": "ticket",
                                                "payload": self.jobs[jid]})
                    self.redelivered += 1
            time.sleep(0.05)

    def revoke_and_pair(self):
        self.service.admin("revoke", {})
        wait_for(lambda: self.state()["conn"] == "unpaired", 180, "the agent to notice the revocation",
                 step=0.2)
        self.pair()
        self.figures["revoked at job"] = self.issued

    def drain(self, timeout):
        """Waits until every job has a result (or three refused uploads), delivering again
        what got no result, as the service would."""
        end = time.monotonic() + timeout
        rounds = 0
        while True:
            res = self.results()
            refused = self.service.admin("refused")
            missing = [j for j in self.jobs if j not in res and refused.get(j, 0) < 3]
            if not missing:
                return rounds
            if time.monotonic() > end:
                raise AssertionError("%d jobs still without a result, e.g. %s" %
                                     (len(missing), missing[:5]))
            if self.service.admin("state")["queued"] == 0:
                # Give what is in flight a moment (a stalled poll holds its jobs ~45 s).
                time.sleep(2)
                res = self.results()
                missing = [j for j in missing if j not in res]
                for jid in missing:
                    self.service.admin("jobs", {"id": jid, "kind": "ticket",
                                                "payload": self.jobs[jid]})
                rounds += 1
            time.sleep(1)

    # ---- measures
    def quiet_figures(self, what):
        """RSS and threads once the agent is idle: no local requests, no streams, no jobs."""
        time.sleep(2)
        rss, threads = rss_and_threads(self.agent.pid)
        # Worker threads of finished requests may take a moment to go.
        for _ in range(100):
            time.sleep(0.1)
            rss2, threads2 = rss_and_threads(self.agent.pid)
            if threads2 == threads:
                break
            rss, threads = rss2, threads2
        self.figures[what] = (rss, threads)
        return rss, threads

    def trace(self, path, t0):
        """Every few seconds: seconds, jobs issued, RSS, its anonymous and file-backed parts (KiB), threads."""
        with open(path, "w") as f:
            f.write("s jobs rss_kib anon_kib file_kib threads\n")
            while self.agent.poll() is None:
                try:
                    row = [proc_status(self.agent.pid, k)
                           for k in ("VmRSS", "RssAnon", "RssFile", "Threads")]
                except (OSError, KeyError):
                    break
                f.write("%.0f %d %d %d %d %d\n" % (time.monotonic() - t0, self.issued, *row))
                f.flush()
                time.sleep(self.args.trace_every)

    def printed(self):
        counts = {}
        for t in self.targets:
            for m in MARK.finditer(t.contents()):
                counts[m.group(1).decode()] = counts.get(m.group(1).decode(), 0) + 1
        return counts

    def run(self):
        a = self.args
        t0 = time.monotonic()
        self.start()
        idle = self.quiet_figures("idle (after pairing)")
        actions = Actions(self.token, [t.name for t in self.targets], random.Random(self.rng.random()),
                          a.only.split(","))
        actions.start()
        if a.trace:
            threading.Thread(target=self.trace, args=(a.trace, t0), daemon=True).start()
        self.chaos(True)
        if a.short:
            # One poll stalled past the client's limit, early on.
            self.service.admin("fault", {"endpoint": "jobs", "delay": a.stall})
        warm = max(20, a.jobs // 10)
        actions.running.set()
        self.feed(warm)
        actions.pause()
        self.drain(600)
        warm_rss, warm_threads = self.quiet_figures("after warm-up")
        actions.running.set()
        self.feed(a.jobs, revoke_at=a.jobs // 2)
        actions.stop()
        self.figures["drain rounds"] = self.drain(1800 if not a.short else 300)
        self.chaos(False)
        # Let the pending openings go up now that the service behaves, then settle.
        time.sleep(3)
        end_rss, end_threads = self.quiet_figures("at the end")
        if end_threads != idle[1]:
            # Under Wine a worker of the system's own thread pool may outlive the work it did by
            # some seconds; a thread of the agent's would stay.
            settled = time.monotonic()
            while end_threads != idle[1] and time.monotonic() - settled < 30:
                time.sleep(0.5)
                end_threads = proc_status(self.agent.pid, "Threads")
            self.figures["threads back to idle after"] = "%.1f s" % (time.monotonic() - settled)
        elapsed = time.monotonic() - t0

        failures = []
        if self.agent.poll() is not None:
            failures.append("the agent ended (%s)" % self.agent.poll())
        printed = self.printed()
        res = self.results()
        refused = self.service.admin("refused")
        twice = [j for j, n in printed.items() if n > 1]
        if twice:
            failures.append("%d jobs printed more than once, e.g. %s" % (len(twice), twice[:5]))
        for jid in self.jobs:
            r = res.get(jid)
            if jid in self.invalid:
                if printed.get(jid):
                    failures.append("%s has invalid base64 and was printed" % jid)
                if r is not None and r.get("ok") is not False:
                    failures.append("%s has invalid base64 and was reported %r" % (jid, r))
            elif r is not None and r.get("ok") is True and printed.get(jid, 0) != 1:
                failures.append("%s reported ok but printed %d times" % (jid, printed.get(jid, 0)))
            elif r is not None and r.get("ok") is not True:
                failures.append("%s failed: %r" % (jid, r))
            if r is None and refused.get(jid, 0) < 3:
                failures.append("%s has no result" % jid)
        events = set()
        for upload in self.service.admin("drawer-logs"):
            for e in upload.get("events") or []:
                events.add((e["at"], e["reason"]))
        with open(os.path.join(self.data, "config.json"), encoding="utf-8") as f:
            pending = json.load(f).get("pending_drawer_logs") or []
        known = events | {(p["at"], p["reason"]) for p in pending}
        if len(known) < actions.openings:
            failures.append("%d drawer openings acknowledged, %d on the service or pending" %
                            (actions.openings, len(known)))
        if actions.errors:
            failures.append("%d local requests went wrong, e.g. %s" %
                            (len(actions.errors), actions.errors[:3]))
        if end_rss > warm_rss + 1024:
            failures.append("RSS %d KiB at the end, %d KiB after warm-up" % (end_rss, warm_rss))
        if end_threads != idle[1]:
            failures.append("%d threads at the end, %d when idle" % (end_threads, idle[1]))

        print("jobs: %d issued (%d invalid base64), %d re-delivered on purpose, seed %d" %
              (self.issued, len(self.invalid), self.redelivered, a.seed))
        print("printed: %d distinct jobs; results: %d; uploads refused: %d" %
              (len(printed), len(res), sum(refused.values())))
        print("local: %s; drawer openings acknowledged %d, on the service %d, pending %d" %
              (actions.counts, actions.openings, len(events), len(pending)))
        for k, v in self.figures.items():
            print("%s: %s" % (k, v if not isinstance(v, tuple) else "RSS %d KiB, %d threads" % v))
        print("time: %.0f s" % elapsed)
        return report_failures(failures, 30)

    def close(self):
        if self.agent and self.agent.poll() is None:
            self.agent.kill()
        if self.service:
            self.service.close()
        if self.stderr:
            self.stderr.close()
        if self.build:
            self.build.close()
        shutil.rmtree(self.home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("agent")
    ap.add_argument("--jobs", type=int, default=10000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--stall", type=float, default=45.0,
                    help="seconds a stalled reply waits (past the client's 40 s)")
    ap.add_argument("--short", action="store_true", help="300 jobs, for CI")
    ap.add_argument("--only", default="drawer,test,printer,stream",
                    help="the local actions to run beside the jobs (comma list; '' for none)")
    ap.add_argument("--trace", help="write the agent's memory and threads to this file")
    ap.add_argument("--trace-every", type=float, default=10.0, help="seconds between trace rows")
    args = ap.parse_args()
    if args.short:
        args.jobs = min(args.jobs, 300)
    soak = Soak(args)
    try:
        return soak.run()
    finally:
        soak.close()


if __name__ == "__main__":
    sys.exit(main())
