#!/usr/bin/env python3
"""Quit stress: the running agent is ended the way the setup program ends it before an update or
an uninstall (`-quit-running` of the installed program), over and over, while it takes jobs.

    quit_stress.py AGENT [--rounds 300] [--seed 1] [--limit 30]

AGENT is the Linux binary, or the Windows build's TaveloVarno.exe: then the setup program beside
it installs the program into the Wine prefix, and both the agent and the quit request run from the
program folder there (agents.py). Run it inside its own network namespace (the agent's port is
fixed):
    unshare --net sh -c 'ip link set lo up && bench/quit_stress.py build/windows/TaveloVarno.exe --rounds 300'
    unshare --net sh -c 'ip link set lo up && bench/quit_stress.py build/linux/tavelo-varno --rounds 300'

The agent is paired with the stand-in service (tools/fake-service) once; its pairing stays in
config.json. Each round starts it, queues a few jobs (none to six; each job's printed bytes carry
its id) at random moments, and after a random time (0 to 1.5 s, so that some quits meet a job
being printed or reported and some an idle poll) runs the quit request and waits for the agent's
process to end. A quit request that ends with a status the program never gives (it ended before
it had an answer: it could not start, or ended abnormally) is run once more, as the setup program
does, and counted apart with what it printed. A quit that does not return with "ended" (3) within
--limit seconds, or whose agent's process is still there after it, is a hang: its round and time are recorded, the agent is
killed and the rounds go on. The service hands a job out again when its result has not come
5 s after it was handed out (a quit agent's jobs, and jobs that a quit agent's poll, still held
open at the service, took after the agent had gone). At the end one more agent runs until every
job has a result.

Checks: no job printed twice, every job printed once with a result that says ok (a job with no
print or no ok result is lost), no quit hung. Figures: jobs lost and duplicated, quits that hung,
quit time median and worst (from starting the quit request to the agent's process gone).
Exit status 0 when all hold.
"""
import argparse
import base64
import json
import os
import random
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import agents
from benchlib import local_request, page_token, port_open, report_failures, wait_for
from soak import Service

REDELIVER = 5
# Every exit status of -quit-running: none running, ended, still running, another program.
QUIT_STATUSES = {0, 3, 4, 5}
MARK = re.compile(rb"<<JOB (quit-\d+)>>")


def print_tail(what, path, lines):
    """Prints the last lines of a text file, or why it could not be read."""
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8", "replace").splitlines()[-lines:]
    except OSError as e:
        text = ["(not readable: %s)" % e]
    print("%s, its last %d lines:\n  %s" % (what, lines, "\n  ".join(text)), flush=True)


