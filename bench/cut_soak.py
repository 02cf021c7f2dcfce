#!/usr/bin/env python3
"""On demand: does a job get lost behind a network that cuts idle connections?

Jobs are queued at random (every 15-40 s) for MINUTES behind Debian's tinyproxy with
`Timeout CUT` or Debian's squid with `read_timeout CUT seconds` (each closes a quiet tunnel), or
behind a relay that stops passing a connection's bytes once it has been quiet CUT seconds, without
a word (a silent firewall). The stand-in service never hands a job out again, so a job handed to a
dead poll is lost for good. The agent is restarted (killed) at a third of the run and the proxy or
relay at two thirds. Prints the jobs queued, printed and lost, and the polls and new connections
to the service per minute.

    sudo TV_AGENT=build/linux/tavelo-varno TV_CONFIG_TOOL=build/linux/config_tool \\
         TV_OS=linux TV_SOURCE_DIR=$PWD bench/cut_soak.py tinyproxy|squid|silent|direct [MINUTES] [CUT]

Runs in private namespaces like the TLS process tests (root needed). "direct" is the baseline
without proxy or relay, for the per-minute figures. "squid" installs the squid package when it is
missing (before entering the namespaces, which have no network but loopback).
"""
import contextlib
import os
import pwd
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
import harness  # noqa: E402
import test_tls  # noqa: E402

KIND = os.environ.get("TV_SOAK_KIND") or (sys.argv[1] if len(sys.argv) > 1 else "tinyproxy")
MINUTES = float(os.environ.get("TV_SOAK_MINUTES") or (sys.argv[2] if len(sys.argv) > 2 else 30))
CUT = int(os.environ.get("TV_SOAK_CUT") or (sys.argv[3] if len(sys.argv) > 3 else 10))

setUpModule = test_tls.setUpModule

# Squid's own configuration, not Debian's: that one lets CONNECT through to port 443 only.
SQUID_CONF = """\
http_port 127.0.0.1:%(port)d
visible_hostname tavelo-soak
acl CONNECT method CONNECT
acl service_port port %(service_port)d
acl here src 127.0.0.1/32
http_access deny !here
http_access deny !service_port
http_access allow CONNECT
http_access deny all
read_timeout %(cut)d seconds
cache deny all
cache_mem 0 MB
cache_effective_user proxy
cache_log %(dir)s/cache.log
access_log stdio:%(dir)s/access.log
pid_filename %(dir)s/squid.pid
coredump_dir %(dir)s
shutdown_lifetime 0 seconds
pinger_enable off
"""


def squid_program():
    return shutil.which("squid", path=os.environ.get("PATH", "") + os.pathsep + "/usr/sbin")


class Squid:
    """Debian's squid in the foreground: a CONNECT proxy to the service's port alone that cuts a
    tunnel quiet for `timeout` seconds."""

    def __init__(self, service_port, timeout):
        self.dir = tempfile.mkdtemp(prefix="tv-squid-")
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            self.port = s.getsockname()[1]
        # Started as root, squid goes on as `proxy`, which writes the logs and the pid file here.
        user = pwd.getpwnam("proxy")
        os.chown(self.dir, user.pw_uid, user.pw_gid)
        os.chmod(self.dir, 0o755)
        self.conf = os.path.join(self.dir, "squid.conf")
        with open(self.conf, "w") as f:
            f.write(SQUID_CONF % {"port": self.port, "service_port": service_port, "cut": timeout,
                                  "dir": self.dir})
        self.proc = None
        self.start()

    def start(self):
        with contextlib.suppress(FileNotFoundError):
            os.unlink(os.path.join(self.dir, "squid.pid"))
        self.proc = subprocess.Popen([squid_program(), "-N", "-f", self.conf], stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)

        def listening():
            if self.proc.poll() is not None:
                raise AssertionError("squid ended (%d): %s" % (self.proc.returncode, self.log()))
            with contextlib.suppress(OSError), socket.create_connection(("127.0.0.1", self.port), 1):
                return True
            return False
        harness.wait_for(listening, 60, "squid")

    def log(self):
        with contextlib.suppress(OSError), open(os.path.join(self.dir, "cache.log")) as f:
            return f.read()[-2000:]
        return ""

    def restart(self):
        self.proc.kill()
        self.proc.wait(timeout=30)
        self.start()

    def close(self):
        self.proc.kill()
        self.proc.wait(timeout=30)
        shutil.rmtree(self.dir, ignore_errors=True)


