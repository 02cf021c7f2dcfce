"""On demand, not a test: screenshots of wizard step 2 and the Impresora view with a USB printer,
at the window's size and a phone's. The agent runs as in tests/e2e/test_usb_printer.py (a
private mount namespace with a stand-in printer, no CUPS); run as root in a private network:

  unshare --net sh -c 'ip link set lo up && TV_AGENT=build/linux/tavelo-varno \
      TV_CONFIG_TOOL=build/linux/config_tool python3 tests/tools/usb_printer_shots.py OUT_DIR'
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "e2e"))
import harness  # noqa: E402
import service  # noqa: E402
from test_usb_printer import NamespacedAgent, stand_in_sysfs  # noqa: E402


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    home = tempfile.mkdtemp(prefix="tv-usb-shots-")
    env = harness.base_env(home)
    env["CUPS_SERVER"] = os.path.join(home, "no-cups.sock")
    tree = os.path.join(home, "tree")
    stand_in_sysfs(tree)
    fake = service.FakeService()
    fake.admin("agents", {"token": "tok-shots", "agent_name": "Caja 1", "org_name": "Tienda de pruebas"})
    data = os.path.join(home, "data")
    os.makedirs(data)
    r = harness.run(harness.CONFIG_TOOL, [os.path.join(data, "config.json"), "tok-shots", "", "0"], env=env)
    assert r.returncode == 0, r.stderr
    # Paired, set-up not done and no printer: the wizard opens at step 2 and searches by itself.
    agent = NamespacedAgent(tree, data, ["-no-tray", "-server", fake.url], env)
    try:
        agent.wait_listening()
        subprocess.run(["node", os.path.join(HERE, "usb_printer_shots.mjs"), harness.page_token(), out_dir],
                       check=True)
    finally:
        agent.stop()
        fake.close()


if __name__ == "__main__":
    main(sys.argv[1] if len(sys.argv) > 1 else "usb-shots")
