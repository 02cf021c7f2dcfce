"""The Debian package: built by CPack from this build, checked by lintian, its contents listed
and checked, then unpacked into a temporary root and started from there the way a desktop
session starts it (the autostart entry at log-on, the menu entry afterwards)."""
import glob
import gzip
import json
import os
import re
import shlex
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

BUILD_DIR = os.environ["TV_BUILD_DIR"]
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)

# Every file the package installs; nothing else may be in it.
EXPECTED_FILES = {
    "./usr/bin/tavelo-varno",
    "./usr/share/applications/tavelo-varno.desktop",
    "./etc/xdg/autostart/tavelo-varno.desktop",
    "./usr/share/doc/tavelo-varno/copyright",
    "./usr/share/doc/tavelo-varno/changelog.gz",
    "./usr/share/man/man1/tavelo-varno.1.gz",
    "./usr/share/icons/hicolor/scalable/apps/tavelo-varno.svg",
    "./usr/share/metainfo/es.tavelo.varno.metainfo.xml",
} | {"./usr/share/icons/hicolor/%dx%d/apps/tavelo-varno.png" % (s, s) for s in ICON_SIZES}

# Tags lintian may report for this package, even pedantic ones: none, and no overrides.
ACCEPTED_TAGS = set()

# Libraries the program links against; dpkg-shlibdeps must have turned them into dependencies.
EXPECTED_DEPENDS = ("libc6", "libstdc++6", "libcurl4", "libsodium23", "libcups2", "libsystemd0",
                   "xdg-utils")


