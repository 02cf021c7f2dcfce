// The control page at the window's real sizes (default, minimum, and a browser beside the till
// software) with the longest texts a shop gives it: nothing runs past the right edge, nothing is
// cut without its whole text at hand, and the controls that matter stay whole and in reach.
// The screenshots of every view and wizard step come from here.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Agent, PAGE_URL, pinState, shotNow, sizes, startBrowserAndService, stopBrowserAndService, waitFor } from "./harness.mjs";

let browser, service;
before(async () => ({ browser, service } = await startBrowserAndService()));
after(() => stopBrowserAndService(browser, service));

const ORG = "Panadería y Pastelería Hermanos Fernández de la Torre, S.L.";
const TILL = "Caja principal del mostrador de la entrada";
const QUEUE = "POS-58 (copia 1) térmica del mostrador";
const MISSING = `La impresora «${QUEUE}» ya no está instalada en CUPS`;

// Everything on screen that doesn't fit, as readable lines; empty when all is well. Runs in the
// page: it checks the shown parts (sidebar and view, or the wizard when it is open).
function layoutFaults() {
  const W = document.documentElement.clientWidth;
  const faults = [];
  const name = (e) => {
    const cls = typeof e.className === "string" && e.className.trim() ? "." + e.className.trim().split(/\s+/).join(".") : "";
    return (e.id ? "#" + e.id : e.tagName.toLowerCase() + cls) + " «" + (e.textContent || "").trim().slice(0, 40) + "»";
  };
  if (document.scrollingElement.scrollWidth > W) faults.push("the page scrolls sideways");
  for (const m of document.querySelectorAll(".main, .wiz-main"))
    if (m.getClientRects().length && m.scrollWidth > m.clientWidth) faults.push(name(m) + " scrolls sideways");
  const wiz = document.getElementById("wiz");
  const roots = wiz.classList.contains("hidden") ? [document.querySelector(".side"), document.querySelector(".view.on")] : [wiz];
  for (const root of roots) {
    for (const e of [root, ...root.querySelectorAll("*")]) {
      if (e.ownerSVGElement) continue;
      const r = e.getBoundingClientRect();
      if (r.width <= 1 && r.height <= 1) continue; // not shown, or there for screen readers only
      if (r.right > W + 0.5 || r.left < -0.5) faults.push(`${name(e)} spans ${Math.round(r.left)}..${Math.round(r.right)} of ${W}`);
      const ownText = Array.from(e.childNodes).some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim());
      if (!ownText) continue;
      const cs = getComputedStyle(e);
      const cutX = cs.overflowX !== "visible" && e.scrollWidth > e.clientWidth + 1;
      const cutY = cs.overflowY !== "visible" && e.scrollHeight > e.clientHeight + 2;
      if (!cutX && !cutY) continue;
      // A text cut short shows that it is (an ellipsis) and keeps the whole of it at hand.
      const shown = cs.textOverflow === "ellipsis" || cs.webkitLineClamp !== "none";
      const title = e.closest("[title]")?.title;
      if (!shown || title !== e.textContent) faults.push(`${name(e)} is cut (title ${JSON.stringify(title)})`);
    }
  }
  return faults;
}

