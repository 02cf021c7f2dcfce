"""Shared pieces of the process-level tests: start the real agent (the .exe through Wine in the
Windows build), temporary folders, the local port, and a small recording HTTP listener."""
import http.client
import http.server
import json
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

AGENT = os.environ.get("TV_AGENT", "")
CONFIG_TOOL = os.environ.get("TV_CONFIG_TOOL", "")
OS = os.environ.get("TV_OS", "linux")
WINE = os.environ.get("TV_WINE", "")
SOURCE_DIR = os.environ.get("TV_SOURCE_DIR", "")
BUILD_DIR = os.environ.get("TV_BUILD_DIR", "")
PORT = 17321
WINDOWS = OS == "windows"
WINEPREFIX = os.environ.get("WINEPREFIX") or "%s/tavelo-wineprefix-%d" % (
    os.environ.get("TMPDIR", "/tmp"), os.getuid())


def default_data_dirs(home):
    """Where the default data folder may be: Wine keeps its own LOCALAPPDATA inside the prefix."""
    if WINDOWS:
        import glob
        return glob.glob(os.path.join(WINEPREFIX, "drive_c", "users", "*", "AppData", "Local")) + [
            os.path.join(home, "localappdata")]
    return [os.path.join(home, "data")]


def agent_files_under(folder):
    """Every file or folder the agent may have made under `folder`."""
    names = {"TaveloVarno", "tavelo-varno.log", "ipc.key", "config.json"}
    found = []
    for root, dirs, files in os.walk(folder):
        found += [os.path.join(root, n) for n in dirs + files if n in names]
    return found


def native_path(path):
    """The path as the program under test sees it (Wine maps Z: to /)."""
    if WINDOWS:
        return "Z:" + path.replace("/", "\\")
    return path


def command(program, args):
    return ([WINE, program] if WINDOWS else [program]) + list(args)


def run(program, args, env=None, timeout=60):
    return subprocess.run(command(program, args), env=env, capture_output=True, timeout=timeout)


def base_env(home):
    """An environment whose per-user folders all live under `home`."""
    env = dict(os.environ)
    env["HOME"] = home
    env["XDG_DATA_HOME"] = os.path.join(home, "data")
    env["XDG_CONFIG_HOME"] = os.path.join(home, "config")
    env["LOCALAPPDATA"] = native_path(os.path.join(home, "localappdata"))
    env.pop("HTTPS_PROXY", None)
    env.pop("HTTP_PROXY", None)
    env.pop("https_proxy", None)
    env.pop("http_proxy", None)
    return env


def port_open(port=PORT):
    with socket.socket() as s:
        s.settimeout(0.2)
        return s.connect_ex(("127.0.0.1", port)) == 0


class LoopbackListener:
    """A TCP listener on 127.0.0.1 at a port the system picks. Each connection goes to `handle`:
    on a thread of its own, or in the accepting thread when `one_at_a_time` (so they are handled
    in the order they came). Subclasses set their own fields before calling this constructor."""

    def __init__(self, one_at_a_time=False):
        self.one_at_a_time = one_at_a_time
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            if self.one_at_a_time:
                self.handle(conn)
            else:
                threading.Thread(target=self.handle, args=(conn,), daemon=True).start()

    def handle(self, conn):
        raise NotImplementedError

    def close(self):
        self.sock.close()


def wait_for(predicate, timeout=30, what="condition"):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.05)
    raise AssertionError("timed out waiting for " + what)


def local_api(method, path, token=None, body=None):
    """One request to the running agent's local API as its own page makes it; (status, reply)
    with the reply parsed as JSON when it is JSON."""
    conn = http.client.HTTPConnection("127.0.0.1", PORT, timeout=60)
    try:
        headers = {"Host": "127.0.0.1:%d" % PORT}
        if token:
            headers["X-Varno-Token"] = token
        data = None if body is None else json.dumps(body).encode()
        if data is not None or method == "POST":
            headers["Content-Type"] = "application/json"
        conn.request(method, path, body=data if data is not None else (b"" if method == "POST" else None),
                     headers=headers)
        r = conn.getresponse()
        raw = r.read()
        if (r.getheader("Content-Type") or "").startswith("application/json"):
            return r.status, json.loads(raw)
        return r.status, raw
    finally:
        conn.close()


def page_token():
    """The running agent's page token: the page carries it for its own requests."""
    status, page = local_api("GET", "/")
    m = re.search(rb'"([0-9a-f]{48})"', page) if status == 200 else None
    if not m:
        raise AssertionError("no token in the page (status %d)" % status)
    return m.group(1).decode()


class Agent:
    """A running agent process with its own data folder."""

    def __init__(self, data_dir, args=(), env=None):
        self.data_dir = data_dir
        self.args = (["-data-dir", native_path(data_dir)] if data_dir else []) + list(args)
        self.proc = subprocess.Popen(command(AGENT, self.args), env=env,
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def wait_listening(self, timeout=60):
        wait_for(lambda: self.proc.poll() is not None or port_open(), timeout, "the agent's port")
        if self.proc.poll() is not None:
            out, err = self.proc.communicate()
            raise AssertionError("agent ended early (%s): %s %s" % (self.proc.returncode, out, err))
        # The port is claimed before ipc.key and the configuration: wait for the key file too.
        if self.data_dir:
            wait_for(lambda: os.path.exists(self.path("ipc.key")), timeout, "ipc.key")
        return self

    def path(self, name):
        return os.path.join(self.data_dir, name)

    def log(self):
        try:
            with open(self.path("tavelo-varno.log"), encoding="utf-8") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def log_messages(self):
        """Log lines without their 'YYYY/MM/DD HH:MM:SS ' prefix."""
        return [line[20:] for line in self.log().splitlines()]

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.communicate(timeout=30)
        wait_for(lambda: not port_open(), 30, "the port to be free")


class AgentTestCase(unittest.TestCase):
    """Gives each test a temporary home and stops every agent it started."""

    def setUp(self):
        self.home = tempfile.mkdtemp(prefix="tv-e2e-")
        self.env = base_env(self.home)
        self.agents = []

    def tearDown(self):
        for a in self.agents:
            try:
                a.stop()
            except Exception:  # a test that failed half-way must still clean up the rest
                pass
        shutil.rmtree(self.home, ignore_errors=True)

    def start_agent(self, name="data", args=("-no-tray",), env=None, wait=True):
        """Starts an agent with its data folder under the test's home (None: the default)."""
        data_dir = os.path.join(self.home, name) if name else None
        a = Agent(data_dir, args, env or self.env)
        self.agents.append(a)
        if wait:
            a.wait_listening()
        return a


class Recorder:
    """A plain HTTP listener that records every request and answers 204, or `status` (another
    program's web server on the agent's port)."""

    def __init__(self, port, status=204):
        self.requests = []
        recorder = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                body = self.rfile.read(length)
                recorder.requests.append((self.command, self.path, dict(self.headers), body))
                self.send_response(status)
                self.send_header("Content-Length", "0")
                self.end_headers()

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()
