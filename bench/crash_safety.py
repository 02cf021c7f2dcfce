#!/usr/bin/env python3
"""Crash safety: the real agent is killed with SIGKILL at random moments while it saves its
configuration in a tight loop, and config.json must survive every kill.

    crash_safety.py AGENT CONFIG_TOOL [--kills 1000] [--seed N] [--max-delay 0.4]

AGENT is the Linux binary, or the Windows build's TaveloVarno.exe (with config_tool.exe): then the
setup program beside it installs the program into the Wine prefix, the installed program runs on
its own data folder there, and the kill is a SIGKILL to the Windows process itself (agents.py).
Run it inside its own network namespace (the agent's port is fixed):
    unshare --net sh -c 'ip link set lo up && bench/crash_safety.py build/linux/tavelo-varno \\
        build/linux/config_tool --kills 1000'
    unshare --net sh -c 'ip link set lo up && bench/crash_safety.py build/windows/TaveloVarno.exe \\
        build/windows/config_tool.exe --kills 200'

Each round starts the agent on the file the previous kill left, then three clients hammer the
local API, each one request after the other: drawer openings on either pin (every one a save,
but for a repeat on the same pin within 2 s, which the agent answers as such), drawer pin
changes and printer choices. After a random delay the agent gets SIGKILL. Then:
  - config.json loads through the agent's own loader (config_tool -check): never missing, empty
    or half-written; the agent's next start logs no "configuración ilegible";
  - the openings pending before the round are still there, unchanged and first;
  - every opening whose request answered {"ok":true} is there (at most one more: the request
    in flight when the kill came may have saved without answering);
  - the pin and the printer are the last acknowledged value or the one in flight.
Exit status 0 when every round passed; figures on standard output.
"""
import argparse
import http.client
import json
import os
import random
import re
import shutil
import sys
import tempfile
import threading
import time

import agents
from benchlib import HOST, PORT, local_request, port_open, report_failures, wait_for

# Kept well under the agent's cap of 500 pending openings so that nothing is dropped on purpose.
TRIM_AT = 400


def acknowledged(status, raw):
    try:
        return status == 200 and json.loads(raw) == {"ok": True}
    except ValueError:
        return False


def repeat(status, raw):
    try:
        return status == 200 and json.loads(raw) == {"ok": True, "repeat": True}
    except ValueError:
        return False


class Client(threading.Thread):
    """Sends one kind of request after another until told to stop or the agent is gone.
    `acked` is the last value acknowledged, `inflight` the value of the request under way."""

    def __init__(self, token, path, values, rng):
        super().__init__(daemon=True)
        self.token, self.path, self.values, self.rng = token, path, values, rng
        self.acked_count = 0
        self.acked = None
        self.inflight = None
        self.stop = False
        self.errors = []

    def run(self):
        while not self.stop:
            value = self.rng.choice(self.values) if self.values else None
            self.inflight = value
            body = {} if value is None else value[1]
            try:
                status, raw = local_request("POST", self.path, self.token, body, timeout=10)
            except (OSError, http.client.HTTPException):
                return  # the agent was killed
            if acknowledged(status, raw):
                self.acked_count += 1
                self.acked = value
                self.inflight = None
            elif repeat(status, raw):
                self.inflight = None  # a drawer repeat within the quiet time: nothing saved
            else:
                self.errors.append((status, raw[:200]))
                return


def check_file(build, path):
    """The file as the agent's loader sees it, and as JSON; raises when it does not load."""
    r = build.check_config(path)
    if r.returncode != 0:
        size = os.path.getsize(path) if os.path.exists(path) else -1
        raise AssertionError("config.json does not load (%d bytes): %s" %
                             (size, r.stderr.decode(errors="replace").strip()))
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("agent")
    ap.add_argument("config_tool")
    ap.add_argument("--kills", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--max-delay", type=float, default=0.4,
                    help="longest run before the kill, in seconds")
    args = ap.parse_args()
    rng = random.Random(args.seed)

    home = tempfile.mkdtemp(prefix="tv-crash-")
    build = agents.build_for(args.agent, home, args.config_tool)
    try:
        return run(args, rng, build)
    finally:
        build.close()
        shutil.rmtree(home, ignore_errors=True)


