// The control page checked by axe-core, a third-party accessibility checker, in every view and
// wizard step at every size and in the states that change its colours; and the keyboard: focus
// ring, Escape, the current view.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { after, before, describe, it } from "node:test";
import { Agent, PAGE_URL, pinState, sizes, startBrowserAndService, stopBrowserAndService, waitFor } from "./harness.mjs";

const AXE = createRequire(import.meta.url).resolve("axe-core/axe.min.js");

let browser, service;
before(async () => ({ browser, service } = await startBrowserAndService()));
after(() => stopBrowserAndService(browser, service));

const ago = (s) => new Date(Date.now() - s * 1000).toISOString();
const printer = (target, ok, detail) => ({ printer_target: target, printer: { name: target, kind: target ? "queue" : "", ok, detail } });
const DEVICES = {
  printers: [{ name: "Tavelo Ticket 58mm", driver: "Generic / Text Only", port: "USB001", likely: true, present: true, status: "Lista", is_tavelo: true },
    { name: "POS-58", driver: "POS-58", port: "USB002", likely: true, present: false, status: "Lista", is_tavelo: false }],
  usb: [],
  com: [{ port: "COM3", device: "\\Device\\Serial0" }],
  suggested: "Tavelo Ticket 58mm",
};

// Violations as "rule: elements", so that a failure says what and where. `rules`: only these.
async function audit(page, where, rules) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const found = await page.evaluate(async (only) => (await axe.run(document, { resultTypes: ["violations"], ...(only ? { runOnly: only } : {}) })).violations
    .map((v) => `${v.id}: ${v.nodes.map((n) => n.target.join(" ")).join(", ")}`), rules);
  return found.map((f) => `${where}: ${f}`);
}

// WCAG contrast of two "rgb(r, g, b)" colours.
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/\d+(\.\d+)?/g).slice(0, 3).map((v) => {
      const s = Number(v) / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

describe("accessibility", () => {
  it("has no axe-core violations in any view, state or wizard step, at any size", { timeout: 240000 }, async () => {
    const agent = await Agent.start({ service });
    try {
      const base = {
        ...(await agent.state()), os: "windows", paired: true, setup_done: true, conn: "ok", org_name: "Tienda de pruebas",
        agent_name: "Caja 1", host: "CAJA-1", recent: [
          { id: "a1", kind: "ticket", ok: true, at: ago(10), source: "remote" },
          { id: "a2", kind: "drawer", ok: true, at: ago(100), source: "local" },
          { id: "a3", kind: "ticket", ok: false, error: "la impresora no responde", at: ago(4000), source: "remote" },
        ],
      };
      const ready = { ...base, ...printer("Tavelo Ticket 58mm", true, "Lista") };
      const found = [];
      for (const size of sizes) {
        const page = await browser.context.newPage();
        try {
          await page.setViewportSize(size);
          await page.emulateMedia({ reducedMotion: "reduce" });
          await page.route("**/api/devices", (r) => r.fulfill({ contentType: "application/json", body: JSON.stringify(DEVICES) }));
          const pinned = await pinState(page);
          pinned.snap = ready;
          await page.goto(PAGE_URL);
          await page.addScriptTag({ path: AXE });
          const show = (snap) => {
            pinned.snap = snap;
            return page.evaluate((s) => render(s), snap);
          };
          const at = `${size.width}x${size.height}`;
          for (const v of ["inicio", "impresora", "cajon", "actividad", "ajustes"]) {
            await page.click(`.nav[data-view=${v}]`);
            if (v === "impresora") await page.locator("#choices .choice").first().waitFor();
            found.push(...(await audit(page, `${at} ${v}`)));
          }
          // The states that colour the banner, the tiles and the badges differently: what changes
          // with them is colour, so the colour rule is enough there.
          for (const [what, snap] of [
            ["missing printer", { ...base, ...printer("POS-58", false, "La impresora «POS-58» no está instalada") }],
            ["no printer", { ...base, ...printer("", false, "") }],
            ["offline", { ...ready, conn: "offline" }],
          ]) {
            await show(snap);
            for (const v of ["inicio", "impresora"]) {
              await page.click(`.nav[data-view=${v}]`);
              found.push(...(await audit(page, `${at} ${v} with ${what}`, ["color-contrast"])));
            }
          }
          // The wizard: every step, with its messages and boxes in their colours.
          await show({ ...base, paired: false, setup_done: false, ...printer("", false, "") });
          await page.locator("#w1").waitFor();
          found.push(...(await audit(page, `${at} wizard 1`)));
          await show({ ...base, setup_done: false, ...printer("", false, "") });
          await page.evaluate(() => showStep(2));
          await waitFor(async () => (await page.getAttribute("#w2-msg", "class")).includes("err"), "the search to fail");
          found.push(...(await audit(page, `${at} wizard 2 after a failed search`)));
          await show({ ...ready, setup_done: false });
          found.push(...(await audit(page, `${at} wizard 2 with a ready printer`)));
          await page.click("#w2-next");
          await page.evaluate(() => {
            $("w3-ask").classList.remove("off");
            message("w3-msg", "Prueba ahora con la apertura B.");
          });
          found.push(...(await audit(page, `${at} wizard 3`)));
          await page.evaluate(() => showStep(4));
          found.push(...(await audit(page, `${at} wizard 4`)));
        } finally {
          await page.close();
        }
      }
      assert.deepEqual(found, []);
    } finally {
      await agent.stop();
    }
  });

  it("shows the focus clearly, names the current view, and lets Escape disarm a button", { timeout: 60000 }, async () => {
    const agent = await Agent.start({ paired: true, setupDone: true, service });
    const page = await browser.context.newPage();
    try {
      await page.goto(PAGE_URL);
      await page.locator("#side-org").filter({ hasText: "Tienda de pruebas" }).waitFor();
      // The ring against what is behind it: the sidebar, and the content column.
      const ring = (sel, bg) => page.$eval(sel, (e, b) => [getComputedStyle(e).outlineColor, getComputedStyle(document.querySelector(b)).backgroundColor], bg);
      await page.focus(".nav[data-view=cajon]");
      await page.keyboard.press("Enter");
      for (const [sel, bg] of [[".nav[data-view=cajon]", ".side"], ["#pin-1-use", "body"]]) {
        await page.focus(sel);
        await page.keyboard.press("Shift+Tab");
        await page.keyboard.press("Tab");
        assert.ok(await page.$eval(sel, (e) => e.matches(":focus-visible")), sel);
        const [fg, back] = await ring(sel, bg);
        assert.ok(contrast(fg, back) >= 3, `${sel}: ${fg} on ${back} is ${contrast(fg, back).toFixed(2)}:1`);
      }
      assert.equal(await page.textContent("#view-says"), "Cajón portamonedas");
      assert.deepEqual(await page.$$eval(".nav", (l) => l.map((b) => b.getAttribute("aria-current"))), [null, null, "page", null, null]);

      await page.click(".nav[data-view=ajustes]");
      await page.click("#unpair");
      assert.equal(await page.textContent("#unpair .lbl"), "¿Seguro? Pulsa otra vez");
      await page.keyboard.press("Escape");
      assert.equal(await page.textContent("#unpair .lbl"), "Desvincular este ordenador");
      await page.click("#unpair");
      assert.equal(await page.textContent("#unpair .lbl"), "¿Seguro? Pulsa otra vez", "after Escape, one press only arms it");
      assert.equal((await agent.state()).paired, true);
    } finally {
      await page.close();
      await agent.stop();
    }
  });
});
