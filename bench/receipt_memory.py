#!/usr/bin/env python3
"""Private memory kept for receipt previews: the real Linux agent, paired, printing to a file,
gets 15 jobs of 256 KiB one after the other (the most the preview keeps is 2 MiB of them).

    unshare --net sh -c 'ip link set lo up && bench/receipt_memory.py build/linux'

Prints the agent's anonymous (private) RSS idle before the jobs and idle after them, and exits 1
when the jobs left more than 2 MiB + 512 KiB behind. Not part of CI.
"""
import base64
import json
import os
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import job_pipeline  # noqa: E402


def anon(pid):
    return job_pipeline.memory(pid)["RssAnon"]


def main():
    build = sys.argv[1]
    p = job_pipeline.Pipeline(job_pipeline.load_fake())
    p.payload = base64.b64encode(os.urandom(256 * 1024)).decode()
    p.reset()
    home = tempfile.mkdtemp(prefix="tv-bench-")
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"))
    data, out = os.path.join(home, "agent"), os.path.join(home, "ticket.bin")
    os.makedirs(data)
    open(out, "wb").close()
    cfg_path = os.path.join(data, "config.json")
    subprocess.run([os.path.join(build, "config_tool"), cfg_path, job_pipeline.TOKEN, out, "0"],
                   env=env, check=True, capture_output=True)
    with open(cfg_path, encoding="utf-8") as f:
        cfg = json.load(f)
    cfg["printer_manual"] = True  # a file target is kept only when chosen by hand
    with open(cfg_path, "w", encoding="utf-8") as f:
        json.dump(cfg, f, indent=2)
    agent = subprocess.Popen([os.path.join(build, "tavelo-varno"), "-no-tray", "-data-dir", data,
                              "-server", p.url], env=env, stdout=subprocess.DEVNULL,
                             stderr=subprocess.DEVNULL)
    try:
        time.sleep(5)
        before = anon(agent.pid)
        p.run_jobs(15, "big")
        time.sleep(5)
        after = anon(agent.pid)
    finally:
        agent.kill()
        agent.wait()
    grown = after - before
    print("private memory idle: %d KiB before, %d KiB after 15 jobs of 256 KiB (+%d KiB)"
          % (before, after, grown))
    sys.exit(0 if grown <= 2560 else 1)


if __name__ == "__main__":
    main()
