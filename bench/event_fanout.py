#!/usr/bin/env python3
"""Event-stream fan-out of the local server: opens N streams on a running agent (Linux build),
makes one change, and measures how long until every stream has the new snapshot, the extra
memory per open stream, and the agent's thread count before and after.

    bench/event_fanout.py path/to/tavelo-varno [streams]

Starts its own agent with a temporary data folder; port 17321 must be free (run it alone, or in
a private network namespace: unshare --net sh -c 'ip link set lo up; bench/event_fanout.py ...')."""
import os
import resource
import selectors
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from benchlib import page_token, proc_status

PORT = 17321
HOST = "127.0.0.1:%d" % PORT


def request(method, path, headers=""):
    with socket.create_connection(("127.0.0.1", PORT)) as s:
        s.sendall(("%s %s HTTP/1.1\r\nHost: %s\r\n%sContent-Length: 0\r\nConnection: close\r\n\r\n"
                   % (method, path, HOST, headers)).encode())
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                return data
            data += chunk


def main():
    agent = sys.argv[1]
    n = int(sys.argv[2]) if len(sys.argv) > 2 else 1000
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(soft, 4 * n + 100)), hard))
    home = tempfile.mkdtemp(prefix="tv-bench-")
    proc = subprocess.Popen([agent, "-no-tray", "-data-dir", os.path.join(home, "data")],
                            preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (4 * n + 100, hard)))
    try:
        token = page_token()
        time.sleep(0.5)
        rss0, threads0 = proc_status(proc.pid, "VmRSS"), proc_status(proc.pid, "Threads")

        sel = selectors.DefaultSelector()
        streams = []
        for _ in range(n):
            s = socket.create_connection(("127.0.0.1", PORT))
            s.sendall(("GET /api/events?t=%s HTTP/1.1\r\nHost: %s\r\n\r\n" % (token, HOST)).encode())
            streams.append(s)
        got = {s: b"" for s in streams}
        for s in streams:
            s.setblocking(False)
            sel.register(s, selectors.EVENT_READ)

        arrivals = []

        def pump(until, pattern):
            arrivals.clear()
            waiting = {s for s in streams if pattern not in got[s]}
            while waiting and time.monotonic() < until:
                for key, _ in sel.select(timeout=0.5):
                    s = key.fileobj
                    try:
                        got[s] += s.recv(65536)
                    except BlockingIOError:
                        pass
                    if s in waiting and pattern in got[s]:
                        waiting.discard(s)
                        arrivals.append(time.monotonic())
            return waiting

        left = pump(time.monotonic() + 60, b"data: {")
        assert not left, "%d streams without their first event" % len(left)
        time.sleep(0.5)
        rss1, threads1 = proc_status(proc.pid, "VmRSS"), proc_status(proc.pid, "Threads")

        t0 = time.monotonic()
        request("POST", "/api/setup-done", "X-Varno-Token: %s\r\n" % token)
        left = pump(time.monotonic() + 60, b'"setup_done":true')
        elapsed = time.monotonic() - t0
        assert not left, "%d streams without the change" % len(left)

        print("streams: %d" % n)
        print("change to every stream, from sending the POST (which saves config.json first): %.1f ms"
              % (elapsed * 1000))
        print("first to last stream receiving the change: %.1f ms" % ((arrivals[-1] - arrivals[0]) * 1000))
        print("RSS: %d KB before, %d KB with the streams open: %.2f KB per stream"
              % (rss0, rss1, (rss1 - rss0) / n))
        print("threads: %d before, %d with the streams open" % (threads0, threads1))
        for s in streams:
            s.close()
    finally:
        proc.kill()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
