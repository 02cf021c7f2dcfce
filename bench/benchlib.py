"""Pieces the harnesses and benchmarks share: the agent's local port, waiting for a condition, one
request to the local API, and figures read from /proc."""

import http.client
import json
import re
import socket
import time

PORT = 17321
HOST = "127.0.0.1"


def wait_for(pred, timeout, what, step=0.05):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        if pred():
            return
        time.sleep(step)
    raise AssertionError("timed out waiting for " + what)


def port_open():
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex((HOST, PORT)) == 0


def local_request(method, path, token=None, body=None, timeout=60):
    """One request to the agent's local API on a connection of its own: (status, body bytes)."""
    conn = http.client.HTTPConnection(HOST, PORT, timeout=timeout)
    try:
        headers = {"Connection": "close"}
        if token:
            headers["X-Varno-Token"] = token
        data = None
        if body is not None:
            data = json.dumps(body).encode()
            headers["Content-Type"] = "application/json"
        conn.request(method, path, body=data, headers=headers)
        r = conn.getresponse()
        return r.status, r.read()
    finally:
        conn.close()


def proc_status(pid, key):
    """A number from /proc/PID/status, e.g. "VmRSS" (KiB) or "Threads"."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    raise KeyError(key)


def page_token(timeout=30):
    """Waits for the agent to serve its page and returns the page's local API token."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            _, page = local_request("GET", "/", timeout=10)
            break
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
    return re.search(rb'"([0-9a-f]{48})"', page).group(1).decode()


def report_failures(failures, most=None):
    """Prints the failures (the first `most` of them) and returns the harness's exit status."""
    print("failures: %d" % len(failures))
    for f in failures[:most]:
        print("  " + f)
    return 1 if failures else 0
