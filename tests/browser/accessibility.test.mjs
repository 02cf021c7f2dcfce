// The control page checked by axe-core, a third-party accessibility checker, in every view and
// wizard step at every size and in the states that change its colours; and the keyboard: focus
// ring, Escape, the current view.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { after, before, describe, it } from "node:test";
import fs from "node:fs";
import { Agent, PAGE_URL, pinState, Service, shotNow, sizes, startBrowserAndService, stopBrowserAndService, waitFor } from "./harness.mjs";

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
        ...(await agent.state()), os: "windows", tray: true, starts_at_logon: true, paired: true, setup_done: true, conn: "ok", org_name: "Tienda de pruebas",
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

  it("holds the focus in the receipt preview and gives it back to its «Ver ticket»", { timeout: 180000 }, async () => {
    // A service of its own: a poll that an earlier test's agent left held at the shared one
    // could take the job with it.
    const own = await Service.start();
    const agent = await Agent.start({ paired: true, setupDone: true, service: own });
    const page = await browser.context.newPage();
    try {
      const printer = agent.printerFile();
      await agent.post("/api/printer", { target: printer });
      // A long receipt from the service, then a short one: the test ticket.
      const lines = Array.from({ length: 120 }, (_, i) => `Linea ${i + 1} del ticket largo .... ${(i * 1.25).toFixed(2)} EUR`);
      await own.enqueueJob("ticket", lines.join("\n") + "\n");
      await waitFor(() => fs.readFileSync(printer).length > 4000, "the long ticket to be printed", 60000);
      assert.equal((await agent.post("/api/test")).status, 200);
      await page.emulateMedia({ reducedMotion: "reduce" });
      await page.goto(PAGE_URL);
      await page.click(".nav[data-view=actividad]");
      const views = page.locator("#acts-all .aview");
      await waitFor(async () => (await views.count()) === 2, "two rows with a receipt");
      const active = () => page.evaluate(() => {
        const a = document.activeElement;
        return a.id || (a.dataset.receipt ? "ver:" + a.dataset.receipt : a.dataset.paper ? "paper:" + a.dataset.paper : a.tagName);
      });
      const [shortId, longId] = await views.evaluateAll((l) => l.map((b) => b.dataset.receipt));
      const drawn = () => page.locator("#rview-body canvas").waitFor({ timeout: 15000 });

      // By keyboard: Enter on the long receipt's «Ver ticket».
      await views.nth(1).focus();
      await page.keyboard.press("Enter");
      await drawn();
      assert.equal(await active(), "rview-close");
      assert.ok(await page.evaluate(() => document.querySelector(".app").inert), "the page behind is inert");
      // Tab and Shift+Tab go round the dialog's own stops, never to the page behind.
      const round = [];
      for (let i = 0; i < 5; i++) {
        await page.keyboard.press("Tab");
        round.push(await active());
      }
      assert.deepEqual(round, ["rview-body", "paper:80", "paper:58", "rview-close", "rview-body"]);
      await page.keyboard.press("Shift+Tab");
      await page.keyboard.press("Shift+Tab");
      assert.equal(await active(), "paper:58");
      // The receipt scrolls from the keyboard with the focus on «Cerrar», and in the receipt itself.
      await page.focus("#rview-close");
      const top = () => page.$eval("#rview-body", (b) => b.scrollTop);
      await page.keyboard.press("PageDown");
      const afterPage = await top();
      assert.ok(afterPage > 100, `PageDown scrolled ${afterPage} px`);
      await page.keyboard.press("End");
      assert.equal(await top(), await page.$eval("#rview-body", (b) => b.scrollHeight - b.clientHeight));
      await page.focus("#rview-body");
      await page.keyboard.press("Home");
      await waitFor(async () => (await top()) === 0, "Home in the receipt to scroll it back");
      // Enter on a drawer button behind the preview is impossible: nothing there takes the focus.
      await page.evaluate(() => document.getElementById("open-drawer").focus());
      assert.notEqual(await active(), "open-drawer");
      await page.keyboard.press("Escape");
      assert.ok(await page.locator("#rview").isHidden());
      assert.equal(await active(), "ver:" + longId, "Escape gives the focus back to its «Ver ticket»");
      assert.ok(!(await page.evaluate(() => document.querySelector(".app").inert)));

      // «Cerrar» by Enter does the same, also when the rows were drawn anew meanwhile.
      await views.nth(0).focus();
      await page.keyboard.press("Enter");
      await drawn();
      await agent.post("/api/drawer-pin", { pin: 1 }); // a new snapshot redraws the rows
      await waitFor(async () => (await page.textContent("#t-drw-line")).endsWith("B"), "the redraw");
      await page.focus("#rview-close");
      await page.keyboard.press("Enter");
      assert.equal(await active(), "ver:" + shortId);
      assert.equal(((await agent.state()).recent || []).filter((j) => j.kind === "drawer").length, 0, "no drawer pulse");

      // axe-core in the open preview, short and long, at every size.
      await page.addScriptTag({ path: AXE });
      const found = [];
      for (const size of sizes) {
        await page.setViewportSize(size);
        for (const [what, n] of [["short", 0], ["long", 1]]) {
          await views.nth(n).click();
          await drawn();
          found.push(...(await audit(page, `${size.width}x${size.height} ${what} receipt`)));
          if (n === 1) await shotNow(page, "receipt-preview-long");
          await page.keyboard.press("Escape");
        }
      }
      assert.deepEqual(found, []);
    } finally {
      await page.close();
      await agent.stop();
      await own.stop();
    }
  });

  it("keeps the focus on a button while it works, and after the wizard on the dashboard", { timeout: 90000 }, async () => {
    const agent = await Agent.start({ paired: true, service });
    const page = await browser.context.newPage();
    try {
      await agent.post("/api/printer", { target: agent.printerFile() });
      // A test print that takes a moment, as a real printer's does, so its work can be seen.
      await page.route("**/api/test", async (r) => {
        await new Promise((ok) => setTimeout(ok, 700));
        await r.continue();
      });
      const since = Date.now(); // the test's configuration holds an older opening
      await page.goto(PAGE_URL);
      await page.locator("#w2:not(.hidden)").waitFor();
      const focusIs = (id) => page.evaluate(() => document.activeElement.id);
      // Each press, by Enter: the focus stays on the button while it is unavailable and after.
      const pressAndHold = async (id, busyWhile) => {
        await page.focus("#" + id);
        await page.keyboard.press("Enter");
        await waitFor(() => page.isDisabled("#" + id), `${id} to be at work`);
        assert.equal(await focusIs(), id, `${id} keeps the focus while at work`);
        assert.equal(await page.getAttribute("#" + id, "aria-disabled"), "true");
        await page.keyboard.press("Enter"); // ignored while at work
        await waitFor(() => page.isEnabled("#" + id), `${id} back`, busyWhile);
        assert.equal(await focusIs(), id, `${id} has the focus back`);
      };
      await pressAndHold("w2-test", 10000);
      await page.click("#w2-next");
      await page.locator("#w3:not(.hidden)").waitFor();
      await pressAndHold("w3-try-0", 10000);
      await page.click("#w3-yes");
      await page.locator("#w4:not(.hidden)").waitFor();
      await page.focus("#w4-start");
      await page.keyboard.press("Enter");
      await page.locator("#wiz").waitFor({ state: "hidden" });
      assert.equal(await focusIs(), "home-title", "after «Empezar», the dashboard's heading");
      await pressAndHold("q-test", 10000);
      await pressAndHold("open-drawer", 10000);
      // The wizard's try was a test and «Abrir cajón» a real opening: so the shop's log reads.
      const events = async () => {
        const seen = new Map(); // an upload may be sent again: the same opening, by its time
        for (const e of (await service.admin("drawer-logs")).flatMap((b) => b.events))
          if (Date.parse(e.at.replace(/(\.\d{3})\d+/, "$1")) >= since) seen.set(e.at, e.reason);
        return [...seen.values()];
      };
      await waitFor(async () => (await events()).length >= 2, "both openings at the service", 30000);
      assert.deepEqual(await events(), ["Prueba desde el ordenador", "Apertura desde la página de Tavelo Varno"]);
      assert.equal((await agent.state()).recent.filter((j) => j.kind === "drawer").length, 2, "one opening each, the second Enter ignored");
      // «Usar esta» hides itself once chosen: the focus stays in its card.
      await page.click(".nav[data-view=cajon]");
      await page.focus("#pin-1-use");
      await page.keyboard.press("Enter");
      await page.locator("#pin-1-use").waitFor({ state: "hidden" });
      await waitFor(async () => (await focusIs()) === "pin-1-try", "the focus on the chosen card's «Probar»");
    } finally {
      await page.close();
      await agent.stop();
    }
  });
});
