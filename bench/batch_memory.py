#!/usr/bin/env python3
"""Memory after a large batch of jobs: the jobs a shop's service queued during an outage arrive in
one poll reply. The real agent against the stand-in service (no faults); each round holds one
result upload for 8 s so that the round's other jobs pile up and come in one reply.

    unshare --net sh -c 'ip link set lo up && bench/batch_memory.py build/linux/tavelo-varno'

Prints the agent's RSS (quiet) after 50 single jobs and after each round of 800, and exits 1 when
the first round left more than 512 KiB behind or a later round added more than 256 KiB. Before the
job loop handed a large reply's memory back, the first round left about 860 KiB.
"""
import argparse
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchlib import proc_status, wait_for  # noqa: E402
from soak import Soak  # noqa: E402

ROUND = 800


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("agent")
    ap.add_argument("--rounds", type=int, default=3)
    args = ap.parse_args()
    soak = Soak(argparse.Namespace(agent=args.agent, seed=1))
    try:
        soak.start()

        def quiet_rss():
            time.sleep(3)
            return proc_status(soak.agent.pid, "VmRSS")

        def run(n, piled):
            soak.add_job()
            if piled:
                soak.service.admin("fault", {"endpoint": "result", "delay": 8, "times": 1})
                time.sleep(1.5)  # the agent now waits on that upload
            for _ in range(n - 1):
                soak.add_job()
            wait_for(lambda: all(j in soak.results() for j in soak.jobs), 900,
                     "a result for every job", step=1)

        for _ in range(50):
            run(1, False)
        before = quiet_rss()
        print("after 50 single jobs: RSS %d KiB" % before)
        after = []
        for r in range(args.rounds):
            t = time.monotonic()
            run(ROUND, True)
            after.append(quiet_rss())
            print("after round %d of %d jobs in one reply (%.0f s): RSS %d KiB (%+d)" %
                  (r + 1, ROUND, time.monotonic() - t, after[-1], after[-1] - before))
        faults = []
        if after[0] > before + 512:
            faults.append("the first round left %d KiB behind" % (after[0] - before))
        if after[-1] > after[0] + 256:
            faults.append("later rounds added %d KiB" % (after[-1] - after[0]))
        if soak.agent.poll() is not None:
            faults.append("the agent ended (%s)" % soak.agent.returncode)
        for f in faults:
            print("FAULT: " + f)
        return 1 if faults else 0
    finally:
        soak.close()


if __name__ == "__main__":
    sys.exit(main())
