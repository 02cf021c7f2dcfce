#!/usr/bin/env python3
"""Abuse of the local API on the real agent (Linux build), while a prober keeps timing
GET /api/state (a fresh connection per request, about 100 a second):

1. 64 clients trickle their headers one byte a second (slowloris), reconnecting whenever the
   server cuts them off, from the start to the end of the run;
2. 10,000 malformed requests from 8 clients at once: bad request lines and headers, headers over
   the 64 KiB limit, bodies over 64 KiB, invalid JSON bodies, and bodies that never arrive;
3. 1,000 event streams opened by a client process that is then killed without closing them
   (half of them end with a reset, half with a plain close by the kernel), while the state
   changes; twice, to tell memory kept for reuse from memory that grows.

It reports the latency of GET /api/state in each phase (goal: p99 <= 50 ms throughout), how the
server treated each kind of abuse, and the agent's RSS, threads and open descriptors at idle,
under abuse and afterwards (goal: back to idle). It exits 1 if the server stopped answering,
answered a malformed request with success, changed its state, or kept what it should have let go
(threads, descriptors, or more than 1 MB of memory). Latency is reported against its goal, not
judged.

    unshare --net sh -c 'ip link set lo up; bench/local_abuse.py build/linux/tavelo-varno'

Port 17321 must be free: run it in a private network namespace as above. TV_ABUSE_REQUESTS,
TV_ABUSE_STREAMS, TV_ABUSE_SLOW and TV_ABUSE_CYCLES change the amounts."""
import json
import multiprocessing as mp
import os
import random
import re
import resource
import selectors
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

from benchlib import page_token, proc_status

PORT = 17321
HOST = "127.0.0.1:%d" % PORT
REQUESTS = int(os.environ.get("TV_ABUSE_REQUESTS", "10000"))
STREAMS = int(os.environ.get("TV_ABUSE_STREAMS", "1000"))
SLOW = int(os.environ.get("TV_ABUSE_SLOW", "64"))
CYCLES = int(os.environ.get("TV_ABUSE_CYCLES", "2"))