class CutSoak(test_tls.TlsTestCase):
    def test_soak(self):
        svc = self.start_service()  # no redelivery
        env, server, restart_network = self.env, None, lambda: None
        if KIND == "tinyproxy":
            proxy = test_tls.TinyProxy(CUT)
            self.addCleanup(proxy.close)
            env = dict(self.env, HTTPS_PROXY="http://127.0.0.1:%d" % proxy.port)

            def restart_network():
                proxy.proc.kill()
                proxy.proc.wait(timeout=30)
                proxy.proc = subprocess.Popen(["tinyproxy", "-d", "-c", os.path.join(proxy.dir, "tinyproxy.conf")],
                                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        elif KIND == "squid":
            proxy = Squid(svc.port, CUT)
            self.addCleanup(proxy.close)
            env = dict(self.env, HTTPS_PROXY="http://127.0.0.1:%d" % proxy.port)
            restart_network = proxy.restart
        elif KIND == "silent":
            relays = [test_tls.SilentRelay(svc.port, CUT)]
            self.addCleanup(lambda: relays[-1].close())
            server = "https://%s:%d" % (test_tls.HOST, relays[0].port)

            def restart_network():
                port = relays[-1].port
                relays[-1].close()
                relays.append(test_tls.SilentRelay(svc.port, CUT, port))
        self.start_paired(svc, env=env, server=server)
        # The first cuts on a route nobody has learnt yet may cost a job (see docs/protocol.md):
        # the run measures from the moment the cut is known.
        began = time.monotonic()
        if KIND != "direct":
            harness.wait_for(lambda: [m for m in self.agent.log_messages() if "se pedirán esperas" in m],
                             300, "the cut learnt")
        print("cut learnt after %.0f s" % (time.monotonic() - began), flush=True)
        start = time.monotonic()
        end = start + MINUTES * 60
        ids, restarted_agent, restarted_network = [], False, False
        while time.monotonic() < end:
            time.sleep(random.uniform(15, 40))
            elapsed = time.monotonic() - start
            # Restarts come between two jobs: the stand-in service hands a job to the poll it
            # holds even when that poll's agent is gone, so a job right after one would be lost
            # whatever the agent did.
            if not restarted_agent and elapsed > MINUTES * 20:
                r = harness.run(harness.AGENT, ["-quit-running", "-data-dir", self.agent.data_dir], env=env)
                self.agent.stop()
                self.agent = self.start_agent(args=("-no-tray", "-server", server or svc.url), env=env)
                restarted_agent = True
                print("%6.0f s: agent quit (%d) and started again" % (elapsed, r.returncode), flush=True)
                continue
            if not restarted_network and elapsed > MINUTES * 40:
                restart_network()
                restarted_network = True
                print("%6.0f s: %s restarted" % (elapsed, KIND), flush=True)
                continue
            job = "soak-%d" % len(ids)
            svc.admin("jobs", {"id": job, "kind": "ticket", "text": job + "\n"})
            ids.append(job)
        time.sleep(60)  # the last job's poll, and any back-off, are over by now
        minutes = (time.monotonic() - start) / 60
        results = {r["id"] for r in svc.admin("results")}
        requests = svc.admin("requests")
        printed = self.output.read().splitlines()
        polls = [r for r in requests if r["path"].startswith("/api/pos-agent/jobs?")]
        lost = [i for i in ids if i not in results]
        print("%s, cut %d s, %.1f min: %d jobs queued, %d printed (%d distinct), %d lost %s"
              % (KIND, CUT, minutes, len(ids), len(printed), len(set(printed)), len(lost), lost))
        print("requests per minute %.2f (polls %.2f, status reports %.2f); new connections to the service per "
              "minute %.2f; poll waits asked %s"
              % (len(requests) / minutes, len(polls) / minutes,
                 len([r for r in requests if r["path"] == "/api/pos-agent/status"]) / minutes,
                 len({r["conn"] for r in requests}) / minutes,
                 sorted({p["path"].split("wait=")[1] for p in polls})))
        print("the agent's log since its restart:\n  " + "\n  ".join(self.agent.log().splitlines()[-25:]))
        print("deliveries of the jobs not printed: %s"
              % {i: svc.admin("deliveries").get(i, 0) for i in ids if i not in results})
        self.assertEqual(lost, [])
        self.assertEqual(len(printed), len(set(printed)), "a job printed twice")


if __name__ == "__main__":
    if os.environ.get("TV_TLS_INSIDE") != "1":
        if KIND == "squid" and not squid_program():
            subprocess.run(["apt-get", "install", "-y", "-q", "squid"], check=True,
                           env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))
        env = dict(os.environ, TV_TLS_INSIDE="1", TV_SOAK_KIND=KIND, TV_SOAK_MINUTES=str(MINUTES),
                   TV_SOAK_CUT=str(CUT))
        sys.exit(subprocess.call(["unshare", "--mount", "--net", sys.executable, os.path.abspath(__file__)],
                                 env=env))
    unittest.main(argv=[sys.argv[0]], verbosity=2)