// "Abrir cajón", the six code boxes and the navigation: whole, in view and not covered.
function controlFaults() {
  const W = document.documentElement.clientWidth;
  const H = document.documentElement.clientHeight;
  const faults = [];
  const inView = (e, what) => {
    const r = e.getBoundingClientRect();
    if (r.left < 0 || r.top < 0 || r.right > W + 0.5 || r.bottom > H + 0.5 || !r.width) return faults.push(`${what} is not in view`);
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    if (!hit || !e.contains(hit)) faults.push(`${what} is covered`);
  };
  if (!document.getElementById("wiz").classList.contains("hidden")) {
    const codes = document.querySelectorAll("#codes input");
    if (codes[0].getClientRects().length) codes.forEach((b, i) => inView(b, "code box " + (i + 1)));
    return faults;
  }
  for (const b of document.querySelectorAll(".nav")) inView(b, "navigation " + b.dataset.view);
  const hide = document.getElementById("hide-btn");
  if (hide.getClientRects().length) inView(hide, "Ocultar ventana");
  const open = document.getElementById("open-drawer");
  if (open.getClientRects().length) {
    const r = open.getBoundingClientRect();
    const lbl = open.querySelector(".lbl");
    if (r.width < 180) faults.push(`Abrir cajón is ${Math.round(r.width)} px wide`);
    if (lbl.scrollWidth > lbl.clientWidth || lbl.getBoundingClientRect().right > r.right) faults.push("the label of Abrir cajón is cut");
    if (r.right > W) faults.push("Abrir cajón runs past the edge");
    // Side by side, the drawer card and the quick buttons share the row 1.25 to 1.
    const card = document.querySelector(".drawer-card").getBoundingClientRect();
    const quick = document.querySelector(".quick").getBoundingClientRect();
    const ratio = card.width / quick.width;
    if (Math.abs(card.top - quick.top) < 1 && Math.abs(ratio - 1.25) > 0.02) faults.push(`the drawer card and the quick buttons share the row ${ratio.toFixed(2)} to 1`);
  }
  // An activity row's text keeps room for a few words a line, beside its time and "Ver ticket".
  for (const t of document.querySelectorAll(".view.on .act .atext")) {
    const w = t.getBoundingClientRect().width;
    if (w < 150) faults.push(`the activity text «${t.textContent.slice(0, 30)}» is ${Math.round(w)} px wide`);
  }
  return faults;
}

// At each size: no fault of either kind; the screenshot when named.
async function checkSizes(page, what, shotName) {
  for (const size of sizes) {
    await page.setViewportSize(size);
    await page.evaluate(() => document.fonts.ready.then(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)))));
    const at = `${what} at ${size.width}x${size.height}`;
    assert.deepEqual(await page.evaluate(layoutFaults), [], at);
    assert.deepEqual(await page.evaluate(controlFaults), [], at);
    if (shotName) await shotNow(page, shotName);
  }
}

const text = (page, sel) => page.locator(sel).textContent();
const waitText = (page, sel, want, ms) =>
  waitFor(async () => (await text(page, sel)) === want, `${sel} to read ${JSON.stringify(want)}`, ms);
const waitStep = (page, n) =>
  waitFor(() => page.evaluate((k) => !document.getElementById("wiz").classList.contains("hidden") && !document.getElementById("w" + k).classList.contains("hidden"), n), `wizard step ${n}`);

async function newPage() {
  const page = await browser.context.newPage();
  await page.emulateMedia({ reducedMotion: "reduce" });
  return page;
}

const ago = (s) => new Date(Date.now() - s * 1000).toISOString();
// With their receipts kept ("Ver ticket") and the widest relative times.
const RECENT = [
  { id: "r1", kind: "ticket", ok: false, error: `no se pudo abrir la impresora «${QUEUE}»: El nombre de la impresora no es válido.`, at: ago(20), source: "remote" },
  { kind: "drawer", ok: true, at: ago(90), source: "local" },
  { id: "r3", kind: "ticket", ok: false, error: "error al enviar a la impresora: El dispositivo no está preparado.", at: ago(400), source: "remote" },
  { id: "r4", kind: "factura-simplificada-con-datos-del-cliente", ok: true, at: ago(1200), source: "remote" },
  { id: "r5", kind: "test", ok: true, at: ago(70), source: "local" },
  { id: "r6", kind: "ticket", ok: false, error: "", at: ago(9000), source: "remote" },
];

const DEVICES = {
  printers: [
    { name: "Oficina (láser)", driver: "Láser color", port: "IP_192.168.1.20", likely: false, present: false, status: "Lista", is_tavelo: false },
    { name: "Tavelo Ticket 58mm", driver: "Generic / Text Only", port: "USB001", likely: true, present: true, status: "Lista", is_tavelo: true },
  ],
  usb: [{ port: "USB001", present: true, description: "Virtual printer port for USB", device: "VID_0416&PID_5011", in_use_by: "Tavelo Ticket 58mm" }],
  com: [{ port: "COM3", device: "\\Device\\Serial0" }],
  suggested: "Tavelo Ticket 58mm",
};

