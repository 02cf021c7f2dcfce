"""The desktop shell of the real program: the page opened at start or not, and the orderly end.
On Linux the shell is the browser fallback and SIGINT/SIGTERM end the agent in order."""
import os
import signal
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import AgentTestCase, run  # noqa: E402

PAGE = "http://127.0.0.1:%d/" % harness.PORT


class LinuxShell(AgentTestCase):
    """The browser is a stand-in xdg-open on PATH that writes down every address it is given."""

    def setUp(self):
        super().setUp()
        bindir = os.path.join(self.home, "bin")
        os.makedirs(bindir)
        self.opened = os.path.join(self.home, "opened.txt")
        fake = os.path.join(bindir, "xdg-open")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> "%s"\n' % self.opened)
        os.chmod(fake, stat.S_IRWXU)
        self.env["PATH"] = bindir + os.pathsep + self.env.get("PATH", "")

    def opened_urls(self):
        try:
            with open(self.opened) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def end_in_order(self, agent, sig):
        agent.proc.send_signal(sig)
        agent.proc.communicate(timeout=30)
        self.assertEqual(agent.proc.returncode, 0)
        self.assertFalse(os.path.exists(agent.path("ipc.key")), "ipc.key removed at the end")
        self.assertFalse(harness.port_open(), "the port is free again")

    def paired(self, name, printer):
        data_dir = os.path.join(self.home, name)
        os.makedirs(data_dir)
        args = [os.path.join(data_dir, "config.json"), "token-secreto"] + ([printer] if printer else [])
        r = run(harness.CONFIG_TOOL, args, env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)

    def test_sigterm_and_sigint_end_the_agent_in_order(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            a = self.start_agent("data-%d" % sig, args=())
            harness.wait_for(lambda: len(self.opened_urls()) > 0, 30, "the page to be opened")
            self.end_in_order(a, sig)

    def test_page_opens_at_start_unless_background_with_token_and_printer(self):
        # The quiet case goes first; the starts after it wait for their own opening, so by the
        # time they are done a stray opening from the first would have been written too.
        self.paired("ready", "/dev/null")
        quiet = self.start_agent("ready", args=("-background",))
        self.end_in_order(quiet, signal.SIGTERM)
        expected = []
        for name, args, printer in [("unpaired", ("-background",), None),
                                    ("no-printer", ("-background",), ""),
                                    ("foreground", (), "/dev/null")]:
            if printer is not None:
                self.paired(name, printer)
            a = self.start_agent(name, args=args)
            expected.append(PAGE)
            harness.wait_for(lambda: len(self.opened_urls()) == len(expected), 30, name)
            self.end_in_order(a, signal.SIGTERM)
        self.assertEqual(self.opened_urls(), expected)


if harness.WINDOWS:
    del LinuxShell

if __name__ == "__main__":
    unittest.main(verbosity=2)
