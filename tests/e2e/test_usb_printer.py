"""A Linux shop's USB ticket printer, written to directly with no CUPS at all. Each agent runs in
a private mount namespace whose /sys and /dev hold a stand-in printer: a FIFO at /dev/usb/lp0
(its reader is this test) and the sysfs entry the usblp driver makes, with the IEEE 1284 device
ID a real printer reports. Nothing outside the namespace changes."""
import os
import subprocess
import sys
import threading
import unittest

sys.path.insert(0, os.path.dirname(__file__))
import harness  # noqa: E402
import service  # noqa: E402
from harness import AgentTestCase  # noqa: E402

PORT = "/dev/usb/lp0"
MODEL = "Acme TM-58"
DEVICE_ID = "MFG:Acme;CMD:ESC/POS;MDL:TM-58;CLS:PRINTER;"
LP_GID = 7  # the group lp on Debian
DRAWER = b"\x1bp\x00\x19\xfa"

# Runs as root in a new mount namespace: $1 is the stand-in tree, $2 the FIFO's mode, the rest
# the command. The program keeps the real /dev/null and friends; the rest of /dev and all of
# /sys are the stand-in's.
SETUP = r'''
set -e
tree=$1; mode=$2; shift 2
mount --make-rprivate /
mkdir -p "$tree/realdev"
mount --rbind /dev "$tree/realdev"
mount -t tmpfs -o mode=755 tmpfs /dev
for n in null zero full random urandom tty; do
    touch /dev/$n
    mount --bind "$tree/realdev/$n" /dev/$n
done
mkdir /dev/usb
mkfifo -m "$mode" /dev/usb/lp0
chown 4242:%d /dev/usb/lp0
mount --bind "$tree/sys" /sys
exec "$@"
''' % LP_GID


def stand_in_sysfs(tree):
    """The sysfs entries of one usblp printer: its class node, interface and USB device."""
    dev = os.path.join(tree, "sys", "devices", "usb1", "1-1")
    os.makedirs(os.path.join(dev, "1-1:1.0"))
    for name, text in (("idVendor", "0416"), ("idProduct", "5011"), ("manufacturer", "Winbond"),
                       ("product", "USB Printer"), ("1-1:1.0/ieee1284_id", DEVICE_ID)):
        with open(os.path.join(dev, name), "w") as f:
            f.write(text + "\n")
    node = os.path.join(tree, "sys", "class", "usbmisc", "lp0")
    os.makedirs(node)
    os.symlink("../../../devices/usb1/1-1/1-1:1.0", os.path.join(node, "device"))


class NamespacedAgent(harness.Agent):
    """The agent inside its own mount namespace; with may_write False it runs as root without
    the right to pass over file permissions, so the device's mode decides as for a shop's user."""

    def __init__(self, tree, data_dir, args, env, may_write=True):
        self.data_dir = data_dir
        self.args = ["-data-dir", data_dir] + list(args)
        drop = [] if may_write else ["setpriv", "--bounding-set", "-dac_override,-dac_read_search",
                                     "--clear-groups", "--"]
        self.proc = subprocess.Popen(
            ["unshare", "--mount", "sh", "-c", SETUP, "sh", tree, "0660"] + drop +
            [harness.AGENT] + self.args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)

    def device(self):
        """The stand-in printer as this test sees it from outside the namespace."""
        return "/proc/%d/root%s" % (self.proc.pid, PORT)