def run(args, rng, build):
    data = build.data
    printers = [build.target(i).name for i in range(2)]
    cfg_path = os.path.join(data, "config.json")
    log_path = os.path.join(data, "tavelo-varno.log")
    cfg = {"printer": printers[0], "drawer_pin": 0, "setup_done": True, "printer_manual": True}
    with open(cfg_path, "w", encoding="utf-8") as f:
        json.dump(cfg, f)

    pins = [(p, {"pin": p}) for p in (0, 1)]
    targets = [(p, {"target": p}) for p in printers]
    totals = {"openings": 0, "pins": 0, "printers": 0, "trims": 0}
    failures = []
    started = time.monotonic()
    after = check_file(build, cfg_path)
    for round_no in range(1, args.kills + 1):
        before = after
        pending_before = before.get("pending_drawer_logs") or []
        if len(pending_before) > TRIM_AT:
            before["pending_drawer_logs"] = []
            with open(cfg_path, "w", encoding="utf-8") as f:
                json.dump(before, f)
            pending_before = []
            totals["trims"] += 1
        log_size = os.path.getsize(log_path) if os.path.exists(log_path) else 0

        proc = build.start()
        try:
            wait_for(lambda: proc.poll() is not None or port_open(), 180, "the agent's port", step=0.005)
            if proc.poll() is not None:
                raise AssertionError("agent ended early with %s" % proc.poll())
            status, page = local_request("GET", "/", timeout=10)
            m = re.search(rb'"([0-9a-f]{48})"', page)
            if status != 200 or not m:
                raise AssertionError("no token in the page (%d)" % status)
            token = m.group(1).decode()
            # A second pulse on the same pin within 2 s is a repeat the agent ignores: the
            # openings are asked on either pin, so that most of them are real ones.
            openings = [("a", {"pin": 0}), ("b", {"pin": 1})]
            clients = [Client(token, "/api/drawer", openings, random.Random(rng.random())),
                       Client(token, "/api/drawer-pin", pins, random.Random(rng.random())),
                       Client(token, "/api/printer", targets, random.Random(rng.random()))]
            for c in clients:
                c.start()
            time.sleep(rng.uniform(0, args.max_delay))
        finally:
            proc.kill()
        for c in clients:
            c.stop = True
            c.join(30)
        wait_for(lambda: not port_open(), 30, "the port to be free", step=0.005)

        drawer, pin, printer = clients
        totals["openings"] += drawer.acked_count
        totals["pins"] += pin.acked_count
        totals["printers"] += printer.acked_count
        try:
            for c in clients:
                if c.errors:
                    raise AssertionError("%s refused: %r" % (c.path, c.errors[0]))
            with open(log_path, encoding="utf-8") as f:
                f.seek(log_size)
                if "configuración ilegible" in f.read():
                    raise AssertionError("the agent found config.json unreadable at start")
            after = check_file(build, cfg_path)
            pending = after.get("pending_drawer_logs") or []
            if pending[:len(pending_before)] != pending_before:
                raise AssertionError("openings from before the round changed")
            added = len(pending) - len(pending_before)
            if not drawer.acked_count <= added <= drawer.acked_count + 1:
                raise AssertionError("%d openings acknowledged, %d in the file" %
                                     (drawer.acked_count, added))
            allowed_pins = {v[0] for v in (pin.acked, pin.inflight) if v is not None}
            if pin.acked is None:
                allowed_pins.add(before.get("drawer_pin", 0))
            if after.get("drawer_pin", 0) not in allowed_pins:
                raise AssertionError("pin %r, expected one of %r" %
                                     (after.get("drawer_pin"), allowed_pins))
            allowed_printers = {v[0] for v in (printer.acked, printer.inflight) if v is not None}
            if printer.acked is None:
                allowed_printers.add(before.get("printer", ""))
            if after.get("printer", "") not in allowed_printers:
                raise AssertionError("printer %r, expected one of %r" %
                                     (after.get("printer"), allowed_printers))
        except AssertionError as e:
            failures.append("round %d: %s" % (round_no, e))
            print("FAIL " + failures[-1], flush=True)
            if len(failures) >= 10:
                break
        if round_no % 50 == 0:
            print("%d kills, %d openings acknowledged so far" % (round_no, totals["openings"]),
                  flush=True)

    elapsed = time.monotonic() - started
    print("kills: %d  seed: %d  time: %.1fs" % (round_no, args.seed, elapsed))
    print("acknowledged: %d drawer openings, %d pin changes, %d printer choices (%d trims)" %
          (totals["openings"], totals["pins"], totals["printers"], totals["trims"]))
    return report_failures(failures)


if __name__ == "__main__":
    sys.exit(main())