def open_fds(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def read_reply(sock):
    """One reply with a Content-Length; (status, body). Raises on a closed connection."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise ConnectionError("closed")
        data += chunk
    head, rest = data.split(b"\r\n\r\n", 1)
    status = int(head.split(b" ", 2)[1])
    m = re.search(rb"(?i)\r\ncontent-length: *(\d+)", head)
    length = int(m.group(1)) if m else 0
    while len(rest) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        rest += chunk
    return status, rest[:length]


def fetch(method, path, headers="", body=b"", timeout=10):
    with socket.create_connection(("127.0.0.1", PORT), timeout=timeout) as s:
        s.sendall(("%s %s HTTP/1.1\r\nHost: %s\r\n%sContent-Length: %d\r\nConnection: close\r\n\r\n"
                   % (method, path, HOST, headers, len(body))).encode() + body)
        return read_reply(s)


def percentile(values, p):
    if not values:
        return float("nan")
    v = sorted(values)
    return v[min(len(v) - 1, int(round(p / 100.0 * (len(v) - 1))))]


# ---- the prober ----

def prober(token, stop, out):
    req = ("GET /api/state HTTP/1.1\r\nHost: %s\r\nX-Varno-Token: %s\r\nConnection: close\r\n\r\n"
           % (HOST, token)).encode()
    samples = []
    while not stop.is_set():
        t0 = time.monotonic()
        try:
            with socket.create_connection(("127.0.0.1", PORT), timeout=10) as s:
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                s.sendall(req)
                status, _ = read_reply(s)
            samples.append((t0, time.monotonic() - t0, status))
        except OSError:
            samples.append((t0, None, 0))
        time.sleep(0.01)
    out.put(samples)


# ---- slowloris ----

def slowloris(n, stop, out):
    sel = selectors.DefaultSelector()
    first_byte = {}
    sent = {}
    lifetimes = []
    answered = 0
    prefix = b"GET /api/state HTTP/1.1\r\nHost: " + HOST.encode() + b"\r\nX-Slow: "

    def connect():
        s = socket.create_connection(("127.0.0.1", PORT))
        s.setblocking(False)
        sel.register(s, selectors.EVENT_READ)
        s.send(prefix[:1])
        first_byte[s] = time.monotonic()
        sent[s] = 1

    for _ in range(n):
        connect()
    next_tick = time.monotonic() + 1
    while not stop.is_set():
        for key, _ in sel.select(timeout=max(0, next_tick - time.monotonic())):
            s = key.fileobj
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if data:
                answered += 1  # the server answered a request whose headers never ended
            lifetimes.append(time.monotonic() - first_byte.pop(s))
            sel.unregister(s)
            s.close()
            connect()
        if time.monotonic() >= next_tick:
            next_tick += 1
            for s in list(first_byte):
                i = sent[s]
                byte = prefix[i:i + 1] if i < len(prefix) else b"a"
                try:
                    s.send(byte)
                    sent[s] = i + 1
                except OSError:
                    pass
    for s in list(first_byte):
        s.close()
    out.put({"cut": len(lifetimes), "answered": answered, "lifetimes": lifetimes})


# ---- malformed requests ----

def malformed_cases(token, total, seed=1):
    rnd = random.Random(seed)
    host = "Host: %s\r\n" % HOST
    auth = host + "X-Varno-Token: %s\r\n" % token
    bad_lines = [
        b"GARBAGE\r\n\r\n", b"GET\r\n\r\n", b"GET / HTTP/1.1 extra\r\n\r\n", b" / HTTP/1.1\r\n\r\n",
        b"GET /api/state HTTP/9.9\r\n" + host.encode() + b"\r\n", b"\x00\x01\x02\x03\r\n\r\n",
        b"GET /\x7f HTTP/1.1\r\n\r\n", b"GET / HTTP/1.1\r\nNoColonHere\r\n\r\n",
        b"POST /api/pair HTTP/1.1\r\n" + auth.encode() + b"Content-Length: -1\r\n\r\n",
        b"POST /api/pair HTTP/1.1\r\n" + auth.encode() + b"Content-Length: 1, 2\r\n\r\n",
        b"POST /api/pair HTTP/1.1\r\n" + auth.encode() + b"Transfer-Encoding: chunked\r\n\r\nzz\r\n",
        b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + bytes(40) + b"\r\n\r\n",
    ]
    cases = []
    for i in range(total):
        kind = ("bad line", "huge header", "huge body", "invalid json", "truncated body")[
            (i * 10 // total) % 10 // 2] if total >= 10 else "bad line"
        if kind == "bad line":
            if rnd.random() < 0.5:
                data = rnd.choice(bad_lines)
            else:
                data = bytes(rnd.randrange(256) for _ in range(rnd.randrange(1, 200))) + b"\r\n\r\n"
            cases.append((kind, data, True))
        elif kind == "huge header":
            pad = b"x" * rnd.randrange(70000, 200000)
            cases.append((kind, b"GET /api/state HTTP/1.1\r\n" + auth.encode() + b"X-Pad: " + pad +
                          b"\r\n\r\n", True))
        elif kind == "huge body":
            body = b'{"target":"COM9"}' + b" " * rnd.randrange(70000, 300000)
            path = rnd.choice(["/api/printer", "/api/pair"])
            who = auth if rnd.random() < 0.8 else host
            cases.append((kind, ("POST %s HTTP/1.1\r\n%sContent-Length: %d\r\n\r\n"
                                 % (path, who, len(body))).encode() + body, True))
        elif kind == "invalid json":
            body = rnd.choice([b"{", b'{"target":', b"no es json", b"\xff\xfe", b'{"code":[1,2',
                               b"[" * 5000, b'{"target":"\\ud800"}x', b"nul"])
            path = rnd.choice(["/api/printer", "/api/pair"])
            cases.append((kind, ("POST %s HTTP/1.1\r\n%sContent-Length: %d\r\n\r\n"
                                 % (path, auth, len(body))).encode() + body, True))
        else:
            # Promises a body, sends a little of it and goes away: nothing to answer.
            cases.append((kind, ("POST /api/printer HTTP/1.1\r\n%sContent-Length: 50000\r\n\r\n"
                                 % auth).encode() + b'{"target":"COM9"', False))
    rnd.shuffle(cases)
    return cases


def run_case(data, expect_reply):
    """Outcome of one malformed request: its status, "closed", "reset" or "hung"."""
    try:
        with socket.create_connection(("127.0.0.1", PORT), timeout=10) as s:
            try:
                s.sendall(data)
            except (BrokenPipeError, ConnectionResetError):
                pass  # refused before the end of what we had to say; the reply may be there
            if not expect_reply:
                return "left"
            try:
                status, _ = read_reply(s)
                return status
            except ConnectionError:
                return "closed"
    except socket.timeout:
        return "hung"
    except ConnectionResetError:
        return "reset"


def malformed(token, total, out):
    cases = malformed_cases(token, total)
    lock = threading.Lock()
    outcomes = {}
    it = iter(cases)

    def worker():
        while True:
            with lock:
                case = next(it, None)
            if case is None:
                return
            kind, data, expect_reply = case
            o = run_case(data, expect_reply)
            with lock:
                outcomes.setdefault(kind, {}).setdefault(str(o), 0)
                outcomes[kind][str(o)] += 1

    threads = [threading.Thread(target=worker) for _ in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    out.put(outcomes)


# ---- event streams dropped without closing ----

def stream_client(token, n, ready):
    """Opens n streams, reads each one's first event, says so, then waits to be killed."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    streams = []
    for i in range(n):
        s = socket.create_connection(("127.0.0.1", PORT))
        if i % 2:
            # Killed with this, the socket ends with a reset instead of a close.
            s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
        s.sendall(("GET /api/events?t=%s HTTP/1.1\r\nHost: %s\r\n\r\n" % (token, HOST)).encode())
        streams.append(s)
    for s in streams:
        got = b""
        while b"data: {" not in got:
            got += s.recv(65536)
    ready.set()
    time.sleep(3600)


def main():
    agent = sys.argv[1] if len(sys.argv) > 1 else "build/linux/tavelo-varno"
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    home = tempfile.mkdtemp(prefix="tv-abuse-")
    proc = subprocess.Popen(
        [agent, "-no-tray", "-data-dir", os.path.join(home, "data"), "-server", "http://127.0.0.1:9"],
        preexec_fn=lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (8192, hard)))
    faults = []
    try:
        token = page_token()
        auth = "X-Varno-Token: %s\r\n" % token

        def snapshot():
            status, body = fetch("GET", "/api/state", auth)
            assert status == 200, status
            return json.loads(body)

        def usage():
            return (proc_status(proc.pid, "VmRSS"), proc_status(proc.pid, "Threads"),
                    open_fds(proc.pid))

        # Warm-up: every kind of request a few times, so that what stays allocated after it is
        # the idle footprint and not the first use of each path.
        for kind, data, expect in malformed_cases(token, 200, seed=2):
            run_case(data, expect)
        for _ in range(200):
            snapshot()
        time.sleep(1)
        idle = usage()
        before = snapshot()

        ctx = mp.get_context("fork")
        stop_all, stop_probe = ctx.Event(), ctx.Event()
        probe_q, slow_q, bad_q = ctx.Queue(), ctx.Queue(), ctx.Queue()
        probe = ctx.Process(target=prober, args=(token, stop_probe, probe_q))
        probe.start()
        marks = [("idle", time.monotonic())]
        time.sleep(5)

        marks.append(("slowloris", time.monotonic()))
        slow = ctx.Process(target=slowloris, args=(SLOW, stop_all, slow_q))
        slow.start()
        time.sleep(8)

        marks.append(("slowloris + malformed", time.monotonic()))
        t0 = time.monotonic()
        bad = ctx.Process(target=malformed, args=(token, REQUESTS, bad_q))
        bad.start()
        outcomes = bad_q.get()
        bad.join()
        bad_seconds = time.monotonic() - t0
        after_bad = snapshot()
        if after_bad != before:
            faults.append("the malformed requests changed the state")

        marks.append(("slowloris + streams", time.monotonic()))
        after_cycles = []
        drop_seconds = 0
        for cycle in range(CYCLES):
            ready = ctx.Event()
            client = ctx.Process(target=stream_client, args=(token, STREAMS, ready))
            client.start()
            if not ready.wait(120):
                faults.append("the streams did not all get their first event")
            with_streams = usage()
            for _ in range(20):  # changes while every stream is open
                fetch("POST", "/api/setup-done", auth)
            os.kill(client.pid, signal.SIGKILL)
            client.join()
            t_drop = time.monotonic()
            # The slowloris clients keep SLOW connections of their own open.
            if not wait_until(lambda: open_fds(proc.pid) <= idle[2] + SLOW + 8, 60):
                faults.append("the dropped streams were not let go within 60 s")
            drop_seconds = max(drop_seconds, time.monotonic() - t_drop)
            time.sleep(1)
            after_cycles.append(usage()[0])
        # What the first burst takes is kept for the next one; a later cycle must not add to it.
        if len(after_cycles) > 1 and after_cycles[-1] > after_cycles[0] + 512:
            faults.append("RSS grew from one cycle of streams to the next")

        marks.append(("slowloris, streams gone", time.monotonic()))
        time.sleep(5)
        stop_all.set()
        slow_result = slow_q.get()
        slow.join()
        marks.append(("after", time.monotonic()))
        time.sleep(5)
        stop_probe.set()
        samples = probe_q.get()
        probe.join()
        marks.append(("end", time.monotonic()))

        settled_ok = wait_until(lambda: usage()[1] <= idle[1] and usage()[2] <= idle[2], 30)
        time.sleep(1)
        final = usage()
        if not settled_ok:
            faults.append("threads or descriptors did not return to idle")
        if final[0] > idle[0] + 1024:
            faults.append("RSS did not return to within 1 MB of idle")

        print("agent: %s" % agent)
        print("GET /api/state latency (fresh connection each), ms:")
        print("  %-24s %7s %7s %7s %7s %6s" % ("phase", "n", "p50", "p99", "max", "fail"))
        all_ok = []
        for (name, start), (_, end) in zip(marks, marks[1:]):
            if name == "end":
                continue
            part = [s for s in samples if start <= s[0] < end]
            ok = [s[1] * 1000 for s in part if s[1] is not None and s[2] == 200]
            failed = len(part) - len(ok)
            all_ok += ok
            print("  %-24s %7d %7.1f %7.1f %7.1f %6d" % (name, len(part), percentile(ok, 50),
                                                        percentile(ok, 99), max(ok or [0]), failed))
            if failed:
                faults.append("%d state requests failed during %s" % (failed, name))
        print("  %-24s %7d %7.1f %7.1f %7.1f" % ("whole run", len(all_ok), percentile(all_ok, 50),
                                                 percentile(all_ok, 99), max(all_ok or [0])))
        life = slow_result["lifetimes"]
        print("slowloris: %d clients, %d connections cut, after %.2f-%.2f s (median %.2f s), "
              "%d answered" % (SLOW, slow_result["cut"], min(life or [0]), max(life or [0]),
                               percentile(life, 50), slow_result["answered"]))
        if slow_result["answered"]:
            faults.append("a trickled request was answered")
        print("malformed: %d requests in %.1f s; outcome per kind:" % (REQUESTS, bad_seconds))
        for kind in sorted(outcomes):
            print("  %-15s %s" % (kind, ", ".join("%s: %d" % kv for kv in sorted(outcomes[kind].items()))))
            for o, count in outcomes[kind].items():
                if o == "hung" or o.startswith("2"):
                    faults.append("%d %s requests: %s" % (count, kind, o))
        print("streams: %d cycles of %d opened, client killed; all let go within %.2f s; RSS after "
              "each cycle (KB): %s" % (CYCLES, STREAMS, drop_seconds, after_cycles))
        print("agent (RSS KB, threads, descriptors): idle %s, with streams %s, after %s"
              % (idle, with_streams, final))
        print("RSS after minus idle: %+d KB" % (final[0] - idle[0]))
        if faults:
            print("FAULTS:\n  " + "\n  ".join(faults))
        return 1 if faults or proc.poll() is not None else 0
    finally:
        if proc.poll() is not None:
            print("the agent exited with %s" % proc.returncode)
        proc.kill()
        proc.wait()
        shutil.rmtree(home, ignore_errors=True)


def wait_until(pred, limit):
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if pred():
            return True
        time.sleep(0.1)
    return pred()


if __name__ == "__main__":
    sys.exit(main())
