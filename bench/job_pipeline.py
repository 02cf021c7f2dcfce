#!/usr/bin/env python3
"""Job pipeline of the Linux agent against the stand-in service (tools/fake-service, run in this
process): N jobs of 1 KiB, each enqueued once the previous one's result has come back, printed
to a file. Measures jobs/s and the per-job time from enqueue to result received, and the same
for a bare keep-alive client doing the same exchanges (one poll reply, one result post per job)
against the same service in the same run, in alternating rounds (3 unless given). Then the agent's memory and CPU while paired and
idle-polling.

    bench/job_pipeline.py BUILD_DIR [jobs] [idle_seconds] [rounds]

BUILD_DIR is the Linux build (tavelo-varno, config_tool, bench/bare_poll_client). The agent's
port 17321 must be free: run it alone or in a private network namespace:
    unshare --net sh -c 'ip link set lo up; bench/job_pipeline.py build/linux 10000'"""
import base64
import importlib.util
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
FAKE = os.path.join(HERE, "..", "tools", "fake-service", "fake_service.py")
TOKEN = "tok-bench"


def load_fake():
    spec = importlib.util.spec_from_file_location("fake_service", FAKE)
    mod = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(mod)
    return mod


def proc_stat(pid):
    """(RSS in KiB, CPU seconds used so far, threads)."""
    rss = threads = 0
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                rss = int(line.split()[1])
            elif line.startswith("Threads:"):
                threads = int(line.split()[1])
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    cpu = (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return rss, cpu, threads


def memory(pid):
    """RSS split into anonymous and file-backed pages, PSS, and the mappings holding the most."""
    out = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key = line.split(":")[0]
            if key in ("VmRSS", "RssAnon", "RssFile"):
                out[key] = int(line.split()[1])
    with open("/proc/%d/smaps_rollup" % pid) as f:
        for line in f:
            if line.startswith("Pss:"):
                out["Pss"] = int(line.split()[1])
    per, name = {}, ""
    with open("/proc/%d/smaps" % pid) as f:
        for line in f:
            parts = line.split()
            if "-" in parts[0] and len(parts) >= 5 and ":" in parts[3]:
                name = os.path.basename(parts[5]) if len(parts) > 5 else "[anon]"
            elif parts[0] == "Rss:":
                per[name] = per.get(name, 0) + int(parts[1])
    out["top"] = sorted(per.items(), key=lambda kv: -kv[1])[:8]
    return out


class Pipeline:
    def __init__(self, fake):
        self.fake = fake
        self.state = fake.STATE
        self.server = fake.Server(("127.0.0.1", 0), fake.Handler)
        self.url = "http://127.0.0.1:%d" % self.server.server_address[1]
        self.server.handle_error = self.quiet_error
        threading.Thread(target=self.server.serve_forever, daemon=True).start()
        self.payload = base64.b64encode(os.urandom(1024)).decode()

    @staticmethod
    def quiet_error(request, address):
        # An agent killed while its poll is held breaks the pipe; anything else is worth seeing.
        if not isinstance(sys.exc_info()[1], (BrokenPipeError, ConnectionResetError)):
            import traceback
            traceback.print_exc()

    def reset(self):
        with self.state.cv:
            # A poll still held for a stopped agent must not take the next run's jobs.
            for agent in self.state.tokens.values():
                agent["revoked"] = True
            self.state.cv.notify_all()
            self.state.reset()
            self.state.tokens[TOKEN] = self.fake.Handler.offer({"agent_name": "Caja bench"})

    def run_jobs(self, n, label):
        """Enqueues n jobs one after the other; per-job seconds from enqueue to result."""
        times = []
        st = self.state
        for i in range(n):
            with st.cv:
                # The lists that only the tests read would grow for ever: keep them short.
                del st.requests[:]
                done = len(st.results)
                t0 = time.perf_counter()
                st.jobs.append({"id": "%s-%d" % (label, i), "kind": "ticket", "payload": self.payload})
                st.cv.notify_all()
                while len(st.results) == done:
                    if not st.cv.wait(60):
                        raise RuntimeError("no result for job %d of %s" % (i, label))
                times.append(time.perf_counter() - t0)
                if st.results[-1]["body"] != {"ok": True}:
                    raise RuntimeError("job %d of %s failed: %s" % (i, label, st.results[-1]["body"]))
                del st.results[:-1]
        return times


def summary(times):
    s = sorted(times)
    total = sum(times)
    return {"jobs": len(times), "total_s": total, "jobs_per_s": len(times) / total,
            "p50_ms": 1000 * s[len(s) // 2], "p99_ms": 1000 * s[min(len(s) - 1, int(len(s) * 0.99))]}


def main():
    build = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 10000
    idle = float(sys.argv[3]) if len(sys.argv) > 3 else 60
    rounds = int(sys.argv[4]) if len(sys.argv) > 4 else 3
    agent_bin = os.path.join(build, "tavelo-varno")
    bare_bin = os.path.join(build, "bench", "bare_poll_client")
    config_tool = os.path.join(build, "config_tool")
    warm = 50
    p = Pipeline(load_fake())
    home = tempfile.mkdtemp(prefix="tv-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"))
    for k in ("HTTPS_PROXY", "HTTP_PROXY", "https_proxy", "http_proxy"):
        env.pop(k, None)
    agents = []

    def start_agent(name):
        data = os.path.join(home, name)
        os.makedirs(data)
        out = os.path.join(home, name + ".bin")
        open(out, "wb").close()
        subprocess.run([config_tool, os.path.join(data, "config.json"), TOKEN, out, "0"], env=env,
                       check=True, capture_output=True)
        cfg_path = os.path.join(data, "config.json")
        with open(cfg_path, encoding="utf-8") as f:
            cfg = json.load(f)
        cfg["printer_manual"] = True  # a file target is kept only when chosen by hand
        cfg.pop("pending_drawer_logs", None)
        with open(cfg_path, "w", encoding="utf-8") as f:
            json.dump(cfg, f, indent=2)
        a = subprocess.Popen([agent_bin, "-no-tray", "-data-dir", data, "-server", p.url], env=env,
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        agents.append(a)
        return a, out

    def stop(a):
        a.kill()
        a.wait()
        agents.remove(a)

    try:
        # Idle: a fresh agent, paired, holding its poll open (the service answers after 15 s) and
        # sending its heartbeat every 30 s.
        p.reset()
        a, _ = start_agent("idle")
        deadline = time.monotonic() + 30
        while not p.state.requests and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(2)
        rss0, cpu0, _ = proc_stat(a.pid)
        t0 = time.monotonic()
        peak = rss0
        while time.monotonic() - t0 < idle:
            time.sleep(1)
            peak = max(peak, proc_stat(a.pid)[0])
        rss1, cpu1, idle_threads = proc_stat(a.pid)
        elapsed = time.monotonic() - t0
        mem = memory(a.pid)
        floor_bin = os.path.join(build, "bench", "footprint_floor")
        floor = subprocess.Popen([floor_bin], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True)
        if floor.stdout.readline().strip() != "ready":
            raise RuntimeError("footprint_floor failed")
        floor_mem = memory(floor.pid)
        floor.stdin.close()
        floor.wait(10)
        polls = sum(1 for r in p.state.requests if r["path"].startswith("/api/pos-agent/jobs"))
        stop(a)

        # The bare client, then the agent, each after a warm-up of its own; several rounds in
        # turn, so that a quieter or busier spell of the machine falls on both alike.
        rows = []
        for r in range(rounds):
            p.reset()
            bare = subprocess.Popen([bare_bin, p.url, TOKEN, str(n + warm)], env=env)
            p.run_jobs(warm, "calentar-bare")
            bare_times = p.run_jobs(n, "bare")
            if bare.wait(60) != 0:
                raise RuntimeError("the bare client failed")
            p.reset()
            a, out = start_agent("jobs%d" % r)  # a fresh one: it would take the bare client's jobs
            p.run_jobs(warm, "calentar-agente")
            agent_times = p.run_jobs(n, "agente")
            rows.append((summary(bare_times), summary(agent_times)))
            printed = os.path.getsize(out)
            if printed != 1024 * (n + warm):
                raise RuntimeError("printed %d bytes, not %d" % (printed, 1024 * (n + warm)))
            busy_rss, _, busy_threads = proc_stat(a.pid)
            stop(a)

        print("agent idle-polling for %.0f s: RSS %.1f MiB (peak %.1f MiB; goal <= 8 MB), "
              "CPU %.3f%%, %d threads, %d polls" % (elapsed, rss1 / 1024, peak / 1024,
                                                  100 * (cpu1 - cpu0) / elapsed, idle_threads, polls))
        print("  of which anonymous %.1f MiB, file-backed (program and shared libraries) %.1f MiB; "
              "PSS %.1f MiB" % (mem["RssAnon"] / 1024, mem["RssFile"] / 1024, mem["Pss"] / 1024))
        print("  largest: " + ", ".join("%s %d KiB" % kv for kv in mem["top"]))
        print("  floor: the same system libraries loaded and initialised, nothing else: RSS %.1f MiB "
              "(anonymous %.1f MiB, file-backed %.1f MiB)" %
              (floor_mem["VmRSS"] / 1024, floor_mem["RssAnon"] / 1024, floor_mem["RssFile"] / 1024))
        print("jobs of 1 KiB, one at a time: %d per round, %d rounds (after %d warm-up jobs each)" %
              (n, rounds, warm))
        print("%-30s %10s %10s %9s %9s" % ("", "total s", "jobs/s", "p50 ms", "p99 ms"))
        ratios = []
        for r, (b, ag) in enumerate(rows, 1):
            for name, s in (("round %d bare client" % r, b), ("round %d agent" % r, ag)):
                print("%-30s %10.2f %10.0f %9.3f %9.3f" % (name, s["total_s"], s["jobs_per_s"],
                                                           s["p50_ms"], s["p99_ms"]))
            ratios.append(ag["total_s"] / b["total_s"])
        print("agent / bare time by round: " + ", ".join("%.2f" % x for x in ratios))
        print("agent / bare time, median of the rounds: %.2f (goal <= 1.3)" %
              statistics.median(ratios))
        print("agent after the jobs: RSS %.1f MiB, %d threads" % (busy_rss / 1024, busy_threads))
    finally:
        for a in list(agents):
            stop(a)
        p.server.shutdown()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