class Reader:
    """Reads everything written to the stand-in printer, as the printer would."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        os.set_blocking(self.fd, True)
        self.data = b""
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while True:
            chunk = os.read(self.fd, 65536)
            if not chunk:  # no writer now: wait for the next one
                threading.Event().wait(0.02)
                continue
            with self.lock:
                self.data += chunk

    def take(self, done, timeout=30, what="the bytes at the printer"):
        """Everything read once done(bytes so far) holds."""
        def ready():
            with self.lock:
                return done(self.data)
        harness.wait_for(ready, timeout, what)
        with self.lock:
            got, self.data = self.data, b""
        return got


class UsbPrinter(AgentTestCase):
    def setUp(self):
        super().setUp()
        self.tree = os.path.join(self.home, "tree")
        stand_in_sysfs(self.tree)
        # No CUPS: the client finds no scheduler. A pkexec on the path would say if a password
        # was ever asked for.
        self.env["CUPS_SERVER"] = os.path.join(self.home, "no-cups.sock")
        bin_dir = os.path.join(self.home, "bin")
        os.makedirs(bin_dir)
        self.asked = os.path.join(self.home, "pkexec-ran")
        with open(os.path.join(bin_dir, "pkexec"), "w") as f:
            f.write("#!/bin/sh\necho \"$@\" >> %s\nexit 126\n" % self.asked)
        os.chmod(os.path.join(bin_dir, "pkexec"), 0o755)
        self.env["PATH"] = bin_dir + ":" + self.env.get("PATH", "/usr/bin:/bin")
        self.token = None

    def start(self, args=("-no-tray",), may_write=True, data="data"):
        data_dir = os.path.join(self.home, data)
        os.makedirs(data_dir, exist_ok=True)
        agent = NamespacedAgent(self.tree, data_dir, args, self.env, may_write)
        self.agents.append(agent)
        agent.wait_listening()
        self.token = harness.page_token()
        return agent

    def api(self, method, path, body=None):
        return harness.local_api(method, path, self.token, body)

    def printer_state(self):
        return self.api("GET", "/api/state")[1]["printer"]

    def test_the_list_names_it_and_the_search_takes_it_without_a_password(self):
        agent = self.start()
        status, devices = self.api("GET", "/api/devices")
        self.assertEqual(status, 200)
        self.assertEqual(devices["usb"], [{"port": PORT, "present": True, "description": MODEL,
                                           "device": "VID_0416&PID_5011"}])
        self.assertIsNone(devices["printers"])

        status, setup = self.api("POST", "/api/setup")
        self.assertEqual((status, setup), (200, {
            "target": PORT, "created": False,
            "message": "Impresora USB encontrada: «%s» (%s)" % (MODEL, PORT)}), agent.log())
        self.assertFalse(os.path.exists(self.asked), "a password was asked for")
        self.assertEqual(self.printer_state(), {"name": PORT, "kind": "com", "ok": True,
                                                "detail": "Lista"})

        # The test ticket and the drawer pulse reach the device, in that order, as sent.
        reader = Reader(agent.device())
        self.assertEqual(self.api("POST", "/api/test"), (200, {"ok": True}))
        self.assertEqual(self.api("POST", "/api/drawer", {}), (200, {"ok": True}))
        got = reader.take(lambda d: d.endswith(DRAWER), what="the drawer pulse after the ticket")
        self.assertTrue(got.startswith(b"\x1b@"), got[:20])
        self.assertIn(PORT.encode(), got)
        self.assertTrue(got.endswith(DRAWER), got[-20:])
        self.assertEqual(got.count(DRAWER), 1)

        # Unplugged: the node goes away with the printer.
        os.unlink(agent.device())
        self.assertEqual(self.api("POST", "/api/printer", {"target": PORT})[0], 200)
        self.assertEqual(self.printer_state()["detail"], "Desenchufada o apagada")

    def test_a_job_from_the_service_arrives_unchanged(self):
        fake = service.FakeService()
        self.addCleanup(fake.close)
        every_byte = bytes(range(256)) * 64 + b"\x1b@\x1dV\x00"
        fake.admin("agents", {"token": "tok-usb", "agent_name": "Caja", "org_name": "Tienda"})
        data_dir = os.path.join(self.home, "data")
        os.makedirs(data_dir)
        r = harness.run(harness.CONFIG_TOOL, [os.path.join(data_dir, "config.json"), "tok-usb",
                                              PORT, "0"], env=self.env)
        self.assertEqual(r.returncode, 0, r.stderr)
        agent = self.start(args=("-no-tray", "-server", fake.url))
        # The printer is listening before the job comes, as a switched-on printer would.
        reader = Reader(agent.device())
        fake.admin("jobs", {"id": "usb", "kind": "ticket", "hex": every_byte.hex()})
        results = fake.wait_results(1, timeout=120)
        self.assertEqual(results[0]["body"], {"ok": True}, agent.log())
        self.assertEqual(reader.take(lambda d: len(d) >= len(every_byte)), every_byte)

    def test_without_permission_the_search_and_the_status_name_the_group(self):
        self.start(may_write=False)
        hint = "añade tu usuario al grupo lp («sudo usermod -aG lp root») y vuelve a iniciar la sesión"
        status, reply = self.api("POST", "/api/setup")
        self.assertEqual((status, reply), (400, {"error": "sin permiso para usar %s: %s" % (PORT, hint)}))
        self.assertFalse(os.path.exists(self.asked), "a password was asked for")
        self.assertEqual(self.api("GET", "/api/state")[1]["printer_target"], "")

        self.assertEqual(self.api("POST", "/api/printer", {"target": PORT})[0], 200)
        self.assertEqual(self.printer_state(), {"name": PORT, "kind": "com", "ok": False,
                                                "detail": "Sin permiso para usar %s: %s" % (PORT, hint)})
        status, reply = self.api("POST", "/api/test")
        self.assertEqual(status, 400)
        self.assertTrue(reply["error"].startswith("no se pudo abrir %s: " % PORT), reply)
        self.assertTrue(reply["error"].endswith("; " + hint), reply)


if __name__ == "__main__":
    unittest.main(verbosity=2)