def desktop_entry(path):
    """The [Desktop Entry] group of a desktop file as a dict."""
    entry, group = {}, None
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line.startswith("["):
                group = line
            elif group == "[Desktop Entry]" and "=" in line and not line.startswith("#"):
                key, value = line.split("=", 1)
                entry[key] = value
    return entry


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class PackageTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.mkdtemp(prefix="tv-deb-")
        out = os.path.join(cls.tmp, "out")
        r = subprocess.run(["cpack", "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"),
                            "-B", out], capture_output=True, text=True, timeout=300)
        if r.returncode != 0:
            raise AssertionError("cpack failed:\n" + r.stdout + r.stderr)
        debs = glob.glob(os.path.join(out, "*.deb"))
        assert len(debs) == 1, debs
        cls.deb = debs[0]
        cls.root = os.path.join(cls.tmp, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.tmp, ignore_errors=True)

    def field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True, text=True,
                              check=True).stdout.strip()

    def test_control_fields(self):
        self.assertEqual(os.path.basename(self.deb), "tavelo-varno_0.1.0_amd64.deb")
        self.assertEqual(self.field("Package"), "tavelo-varno")
        self.assertEqual(self.field("Version"), "0.1.0")
        depends = [d.strip().split(" ")[0] for d in self.field("Depends").split(",")]
        for name in EXPECTED_DEPENDS:
            self.assertIn(name, depends)
        conffiles = subprocess.run(["dpkg-deb", "-I", self.deb, "conffiles"], capture_output=True,
                                   text=True, check=True).stdout.split()
        self.assertEqual(conffiles, ["/etc/xdg/autostart/tavelo-varno.desktop"])
        # The CUPS server is only suggested: a USB printer's device works without it.
        self.assertEqual(self.field("Suggests"), "cups")
        self.assertNotIn("cups", [d.strip() for d in self.field("Recommends").split(",")])

    def test_contents(self):
        listing = subprocess.run(["dpkg-deb", "-c", self.deb], capture_output=True, text=True,
                                 check=True).stdout.splitlines()
        files, owners = {}, set()
        for line in listing:
            mode, owner, _size, _date, _time, path = line.split(None, 5)
            owners.add(owner)
            if not mode.startswith("d"):
                files[path] = mode
        self.assertEqual(set(files), EXPECTED_FILES)
        self.assertEqual(owners, {"root/root"})
        self.assertEqual(files["./usr/bin/tavelo-varno"], "-rwxr-xr-x")
        for path, mode in files.items():
            if path != "./usr/bin/tavelo-varno":
                self.assertEqual(mode, "-rw-r--r--", path)
        # Shipped stripped: the debugging sections stay in the build tree.
        info = subprocess.run(["file", os.path.join(self.root, "usr/bin/tavelo-varno")],
                              capture_output=True, text=True, check=True).stdout
        self.assertIn(", stripped", info)

    def test_lintian(self):
        r = subprocess.run(["lintian", "--no-cfg", "--pedantic", "--tag-display-limit", "0",
                            self.deb], capture_output=True, text=True, timeout=600)
        tags = set()
        for line in r.stdout.splitlines():
            # "E: tavelo-varno: tag-name detail"
            parts = line.split()
            if len(parts) >= 3 and parts[0] in ("E:", "W:", "I:", "P:", "X:"):
                tags.add(parts[2])
        self.assertEqual(tags - ACCEPTED_TAGS, set(), r.stdout + r.stderr)

    def test_hardening(self):
        """The program is built the way Debian hardens packages: position-independent, bound at
        start with read-only relocations, stack protector and checked library calls."""
        program = os.path.join(self.root, "usr/bin/tavelo-varno")

        def readelf(*args):
            return subprocess.run(["readelf", "-W"] + list(args) + [program], capture_output=True,
                                  text=True, check=True).stdout

        self.assertIn("DYN (Position-Independent Executable file)", readelf("-h"))
        self.assertIn("GNU_RELRO", readelf("-l"))
        dynamic = readelf("-d")
        self.assertRegex(dynamic, r"\(FLAGS\)\s+BIND_NOW|\(FLAGS_1\)\s+Flags:.*\bNOW\b")
        symbols = readelf("--dyn-syms")
        self.assertIn("__stack_chk_fail", symbols)
        self.assertRegex(symbols, r"__\w+_chk@", "no fortified library call")

    def test_metainfo(self):
        path = os.path.join(self.root, "usr/share/metainfo/es.tavelo.varno.metainfo.xml")
        r = subprocess.run(["appstreamcli", "validate", "--pedantic", "--no-net", path],
                           capture_output=True, text=True)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        self.assertNotIn("P:", r.stdout)
        with open(path, encoding="utf-8") as f:
            self.assertIn("<launchable type=\"desktop-id\">tavelo-varno.desktop</launchable>",
                          f.read())

    def test_texts_a_linux_user_reads(self):
        """What the Linux build shows of itself names no Windows: its option list, its version,
        its manual page (which lists every option and both groups), its entries and metainfo."""
        program = os.path.join(self.root, "usr/bin/tavelo-varno")
        for flag in ("-version", "--version"):
            r = subprocess.run([program, flag], capture_output=True, text=True, timeout=30)
            self.assertEqual((r.returncode, r.stdout), (0, "Tavelo Varno 0.1.0\n"), flag)
        r = subprocess.run([program, "-h"], capture_output=True, text=True, timeout=30)
        self.assertEqual(r.returncode, 0)
        options = re.findall(r"^  -([a-z-]+)", r.stdout, re.M)
        self.assertIn("quit-running", options)
        with gzip.open(os.path.join(self.root, "usr/share/man/man1/tavelo-varno.1.gz"), "rt",
                       encoding="utf-8") as f:
            manual = f.read()
        for name in options + ["h"]:
            self.assertIn("\\-" + name.replace("-", "\\-"), manual, name)
        for group in ("lp", "dialout"):
            self.assertIn("sudo usermod \\-aG " + group, manual)
        texts = {"-h": r.stdout, "manual": manual}
        for path in ("usr/share/applications/tavelo-varno.desktop",
                     "etc/xdg/autostart/tavelo-varno.desktop",
                     "usr/share/metainfo/es.tavelo.varno.metainfo.xml"):
            with open(os.path.join(self.root, path), encoding="utf-8") as f:
                texts[path] = f.read()
        for where, text in texts.items():
            self.assertNotIn("Windows", text, where)
        with open(os.path.join(self.root, "usr/share/doc/tavelo-varno/copyright"),
                  encoding="utf-8") as f:
            self.assertIn("SIL OPEN FONT LICENSE Version 1.1", f.read())

    def test_icons(self):
        for size in ICON_SIZES:
            path = os.path.join(self.root, "usr/share/icons/hicolor/%dx%d/apps/tavelo-varno.png"
                                % (size, size))
            self.assertEqual(png_size(path), (size, size))

    def test_entries(self):
        menu = desktop_entry(os.path.join(self.root, "usr/share/applications/tavelo-varno.desktop"))
        auto = desktop_entry(os.path.join(self.root, "etc/xdg/autostart/tavelo-varno.desktop"))
        self.assertEqual(shlex.split(menu["Exec"]), ["tavelo-varno"])
        self.assertEqual(shlex.split(auto["Exec"]), ["tavelo-varno", "-background"])
        for entry in (menu, auto):
            # A removed but not purged package leaves the autostart entry: it must not fail.
            self.assertEqual(entry["TryExec"], "tavelo-varno")
            self.assertEqual(entry["Name"], "Tavelo Varno")
            self.assertEqual(entry["Icon"], "tavelo-varno")
            self.assertEqual(entry["Type"], "Application")
        self.assertIn("tickets", menu["Comment"])
        self.assertEqual(auto.get("NoDisplay"), "true")

    def test_runs_from_the_unpacked_root(self):
        """The autostart command line starts the agent (unpaired, so it opens its page at once);
        the menu entry's command then asks that agent to show its page again."""
        home = tempfile.mkdtemp(prefix="home-", dir=self.tmp)
        env = harness.base_env(home)
        bindir = os.path.join(home, "bin")
        os.makedirs(bindir)
        opened = os.path.join(home, "opened.txt")
        fake = os.path.join(bindir, "xdg-open")
        with open(fake, "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\n' % shlex.quote(opened))
        os.chmod(fake, 0o755)
        env["PATH"] = os.pathsep.join([os.path.join(self.root, "usr/bin"), bindir, env["PATH"]])

        def start(entry_path):
            argv = shlex.split(desktop_entry(os.path.join(self.root, entry_path))["Exec"])
            self.assertTrue(shutil.which(argv[0], path=env["PATH"]).startswith(self.root))
            return subprocess.Popen(argv, env=env, stdout=subprocess.PIPE,
                                    stderr=subprocess.PIPE)

        def opened_urls():
            try:
                with open(opened) as f:
                    return f.read().split()
            except FileNotFoundError:
                return []

        self.assertFalse(harness.port_open(), "another agent holds the port")
        first = start("etc/xdg/autostart/tavelo-varno.desktop")
        try:
            harness.wait_for(lambda: first.poll() is not None or harness.port_open(), 60,
                             "the agent's port")
            self.assertIsNone(first.poll(), "the agent ended early")
            page = "http://127.0.0.1:%d/" % harness.PORT
            harness.wait_for(lambda: opened_urls() == [page], 30, "the page to open")
            data = os.path.join(home, "data", "TaveloVarno")
            with open(os.path.join(data, "tavelo-varno.log"), encoding="utf-8") as f:
                self.assertIn("Tavelo Varno 0.1.0 arrancando (linux/amd64)", f.read())
            status, body = harness.local_api("GET", "/")
            self.assertEqual(status, 200)
            self.assertIn(b"Tavelo Varno", body)

            second = start("usr/share/applications/tavelo-varno.desktop")
            second.communicate(timeout=60)
            self.assertEqual(second.returncode, 0)
            harness.wait_for(lambda: opened_urls() == [page, page], 30, "the page to open again")
        finally:
            if first.poll() is None:
                first.kill()
            first.communicate(timeout=30)
        harness.wait_for(lambda: not harness.port_open(), 30, "the port to be free")
        self.assertTrue(stat.S_ISDIR(os.stat(data).st_mode))

    def test_update_and_removal_reach_the_running_agent(self):
        """dpkg puts a new version in place by renaming it over the program's file, and removes
        a package by unlinking its files: the agent started from the package goes on in the new
        version after the first (the same process, a new run, its data as it was, no page opened
        again) and ends after the second, saying why. Real dpkg runs, in a root of their own
        (--root), so the machine's packages are untouched."""
        root = tempfile.mkdtemp(prefix="dpkg-root-", dir=self.tmp)
        admin = os.path.join(root, "var/lib/dpkg")
        for d in ("info", "updates", "triggers"):
            os.makedirs(os.path.join(admin, d))
        for f in ("status", "available"):
            open(os.path.join(admin, f), "w").close()

        def dpkg(*args):
            # Only the package itself goes into the root, not what it depends on.
            r = subprocess.run(["dpkg", "--root=" + root, "--force-depends", "--log=/dev/null"]
                               + list(args), capture_output=True, text=True, timeout=120)
            self.assertEqual(r.returncode, 0, r.stdout + r.stderr)

        # The next version: the same program with bytes after its end (which an ELF file ignores),
        # so the file the agent runs from tells the two apart.
        mark = b"--the next version--"
        tree = os.path.join(self.tmp, "next")
        subprocess.run(["dpkg-deb", "-R", self.deb, tree], check=True)
        with open(os.path.join(tree, "usr/bin/tavelo-varno"), "ab") as f:
            f.write(mark)
        control = os.path.join(tree, "DEBIAN/control")
        with open(control, encoding="utf-8") as f:
            text = f.read()
        with open(control, "w", encoding="utf-8") as f:
            f.write(text.replace("Version: 0.1.0", "Version: 0.1.1"))
        os.remove(os.path.join(tree, "DEBIAN/md5sums"))
        next_deb = os.path.join(self.tmp, "next.deb")
        subprocess.run(["dpkg-deb", "--root-owner-group", "-b", tree, next_deb], check=True,
                       capture_output=True)

        dpkg("-i", self.deb)
        program = os.path.join(root, "usr/bin/tavelo-varno")

        # Paired, with a printer chosen by hand: a log-on start shows no page.
        home = tempfile.mkdtemp(prefix="home-", dir=self.tmp)
        env = harness.base_env(home)
        opened = os.path.join(home, "opened.txt")
        bindir = os.path.join(home, "bin")
        os.makedirs(bindir)
        with open(os.path.join(bindir, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n" "$1" >> %s\n' % shlex.quote(opened))
        os.chmod(os.path.join(bindir, "xdg-open"), 0o755)
        env["PATH"] = os.pathsep.join([bindir, env["PATH"]])
        data = os.path.join(home, "data", "TaveloVarno")
        os.makedirs(data)
        config = os.path.join(data, "config.json")
        r = subprocess.run([harness.CONFIG_TOOL, config, "tok-deb", os.path.join(home, "ticket.out")],
                           env=env, capture_output=True, text=True, timeout=60)
        self.assertEqual(r.returncode, 0, r.stderr)
        with open(config, encoding="utf-8") as f:
            cfg = json.load(f)
        cfg.update(server="http://127.0.0.1:9", printer_manual=True, setup_done=True)
        with open(config, "w", encoding="utf-8") as f:
            json.dump(cfg, f, indent=2)
        with open(config, "rb") as f:
            config_before = f.read()
        log_path = os.path.join(data, "tavelo-varno.log")
        key_path = os.path.join(data, "ipc.key")

        def log():
            with open(log_path, encoding="utf-8") as f:
                return f.read()

        def key():
            try:
                with open(key_path) as f:
                    return f.read()
            except FileNotFoundError:
                return ""

        self.assertFalse(harness.port_open(), "another agent holds the port")
        agent = subprocess.Popen([program, "-background"], env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.DEVNULL)
        try:
            harness.wait_for(lambda: agent.poll() is not None or (harness.port_open() and key()), 60,
                             "the agent's port")
            self.assertIsNone(agent.poll(), "the agent ended early")
            first_key, first_token = key(), harness.page_token()
            exe = "/proc/%d/exe" % agent.pid

            dpkg("-i", next_deb)
            harness.wait_for(lambda: log().count("arrancando") == 2 and harness.port_open()
                             and key() not in ("", first_key), 60, "the agent in the new version")
            self.assertIsNone(agent.poll(), "the same process goes on")
            self.assertEqual(os.readlink(exe), program)
            with open(exe, "rb") as f:
                self.assertTrue(f.read().endswith(mark), "it runs the new file")
            self.assertIn("el programa se ha actualizado: Tavelo Varno se cierra para arrancar la "
                          "versión nueva", log())
            # A new run: the open page's token is refused, the page served now carries another
            # (which is how the open page finds the new run and reloads itself).
            self.assertNotEqual(harness.page_token(), first_token)
            self.assertEqual(harness.local_api("GET", "/api/state", first_token)[0], 403)
            with open(config, "rb") as f:
                self.assertEqual(f.read(), config_before, "pairing and printer as they were")
            self.assertFalse(os.path.exists(opened), "no page opened by either start")

            dpkg("-r", "tavelo-varno")
            self.assertFalse(os.path.exists(program))
            agent.wait(timeout=60)
            self.assertEqual(agent.returncode, 0)
            self.assertIn("el programa se ha desinstalado: Tavelo Varno se cierra", log())
            self.assertFalse(harness.port_open())
            self.assertEqual(key(), "", "ipc.key removed as at every orderly end")
        finally:
            if agent.poll() is None:
                agent.kill()
            agent.wait(timeout=30)


if __name__ == "__main__":
    unittest.main(verbosity=2)