describe("layout", () => {
  it("fits every view and wizard step at the window's sizes with a real shop's long names", { timeout: 180000 }, async () => {
    const agent = await Agent.start({ service });
    const page = await newPage();
    try {
      await page.goto(PAGE_URL);
      await waitStep(page, 1);
      await page.locator("#codes input").nth(0).focus();
      await page.keyboard.type("482");
      await checkSizes(page, "wizard step 1", "wizard-1");

      // Paired with long names; this computer has no printer, so the search fails.
      const code = await service.issueCode({ agent: TILL, org: ORG });
      await page.locator("#codes input").nth(0).focus();
      await page.keyboard.type(code);
      await waitStep(page, 2);
      await service.enqueueJob("ticket", "Hola\n"); // fails for want of a printer, and brings the link up
      await waitFor(async () => (await page.getAttribute("#w2-msg", "class")).includes("err"), "the search to fail");
      await checkSizes(page, "wizard step 2 after a failed search", "wizard-2-sin-impresora");

      // A queue the agent cannot check (no print service runs beside these tests: said as such;
      // the long "no longer installed" sentence is measured below with a pinned state), then a
      // printer that is ready.
      await agent.post("/api/printer", { target: QUEUE });
      await waitText(page, "#w2-line", "El servicio de impresión no responde");
      await checkSizes(page, "wizard step 2 with a missing printer");
      await agent.post("/api/printer", { target: agent.printerFile() });
      await waitFor(() => page.isEnabled("#w2-next"), "the printer to be ready");
      await checkSizes(page, "wizard step 2 with a ready printer");
      await page.click("#w2-next");
      await waitStep(page, 3);
      await page.click("#w3-try-0");
      await page.locator("#w3-ask").waitFor();
      await waitFor(() => page.isEnabled("#w3-try-0"), "the drawer buttons back after their 2 s");
      await checkSizes(page, "wizard step 3", "wizard-3");
      await page.click("#w3-no");
      await checkSizes(page, "wizard step 3 with its advice");
      await page.click("#w3-try-0");
      await page.locator("#w3-ask").waitFor();
      await page.click("#w3-yes");
      await waitStep(page, 4);
      await checkSizes(page, "wizard step 4", "wizard-4");
      await page.click("#w4-start");
      await waitText(page, "#banner-title", "Todo listo");
      await waitText(page, "#conn-text", "Conectado", 30000);
      assert.equal(await text(page, "#home-title"), TILL);
      await checkSizes(page, "Inicio, all ready");

      // The printer is gone: its long sentence goes into the banner.
      await agent.post("/api/printer", { target: QUEUE });
      await waitText(page, "#banner-title", "Revisa la impresora");
      for (const v of ["inicio", "impresora", "cajon", "actividad", "ajustes"]) {
        await page.click(`.nav[data-view=${v}]`);
        if (v === "impresora") await waitFor(async () => (await text(page, "#choices")) !== "Buscando…", "the printer list");
        await checkSizes(page, "the view " + v);
      }
    } finally {
      await page.close();
      await agent.stop();
    }
  });

  it("fits every printer sentence, the activity, the offline and unpaired states", { timeout: 180000 }, async () => {
    const agent = await Agent.start({ service });
    const page = await newPage();
    try {
      const pinned = await pinState(page);
      // A shop computer's own list, as Windows gives it.
      await page.route("**/api/devices", (r) => r.fulfill({ contentType: "application/json", body: JSON.stringify(DEVICES) }));
      const base = {
        ...(await agent.state()),
        paired: true, setup_done: true, conn: "ok", org_name: ORG, agent_name: TILL, host: "DESKTOP-K7Q2M9L",
        server: "https://api.tavelo.es", recent: RECENT, os: "windows", tray: true, starts_at_logon: true,
      };
      const printer = (target, ok, detail) => ({ printer_target: target, printer: { name: target, kind: target ? "queue" : "", ok, detail } });
      const cases = [
        // [what, snapshot changes, banner description]
        ["no printer", printer("", false, "Sin impresora elegida"), "Enchúfala por USB, enciéndela y búscala."],
        ["a missing queue", printer(QUEUE, false, MISSING), MISSING + "."],
        ["a missing serial port", printer("COM12", false, "El puerto COM12 no existe: ¿está enchufada la impresora?"), "El puerto COM12 no existe: ¿está enchufada la impresora?"],
        ["a serial port", printer("COM12", true, "Puerto COM12 disponible"), "La impresora está lista para los tickets de Tavelo."],
        ["an unplugged queue", printer(QUEUE, false, "Desenchufada o apagada"), "Desenchufada o apagada."],
        ["a queue with an error", printer(QUEUE, false, "Error en la impresora"), "Error en la impresora."],
        ["before the first check", printer(QUEUE, false, ""), ""],
        ["offline", { ...printer(QUEUE, false, MISSING), conn: "offline" }, "Revisa la conexión a internet. El cajón se puede abrir igualmente desde aquí."],
      ];
      for (const [what, changes, desc] of cases) {
        pinned.snap = { ...base, ...changes };
        await page.goto(PAGE_URL);
        assert.equal(await text(page, "#banner-desc"), desc, what);
        await checkSizes(page, "Inicio with " + what);
        await page.click(".nav[data-view=impresora]");
        await checkSizes(page, "Impresora with " + what);
      }

      // The screenshots: all ready, then every view with the printer gone.
      pinned.snap = { ...base, ...printer("Tavelo Ticket 58mm", true, "Lista") };
      await page.goto(PAGE_URL);
      await checkSizes(page, "Inicio, all ready", "view-inicio-listo");
      pinned.snap = { ...base, ...printer(QUEUE, false, MISSING) };
      await page.goto(PAGE_URL);
      for (const v of ["inicio", "impresora", "cajon", "actividad", "ajustes"]) {
        await page.click(`.nav[data-view=${v}]`);
        if (v === "impresora") await page.locator("#choices .choice").first().waitFor();
        await checkSizes(page, "the view " + v, "view-" + v);
      }
      const lines = await page.$$eval("#acts-all .asub", (l) => l.map((e) => [e.textContent, e.title]));
      assert.deepEqual(lines[0], [RECENT[0].error.replace(/^n/, "N"), RECENT[0].error.replace(/^n/, "N")], "no doubled «No se pudo»");
      assert.deepEqual(lines[2], ["No se pudo: " + RECENT[2].error, "No se pudo: " + RECENT[2].error]);

      // Set-up not finished: step 2 with a ready printer; without one, a step 4 that says so.
      pinned.snap = { ...base, setup_done: false, ...printer("Tavelo Ticket 58mm", true, "Lista") };
      await page.goto(PAGE_URL);
      await waitStep(page, 2);
      await checkSizes(page, "wizard step 2 with a ready printer", "wizard-2");
      pinned.snap = { ...base, setup_done: false, ...printer("", false, "Sin impresora elegida") };
      await page.goto(PAGE_URL);
      await waitStep(page, 2);
      await waitFor(async () => (await page.getAttribute("#w2-msg", "class")).includes("err"), "the search to fail");
      await page.click("#w2-later");
      await page.click("#w3-later");
      await waitStep(page, 4);
      assert.equal(await text(page, "#w4 h1"), "Casi listo");
      await checkSizes(page, "wizard step 4 without a printer", "wizard-4-sin-impresora");

      // At 150 % zoom of the smallest window the sidebar still holds all its controls.
      pinned.snap = { ...base, ...printer(QUEUE, false, MISSING) };
      await page.goto(PAGE_URL);
      await page.setViewportSize({ width: 563, height: 374 });
      assert.deepEqual(await page.evaluate(controlFaults), [], "563x374");
      assert.deepEqual(await page.$eval(".side", (s) => s.scrollHeight - s.clientHeight), 0, "the sidebar fits");

      // Unpaired: the wizard's first step over the dashboard.
      pinned.snap = { ...base, paired: false, setup_done: false, org_name: "", agent_name: "", recent: null };
      await page.goto(PAGE_URL);
      await waitStep(page, 1);
      await checkSizes(page, "the wizard over an unpaired agent");
    } finally {
      await page.close();
      await agent.stop();
    }
  });
});
