"""Start-up of the real program: command line, single instance, data folder, ipc.key, installer
mode, ending a running agent, and configuration loading."""
import os
import re
import shutil
import socket
import stat
import sys
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
from harness import AgentTestCase, run  # noqa: E402


class CommandLine(AgentTestCase):
    def test_help_exits_zero_and_bad_options_exit_two(self):
        for args, code in [(["-h"], 0), (["--help"], 0), (["-nope"], 2), (["-server"], 2),
                           (["-no-tray=quizá"], 2)]:
            r = run(harness.AGENT, args, env=self.env)
            self.assertEqual(r.returncode, code, args)
            if not harness.WINDOWS:  # a windowed .exe has no console to write to under Wine
                out = r.stdout if code == 0 else r.stderr
                self.assertIn(b"-setup-printer", out, args)
        self.assertEqual(harness.agent_files_under(self.home), [], "no data folder for -h or a bad option")


class InstallerMode(AgentTestCase):
    def test_writes_only_the_result_text(self):
        for folder in harness.default_data_dirs(self.home):
            shutil.rmtree(os.path.join(folder, "TaveloVarno"), ignore_errors=True)
        result = os.path.join(self.home, "resultado.txt")
        r = run(harness.AGENT, ["-setup-printer", harness.native_path(result)], env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(result, "rb") as f:
            text = f.read().decode("utf-8")
        self.assertFalse(text.endswith("\n") or text.endswith("\r"))
        self.assertTrue(text.strip(), "some outcome sentence")
        if not harness.WINDOWS:
            self.assertEqual(stat.S_IMODE(os.stat(result).st_mode), 0o644)
        for folder in [self.home] + harness.default_data_dirs(self.home):
            self.assertEqual(harness.agent_files_under(folder), [], "installer mode makes no data folder")


class SingleInstance(AgentTestCase):
    def second_start(self, extra_args):
        data_dir = os.path.join(self.home, "data")
        os.makedirs(data_dir)
        key = "0123456789abcdef" * 3
        with open(os.path.join(data_dir, "ipc.key"), "w") as f:
            f.write(key)
        recorder = harness.Recorder(harness.PORT)  # stands in for the running agent
        try:
            r = run(harness.AGENT, ["-data-dir", harness.native_path(data_dir)] + extra_args,
                    env=self.env)
        finally:
            recorder.close()
        return r, key, recorder.requests

    def test_second_start_asks_the_running_one_to_show(self):
        r, key, requests = self.second_start(["-no-tray"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(requests), 1)
        method, path, headers, body = requests[0]
        self.assertEqual((method, path, body), ("POST", "/internal/show", b""))
        self.assertEqual(headers.get("X-Varno-IPC"), key)

    def test_second_start_in_background_asks_who_holds_the_port_without_the_secret(self):
        """A log-on start must know that the port holder is an agent, but must not make it show
        itself: its request carries no secret, which an agent refuses in its own words."""
        r, _, requests = self.second_start(["-no-tray", "-background"])
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(len(requests), 1)
        method, path, headers, body = requests[0]
        self.assertEqual((method, path, body), ("POST", "/internal/show", b""))
        self.assertNotIn("X-Varno-IPC", headers)
        with open(os.path.join(self.home, "data", "tavelo-varno.log"), encoding="utf-8") as f:
            messages = [line[20:] for line in f.read().splitlines()]
        self.assertIn("ya hay un Tavelo Varno en marcha: este arranque termina", messages)

    def test_another_program_on_the_port_is_said_and_fails_the_start(self):
        """A web server that is not the agent holds the port: every start, a log-on one too, says
        so in the log (and in a box or notification when it is not headless) and fails;
        -quit-running tells it from an agent."""
        data_dir = os.path.join(self.home, "data")
        env = dict(self.env)
        env.pop("DISPLAY", None)  # Wine's message box returns at once without a display
        env.pop("DBUS_SESSION_BUS_ADDRESS", None)  # no notification service: standard error
        other = harness.Recorder(harness.PORT, status=404)
        cases = [(["-no-tray"], False), ([], True), (["-no-tray", "-background"], False),
                 (["-background"], True)]
        try:
            for args, box in cases:
                r = run(harness.AGENT, ["-data-dir", harness.native_path(data_dir)] + args, env=env)
                self.assertEqual(r.returncode, 1, args)
                if not harness.WINDOWS:
                    self.assertEqual(b"otro programa de este ordenador" in r.stderr, box, (args, r.stderr))
            quit_running = run(harness.AGENT, ["-quit-running", "-data-dir", harness.native_path(data_dir)],
                               env=env)
        finally:
            other.close()
        with open(os.path.join(data_dir, "tavelo-varno.log"), encoding="utf-8") as f:
            messages = [line[20:] for line in f.read().splitlines()]
        self.assertEqual(messages.count("no se puede arrancar: el puerto %d lo usa otro programa" % harness.PORT),
                         len(cases))
        self.assertNotIn("ya hay un Tavelo Varno en marcha: este arranque termina", messages)
        self.assertEqual(quit_running.returncode, 5)

    def test_a_second_real_agent_cannot_claim_the_port(self):
        first = self.start_agent("first")
        second = run(harness.AGENT, ["-data-dir", harness.native_path(os.path.join(self.home, "second")),
                                     "-no-tray", "-background"], env=self.env)
        self.assertEqual(second.returncode, 0)
        # Without its ipc.key a start still knows the agent by its refusal: no failure.
        third = run(harness.AGENT, ["-data-dir", harness.native_path(os.path.join(self.home, "third")),
                                    "-no-tray"], env=self.env)
        self.assertEqual(third.returncode, 0, third.stderr)
        self.assertIsNone(first.proc.poll(), "the first agent keeps running")
        self.assertFalse(os.path.exists(os.path.join(self.home, "second", "ipc.key")))


class QuitRunning(AgentTestCase):
    """-quit-running: what the setup program and the uninstaller run before touching the files."""

    def quit_running(self, data_dir):
        return run(harness.AGENT, ["-quit-running", "-data-dir", harness.native_path(data_dir)],
                   env=self.env, timeout=120)

    def test_none_running_then_a_running_agent_is_ended_and_waited_for(self):
        nowhere = os.path.join(self.home, "nowhere")
        r = self.quit_running(nowhere)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertFalse(os.path.exists(nowhere), "it makes no data folder")

        a = self.start_agent()
        r = self.quit_running(a.data_dir)
        self.assertEqual(r.returncode, 3, r.stderr)
        if harness.WINDOWS:  # Wine's Linux process may take a moment after the Windows one
            harness.wait_for(lambda: a.proc.poll() is not None, 30, "the agent's process")
        self.assertIsNotNone(a.proc.poll(), "the agent's process had ended")
        self.assertEqual(a.proc.returncode, 0)
        self.assertFalse(os.path.exists(a.path("ipc.key")))

    def test_a_port_holder_that_does_not_answer_is_still_running(self):
        data_dir = os.path.join(self.home, "data")
        os.makedirs(data_dir)
        with open(os.path.join(data_dir, "ipc.key"), "w") as f:
            f.write("0123456789abcdef" * 3)
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)  # over earlier tests' TIME_WAIT
        holder.bind(("127.0.0.1", harness.PORT))
        holder.listen(4)
        try:
            r = self.quit_running(data_dir)
        finally:
            holder.close()
        self.assertEqual(r.returncode, 4)
        if not harness.WINDOWS:
            self.assertIn("Tavelo Varno sigue en marcha y no se ha cerrado".encode(), r.stderr)


class DataFolder(AgentTestCase):
    def test_each_start_writes_a_fresh_key_and_the_start_line(self):
        keys = []
        for _ in range(2):
            a = self.start_agent()

            def read_key():
                with open(a.path("ipc.key"), "rb") as f:
                    return f.read()
            # The killed first agent left its key behind, and the port is claimed before the key
            # is written: wait for the second start's own key (a stale one times out and fails).
            if keys:
                harness.wait_for(lambda: re.fullmatch(rb"[0-9a-f]{48}", read_key()) and
                                 read_key() != keys[0], 30, "a fresh ipc.key")
            key = read_key()
            self.assertRegex(key.decode(), r"^[0-9a-f]{48}$")
            if not harness.WINDOWS:
                self.assertEqual(stat.S_IMODE(os.stat(a.path("ipc.key")).st_mode), 0o600)
                self.assertEqual(stat.S_IMODE(os.stat(a.path("tavelo-varno.log")).st_mode), 0o600)
                self.assertEqual(stat.S_IMODE(os.stat(a.data_dir).st_mode), 0o700)
            keys.append(key)
            a.stop()
        self.assertNotEqual(keys[0], keys[1])
        word = "windows" if harness.WINDOWS else "linux"
        log = a.log()
        self.assertRegex(log, r"(?m)^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Tavelo Varno 0\.1\.0 arrancando \(%s/amd64\)\r?$" % word)
        self.assertEqual(len(re.findall("arrancando", log)), 2, "the log is appended to")

    def test_default_data_folder_is_the_users(self):
        for folder in harness.default_data_dirs(self.home):
            shutil.rmtree(os.path.join(folder, "TaveloVarno"), ignore_errors=True)
        self.start_agent(name=None)
        keys = [os.path.join(f, "TaveloVarno", "ipc.key") for f in harness.default_data_dirs(self.home)]
        harness.wait_for(lambda: any(os.path.exists(k) for k in keys), 60, "ipc.key")

    def test_data_folder_that_cannot_be_made_is_fatal(self):
        blocker = os.path.join(self.home, "file")
        with open(blocker, "w") as f:
            f.write("x")
        r = run(harness.AGENT, ["-no-tray", "-data-dir", harness.native_path(os.path.join(blocker, "sub"))],
                env=self.env)
        self.assertEqual(r.returncode, 1)
        if not harness.WINDOWS:
            self.assertIn("No se pudo crear la carpeta de datos: ".encode(), r.stderr)


class Configuration(AgentTestCase):
    def test_truncated_config_starts_empty_and_stays_untouched(self):
        data_dir = os.path.join(self.home, "data")
        os.makedirs(data_dir)
        truncated = b'{\n  "token_enc": "AAAA",\n  "printer": "COM3",\n  "drawer_p'
        with open(os.path.join(data_dir, "config.json"), "wb") as f:
            f.write(truncated)
        a = self.start_agent()
        harness.wait_for(lambda: any(m.startswith("configuración ilegible, se empieza de cero: ")
                                     for m in a.log_messages()), 30, "the log line")
        a.stop()
        with open(a.path("config.json"), "rb") as f:
            self.assertEqual(f.read(), truncated)

    def write_paired_config(self, env):
        data_dir = os.path.join(self.home, "data")
        os.makedirs(data_dir, exist_ok=True)
        path = os.path.join(data_dir, "config.json")
        r = run(harness.CONFIG_TOOL, [harness.native_path(path), "token-secreto", "COM3", "1"], env=env)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(path, "rb") as f:
            return f.read()

    def foreign_blob(self, text):
        import base64
        import json
        cfg = json.loads(text)
        blob = bytearray(base64.b64decode(cfg["token_enc"]))
        blob[-1] ^= 0x55
        new = text.replace(cfg["token_enc"].encode(), base64.b64encode(bytes(blob)))
        with open(os.path.join(self.home, "data", "config.json"), "wb") as f:
            f.write(new)
        return new

    def test_paired_config_holds_only_the_protected_token(self):
        text = self.write_paired_config(self.env)
        self.assertIn(b'"token_enc": "', text)
        self.assertNotIn(b"token-secreto", text)
        a = self.start_agent()
        a.stop()
        self.assertNotIn("no se pudo descifrar", a.log())

    def test_another_users_key_starts_unpaired_and_keeps_the_rest(self):
        text = self.write_paired_config(self.env)
        other = dict(self.env)
        if harness.WINDOWS:
            # Wine's data protection opens a blob in any prefix, so another user's blob is
            # simulated by one whose seal does not match.
            text = self.foreign_blob(text)
        else:
            other["XDG_CONFIG_HOME"] = os.path.join(self.home, "other-config")
        a = self.start_agent(env=other)
        why = "(¿otro usuario de Windows?)" if harness.WINDOWS else "(¿otro usuario, o se borró la clave de este?)"
        harness.wait_for(lambda: any(m.startswith("no se pudo descifrar el token %s: " % why)
                                     for m in a.log_messages()), 60, "the log line")
        a.stop()
        with open(a.path("config.json"), "rb") as f:
            self.assertEqual(f.read(), text, "names, printer, pin and openings stay on disk")


if __name__ == "__main__":
    unittest.main(verbosity=2)