class QuitStress:
    def __init__(self, args):
        self.args = args
        self.rng = random.Random(args.seed)
        self.home = tempfile.mkdtemp(prefix="tv-quit-")
        self.service = None
        self.build = agents.build_for(args.agent, self.home)
        self.target = self.build.target(0)
        # Like the real service, it hands out again a job whose result has not come within a few
        # seconds: a quit agent's jobs, and those a poll of a quit agent took after it had gone
        # (the service holds a poll open until it has jobs or its time is up).
        # Polls are held 2 s at most, so that the poll a quit agent leaves open at the service is
        # soon gone and the next agent takes most jobs itself.
        self.service = Service(self.home, ["--redeliver", str(REDELIVER), "--hold", "2"])
        self.key = os.path.join(self.build.data, "ipc.key")
        self.stderr_path = os.path.join(self.home, "agents.stderr")
        self.issued = 0
        self.queued = set()
        self.quit_times = []
        self.hangs = []        # (round, seconds, what)
        self.quit_codes = {}
        self.reruns = []       # (round, status, stderr): quit requests run again
        self.seen = 0          # bytes of the print file already read
        self.printed_in = {}   # job id -> the rounds whose agent printed it
        self.unreported = []   # (round, job id): printed, and no result when its agent had gone

    # ---- the agent
    def start(self):
        if os.path.exists(self.key):
            os.remove(self.key)  # left by a killed agent: wait for this start's own
        # What the agents and Wine say on standard error (a crash's report among it) goes to one
        # file, read when a job goes without a result.
        with open(self.stderr_path, "ab") as said:
            proc = self.build.start(stderr=said)
        wait_for(lambda: proc.poll() is not None or (port_open() and os.path.exists(self.key)),
                 120, "the agent's port and ipc.key")
        if proc.poll() is not None:
            raise AssertionError("the agent ended at start (%s)" % proc.poll())
        return proc

    def pair(self):
        with open(os.path.join(self.build.data, "config.json"), "w", encoding="utf-8") as f:
            json.dump({"printer": self.target.name, "printer_manual": True, "setup_done": True,
                       "server": self.service.url}, f)
        proc = self.start()
        token = page_token(60)

        def attempt():
            code = self.service.admin("pair-code", {"agent_name": "Caja quit",
                                                    "org_name": "Tienda quit"})["code"]
            status, _ = local_request("POST", "/api/pair", token, {"code": code})
            return status == 200
        wait_for(attempt, 120, "a pairing", step=0.5)
        return proc

    def run_quit(self, limit):
        """One run of the quit request: its exit status (None when it did not return within
        `limit`) and what it printed on stderr."""
        try:
            done = subprocess.run(self.build.quit_command(), env=self.build.env, timeout=limit,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
            return done.returncode, done.stderr
        except subprocess.TimeoutExpired as e:
            return None, e.stderr or b""

    def quit(self, proc, round_no):
        """Runs the quit request as the setup program does; the seconds until the agent's process
        was gone, or None when it hung."""
        started = time.monotonic()
        code, said = self.run_quit(self.args.limit)
        if code is not None and code not in QUIT_STATUSES:
            # Like the setup program: a run that ended before it had an answer is run once more.
            self.reruns.append((round_no, code, said.decode("utf-8", "replace").strip()[-400:]))
            print("RUN AGAIN round %d at %s: the quit request returned %d; it said: %s" %
                  (round_no, time.strftime("%H:%M:%S"), code, self.reruns[-1][2]), flush=True)
            code, said = self.run_quit(max(1, self.args.limit - (time.monotonic() - started)))
        self.quit_codes[code] = self.quit_codes.get(code, 0) + 1
        left = max(0.5, self.args.limit - (time.monotonic() - started))
        ended = proc.wait(left)
        took = time.monotonic() - started
        # After a run again, "none running" is as good: the first run may have asked already.
        if (code == 3 or (code == 0 and self.reruns and self.reruns[-1][0] == round_no)) and ended:
            self.quit_times.append(took)
            return took
        what = ("the quit request did not return" if code is None else
                "the quit request returned %d" % code) + \
               ("" if ended else ", the agent's process still there") + \
               ("; it said: %s" % said.decode("utf-8", "replace").strip()[-400:] if said.strip()
                else "")
        self.hangs.append((round_no, took, what, time.strftime("%H:%M:%S")))
        print("HANG round %d at %s after %.1f s: %s" % (round_no, time.strftime("%H:%M:%S"), took,
                                                        what), flush=True)
        proc.kill()
        return None

    # ---- jobs
    def add_job(self):
        jid = "quit-%06d" % self.issued
        self.issued += 1
        self.queue(jid)

    def queue(self, jid):
        n = int(jid.split("-")[1])
        filler = ("%d " % n) * (1 + n % 40)
        body = b"\x1b@<<JOB " + jid.encode() + b">>" + filler.encode() + b"\n\x1dV\x00"
        self.service.admin("jobs", {"id": jid, "kind": "ticket",
                                    "payload": base64.b64encode(body).decode()})
        self.queued.add(jid)

    def answered(self):
        return {r["id"] for r in self.service.admin("results")}

    # ---- the run
    def round(self, round_no, proc):
        moments = sorted(self.rng.uniform(0, 1.5) for _ in range(self.rng.randint(0, 6)))
        quit_at = self.rng.uniform(0, 1.5)
        t0 = time.monotonic()
        for m in [m for m in moments if m < quit_at]:
            time.sleep(max(0.0, t0 + m - time.monotonic()))
            self.add_job()
        time.sleep(max(0.0, t0 + quit_at - time.monotonic()))
        return self.quit(proc, round_no)

    def after_round(self, round_no):
        """Which jobs this round's agent printed, and which of them it ended without reporting:
        those are printed again by the next agent, which does not know them."""
        data = self.target.contents()
        new, self.seen = data[self.seen:], len(data)
        done = self.answered()
        for m in MARK.finditer(new):
            jid = m.group(1).decode()
            self.printed_in.setdefault(jid, []).append(round_no)
            if jid not in done:
                self.unreported.append((round_no, jid))

    def drain(self, timeout):
        self.requests_before = len(self.service.admin("requests"))
        proc = self.start()
        end = time.monotonic() + timeout
        while self.queued - self.answered():
            ended = proc.poll()
            if ended is not None or time.monotonic() > end:
                missing = sorted(self.queued - self.answered())
                self.tell_about(missing[:5])
                raise AssertionError("%d jobs without a result at the end, e.g. %s%s" % (
                    len(missing), missing[:5],
                    "" if ended is None else "; the last agent ended by itself (%s)" % ended))
            time.sleep(0.2)
        self.quit(proc, "final")

    def tell_about(self, jobs):
        """What is known of jobs that never got a result: the requests the service had from the
        last agent, what it did with those jobs, which agents printed them, and the end of the
        agents' log and standard error."""
        handed = self.service.admin("deliveries")
        last = [r["method"] + " " + r["path"]
                for r in self.service.admin("requests")[self.requests_before:]]
        print("requests of the last agent: %d (%d polls), the last ones:\n  %s" % (
            len(last), sum(1 for r in last if r.startswith("GET /api/pos-agent/jobs")),
            "\n  ".join(last[-12:])), flush=True)
        for jid in jobs:
            print("%s: handed out %d times, printed in rounds %s" %
                  (jid, handed.get(jid, 0), self.printed_in.get(jid, [])), flush=True)
        print_tail("the agents' log", os.path.join(self.build.data, "tavelo-varno.log"), 60)
        print_tail("their standard error", self.stderr_path, 40)

    def run(self):
        a = self.args
        t0 = time.monotonic()
        proc = self.pair()
        self.quit(proc, 0)
        for round_no in range(1, a.rounds + 1):
            proc = self.start()
            self.round(round_no, proc)
            self.after_round(round_no)
            if round_no % 25 == 0:
                print("%d rounds, %d jobs, %d hangs, %.0f s" %
                      (round_no, self.issued, len(self.hangs), time.monotonic() - t0), flush=True)
        self.figures_before_drain = len(self.answered())
        self.drain(120)
        elapsed = time.monotonic() - t0

        printed = {}
        for m in MARK.finditer(self.target.contents()):
            printed[m.group(1).decode()] = printed.get(m.group(1).decode(), 0) + 1
        results = {}
        for r in self.service.admin("results"):
            results.setdefault(r["id"], []).append(r["body"])
        twice = sorted(j for j, n in printed.items() if n > 1)
        lost = sorted(j for j in self.queued
                      if printed.get(j, 0) == 0 or not any(b.get("ok") is True
                                                           for b in results.get(j, [])))
        times = sorted(self.quit_times)
        print("build: %s" % ("Windows (installed, Wine)" if self.build.windows else "Linux"))
        print("rounds: %d  seed: %d  time: %.0f s" % (a.rounds, a.seed, elapsed))
        handed = self.service.admin("deliveries")
        print("jobs: %d issued, %d handed out again, %d printed, %d with a result" %
              (self.issued, sum(n - 1 for n in handed.values()), len(printed), len(results)))
        print("jobs answered before the final run: %d" % self.figures_before_drain)
        print("quit exit statuses: %s" % {("hung" if k is None else k): v
                                           for k, v in self.quit_codes.items()})
        if times:
            print("quit time: median %.2f s, worst %.2f s (%d quits)" %
                  (statistics.median(times), times[-1], len(times)))
        print("quit requests run again after a status the program never gives: %d %s" %
              (len(self.reruns), [r[:2] for r in self.reruns]))
        print("printed by an agent that ended before its result reached the service: %d %s" %
              (len(self.unreported), self.unreported[:10]))
        print("lost: %d  printed twice: %d  quits that hung: %d" %
              (len(lost), len(twice), len(self.hangs)))
        failures = []
        if lost:
            failures.append("lost jobs, e.g. %s" % lost[:5])
        if twice:
            failures.append("jobs printed twice, e.g. %s" % ", ".join(
                "%s (in rounds %s)" % (j, self.printed_in.get(j, ["final"])) for j in twice[:5]))
        for h in self.hangs:
            failures.append("round %s at %s: %s after %.1f s" % (h[0], h[3], h[2], h[1]))
        return report_failures(failures, 30)

    def close(self):
        if self.service:
            self.service.close()
        if self.build:
            self.build.close()
        shutil.rmtree(self.home, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("agent")
    ap.add_argument("--rounds", type=int, default=300)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--limit", type=float, default=30.0,
                    help="seconds a quit may take before it counts as hung")
    args = ap.parse_args()
    q = QuitStress(args)
    try:
        return q.run()
    finally:
        q.close()


if __name__ == "__main__":
    sys.exit(main())
