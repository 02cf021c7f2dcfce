// The control page's dashboard in Chromium, against the real agent and the stand-in service.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Agent, PAGE_URL, Service, launchBrowser, waitFor } from "./harness.mjs";

let browser, service;
before(async () => {
  browser = await launchBrowser();
  service = await Service.start();
});
after(async () => {
  await browser?.close();
  await service?.stop();
});

const text = (page, sel) => page.locator(sel).textContent();
const cls = (page, sel) => page.getAttribute(sel, "class");
const waitText = (page, sel, want, ms) =>
  waitFor(async () => (await text(page, sel)) === want, `${sel} to read ${JSON.stringify(want)}`, ms);

// What the page shows of the state: banner, the "Tavelo" and "Impresora" tiles, the sidebar.
async function screenState(page) {
  return page.evaluate(() => {
    const t = (id) => document.getElementById(id).textContent;
    const level = (id) => (document.getElementById(id).className.match(/\b(ok|warn|bad)\b/) || [""])[0];
    const action = document.getElementById("banner-action");
    return {
      banner: [level("banner"), t("banner-title"), t("banner-desc"), action.classList.contains("hidden") ? "" : action.textContent],
      connTile: [level("t-conn-dot"), t("t-conn-text"), t("t-conn-line")],
      printerTile: [level("t-prn-dot"), t("t-prn-text"), t("t-prn-line")],
      sidebar: [level("conn-dot"), t("conn-text"), t("side-org")],
      navDotAmber: !document.getElementById("nav-dot").classList.contains("off"),
    };
  });
}

async function waitBanner(page, title, ms) {
  await waitText(page, "#banner-title", title, ms);
  return screenState(page);
}

async function withAgent(opts, fn) {
  const agent = await Agent.start(opts);
  const page = await browser.context.newPage();
  try {
    await fn(agent, page);
  } finally {
    await page.close();
    await agent.stop();
  }
}

describe("dashboard", () => {
  it("shows an unpaired agent as such", { timeout: 60000 }, () =>
    withAgent({ server: service.url }, async (agent, page) => {
      await page.goto(PAGE_URL);
      const s = await waitBanner(page, "Falta vincular este ordenador");
      assert.deepEqual(s.banner, ["warn", "Falta vincular este ordenador", "Necesitas el código de Ajustes → Varno e impresora en Tavelo.", "Vincular"]);
      assert.deepEqual(s.sidebar, ["warn", "Sin vincular", "Sin vincular"]);
      assert.deepEqual(s.connTile.slice(0, 2), ["warn", "Sin vincular"]);
      assert.equal(await text(page, "#home-sub"), "Sin vincular");
      assert.ok(await page.locator("#unpair").isHidden());
      assert.ok(await page.locator("#w1").isVisible(), "the wizard opens at step 1");
    }));

  it("lists queues and serial ports, never a bare USB port", { timeout: 60000 }, () =>
    withAgent({ paired: true, setupDone: true, server: service.url, printer: "/dev/ttyUSB7" }, async (agent, page) => {
      const printer = "/dev/ttyUSB7";
      const devices = {
        printers: [
          { name: "Oficina", driver: "Laser", port: "IP_10.0.0.9", likely: false, present: false, status: "Lista", is_tavelo: false },
          { name: "POS-58", driver: "POS-58 Printer", port: "USB002", likely: true, present: false, status: "Lista", is_tavelo: false },
          { name: "Tavelo Ticket 58mm", driver: "Generic / Text Only", port: "USB001", likely: true, present: true, status: "Lista", is_tavelo: true },
        ],
        usb: [
          { port: "USB001", present: true, description: "Virtual printer port for USB", device: "VID_0416&PID_5011", in_use_by: "Tavelo Ticket 58mm" },
          { port: "USB003", present: true, description: "Virtual printer port for USB", device: "VID_0483&PID_070B" },
        ],
        com: [
          { port: "COM3", device: "\\Device\\Serial0" },
          { port: printer, device: "usbserial" },
        ],
        suggested: "Tavelo Ticket 58mm",
      };
      // This computer's real list depends on its hardware; the reply is fixed so the rules show.
      await page.route("**/api/devices", (r) => r.fulfill({ contentType: "application/json", body: JSON.stringify(devices) }));
      await page.goto(PAGE_URL);
      await page.click(".nav[data-view=impresora]");
      await page.locator("#choices .choice").first().waitFor();
      const list = () =>
        page.$$eval("#choices .choice", (l) =>
          l.map((c) => [c.dataset.value, c.querySelector("small").textContent, c.querySelector(".badge")?.textContent || "", c.classList.contains("sel")]));
      assert.deepEqual(await list(), [
        ["Oficina", "Laser · IP_10.0.0.9", "", false],
        ["POS-58", "POS-58 Printer · USB002", "De tickets", false],
        ["Tavelo Ticket 58mm", "Generic / Text Only · USB001", "Enchufada", false],
        ["COM3", "Puerto serie · \\Device\\Serial0", "Enchufada", false],
        [printer, "Puerto serie · usbserial", "Enchufada", true],
      ]);
    }));

  it("shows a refusal by the agent's token check as «Algo ha fallado (403)»", { timeout: 60000 }, () =>
    withAgent({ paired: true, setupDone: true, server: service.url }, async (agent, page) => {
      await page.goto(PAGE_URL);
      await waitText(page, "#side-org", "Tienda de pruebas");
      await page.route("**/api/uninstall", (r) => r.continue({ headers: { ...r.request().headers(), "x-varno-token": "0".repeat(48) } }));
      await page.click(".nav[data-view=ajustes]");
      await page.click("#uninstall");
      assert.equal(await text(page, "#uninstall .lbl"), "¿Desinstalar? Pulsa otra vez");
      await page.click("#uninstall");
      await waitText(page, "#toast-text", "Algo ha fallado (403)");
      assert.match(await cls(page, "#toast"), /\berr\b/);
      assert.equal(await text(page, "#uninstall .lbl"), "Desinstalar Tavelo Varno", "running the action disarms it");
    }));
});
