// The control page's dashboard in Chromium, against the real agent and the stand-in service.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Agent, deadPort, PAGE_URL, pinState, recordRequests, startBrowserAndService, stopBrowserAndService, waitFor } from "./harness.mjs";

let browser, service;
before(async () => ({ browser, service } = await startBrowserAndService()));
after(() => stopBrowserAndService(browser, service));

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
      drawerTile: [level("t-drw-dot"), t("t-drw-text")],
      sidebar: [level("conn-dot"), t("conn-text"), t("side-org")],
      navDotAmber: !document.getElementById("nav-dot").classList.contains("off"),
    };
  });
}

// The controls that need a printer or the agent: whether each is off, and the reason it gives.
const ACTIONS = ["#open-drawer", "#q-test", "#p-test", "#pin-0-try", "#pin-1-try"];
const offReasons = (page) => page.$$eval(ACTIONS.join(","), (l) => l.map((b) => [b.disabled, b.title]));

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
    withAgent({ service }, async (agent, page) => {
      await page.goto(PAGE_URL);
      const s = await waitBanner(page, "Falta vincular este ordenador");
      assert.deepEqual(s.banner, ["warn", "Falta vincular este ordenador", "Necesitas el código de Ajustes → Varno e impresora en Tavelo.", "Vincular"]);
      assert.deepEqual(s.sidebar, ["warn", "Sin vincular", "Sin vincular"]);
      assert.deepEqual(s.connTile.slice(0, 2), ["warn", "Sin vincular"]);
      assert.equal(await text(page, "#home-sub"), "Sin vincular");
      assert.ok(await page.locator("#unpair").isHidden());
      assert.ok(await page.locator("#w1").isVisible(), "the wizard opens at step 1");
    }));

  it("puts offline before the missing printer", { timeout: 60000 }, async () =>
    withAgent({ paired: true, setupDone: true, server: `http://127.0.0.1:${await deadPort()}` }, async (agent, page) => {
      await page.goto(PAGE_URL);
      const s = await waitBanner(page, "Sin conexión con Tavelo", 30000);
      assert.deepEqual(s.banner, ["bad", "Sin conexión con Tavelo", "Revisa la conexión a internet. El cajón se puede abrir igualmente desde aquí.", ""]);
      // Why, in the failure's own words.
      assert.equal(await text(page, "#banner-why"), "Motivo: el servidor de Tavelo rechazó la conexión.");
      assert.ok(await page.locator("#banner-why").isVisible());
      assert.deepEqual(s.connTile, ["bad", "Sin conexión", "Se reintenta solo"]);
      assert.deepEqual(s.printerTile, ["warn", "Sin elegir", "Ve a Impresora para elegirla"]);
      assert.deepEqual(s.sidebar, ["bad", "Sin conexión", "Tienda de pruebas"]);
      assert.ok(await page.locator("#wiz").isHidden());
    }));

  // A service that is down is waited for: the shop is not sent to check its own network.
  it("advises after the cause of the failure", { timeout: 60000 }, async () => {
    // Three failed polls keep the agent offline for about ten seconds, then the fault is spent.
    await service.admin("fault", { endpoint: "jobs", status: 503, body: "<html>", times: 3 });
    await withAgent({ paired: true, setupDone: true, service }, async (agent, page) => {
      await page.goto(PAGE_URL);
      const s = await waitBanner(page, "Sin conexión con Tavelo", 30000);
      assert.deepEqual(s.banner, ["bad", "Sin conexión con Tavelo", "Tavelo no está respondiendo; no es cosa de este ordenador. " +
        "Se reintenta solo. El cajón se puede abrir igualmente desde aquí.", ""]);
      assert.equal(await text(page, "#banner-why"), "Motivo: Tavelo no está disponible ahora mismo.");
    });
  });

  it("follows the printer and the service: missing, not ready, ready; activity and relative times", { timeout: 120000 }, () =>
    withAgent({ paired: true, setupDone: true, service }, async (agent, page) => {
      await page.clock.setFixedTime(Date.now());
      await page.goto(PAGE_URL);

      // No printer. A job from the service brings the connection up and fails for want of one.
      let s = await waitBanner(page, "Falta la impresora");
      assert.deepEqual(s.banner, ["warn", "Falta la impresora", "Enchúfala por USB, enciéndela y búscala.", "Ver impresora"]);
      assert.deepEqual(s.printerTile, ["warn", "Sin elegir", "Ve a Impresora para elegirla"]);
      assert.ok(s.navDotAmber);
      await service.enqueueJob("ticket", "Hola\n");
      await waitText(page, "#conn-text", "Conectado", 30000);
      s = await screenState(page);
      assert.deepEqual(s.sidebar, ["ok", "Conectado", "Tienda de pruebas"]);
      assert.deepEqual(s.connTile, ["ok", "Conectado", "Los tickets llegan solos"]);
      assert.equal(await text(page, "#home-title"), "Caja de pruebas");
      const failed = page.locator("#acts-home .act").first();
      await waitFor(async () => (await failed.textContent()).includes("No se pudo"), "the failed job row");
      assert.match(await failed.getAttribute("class"), /\bfail\b/);
      assert.equal(await failed.locator("b").textContent(), "Ticket");
      assert.equal(await failed.locator(".asub").textContent(), "No se pudo: no hay impresora elegida en Tavelo Varno");

      // The banner's action opens the printer view.
      await page.click("#banner-action");
      assert.match(await cls(page, "#v-impresora"), /\bon\b/);
      assert.equal(await text(page, "#p-badge"), "Sin elegir");
      await page.click(".nav[data-view=inicio]");

      // A printer that isn't there.
      const missing = agent.home + "/no-such-printer";
      await agent.post("/api/printer", { target: missing });
      s = await waitBanner(page, "Revisa la impresora");
      // The sentence ends in a question mark of its own: no full stop after it.
      const detail = (await agent.state()).printer.detail;
      assert.match(detail, /\?$/);
      assert.deepEqual(s.banner, ["warn", "Revisa la impresora", detail, "Ver impresora"]);
      assert.deepEqual(s.printerTile, ["warn", "Revisar", missing], "the sentence is the banner's alone");
      assert.ok(s.navDotAmber);

      // A ready printer: all green, and a test ticket from this computer.
      const printer = agent.printerFile();
      await agent.post("/api/printer", { target: printer });
      s = await waitBanner(page, "Todo listo");
      assert.deepEqual(s.banner, ["ok", "Todo listo", "La impresora está lista para los tickets de Tavelo.", ""]);
      assert.deepEqual(s.printerTile, ["ok", "Lista", printer]);
      assert.ok(!s.navDotAmber);
      await page.click("#q-test");
      await waitText(page, "#toast-text", "Ticket de prueba enviado");
      await page.click("#open-drawer");
      await waitText(page, "#open-drawer .lbl", "Orden enviada al cajón");
      await waitText(page, "#open-drawer .lbl", "Abrir cajón");
      await waitFor(async () => (await page.locator("#acts-home .act").count()) === 3, "three activity rows");
      const rows = await page.$$eval("#acts-home .act", (l) => l.map((r) => [r.querySelector("b").textContent, r.querySelector(".asub").textContent]));
      assert.deepEqual(rows, [
        ["Apertura del cajón", "Desde este ordenador"],
        ["Ticket de prueba", "Desde este ordenador"],
        ["Ticket", "No se pudo: no hay impresora elegida en Tavelo Varno"],
      ]);

      // Relative times, by the page's clock against the entry's own time.
      const at = (await agent.state()).recent.at(-1).at;
      const atMs = Date.parse(at.replace(/(\.\d{3})\d+/, "$1"));
      let pin = 0;
      const ticketTime = () => page.locator("#acts-home .act").last().locator("time").textContent();
      for (const [age, want] of [[44, "ahora"], [46, "hace 1 min"], [3580, "hace 60 min"], [7200, at.slice(11, 16)]]) {
        await page.clock.setFixedTime(atMs + age * 1000);
        pin = 1 - pin; // any change of state makes the page render again
        await agent.post("/api/drawer-pin", { pin });
        await waitText(page, "#t-drw-line", "Por la impresora · apertura " + (pin ? "B" : "A"));
        assert.equal(await ticketTime(), want, `${age} s`);
      }
    }));

  it("lists queues, USB printer devices and serial ports by what they are, never a bare USB port", { timeout: 60000 }, () =>
    withAgent({ paired: true, setupDone: true, service, printer: "/dev/ttyUSB7" }, async (agent, page) => {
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
          // A device path is a target itself; one model unknown, one named by its device ID.
          { port: "/dev/usb/lp0", present: true, description: "Acme TM-58", device: "VID_0416&PID_5011" },
          { port: "/dev/usb/lp1", present: false, description: "", device: "" },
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
        ["Oficina", "Cola de impresión · Laser · IP_10.0.0.9", "", false],
        ["POS-58", "Cola de impresión · POS-58 Printer · USB002", "De tickets", false],
        ["Tavelo Ticket 58mm", "Cola de impresión · Generic / Text Only · USB001", "Enchufada", false],
        ["/dev/usb/lp0", "Impresora USB · /dev/usb/lp0", "Enchufada", false],
        ["/dev/usb/lp1", "Impresora USB · /dev/usb/lp1", "De tickets", false],
        // This agent runs on Linux: a serial device's driver name means nothing to the staff.
        // Nothing tells whether a serial port has a printer on it: no badge says so.
        ["COM3", "Puerto serie", "", false],
        [printer, "Puerto serie", "", true],
      ]);
      assert.equal(await text(page, "#choices .choice >> nth=3 >> b"), "Acme TM-58");
      assert.equal(await text(page, "#p-sub"), "Puerto serie");

      // Choosing one goes to the agent, and the selection and the subtitle follow its state.
      await page.click("#choices .choice >> nth=5");
      await waitText(page, "#toast-text", "Impresora elegida");
      await waitFor(async () => (await agent.state()).printer_target === "COM3", "the agent to take COM3");
      await waitFor(async () => (await list())[5][3] && !(await list())[6][3], "the selection to move");
      assert.equal(await text(page, "#p-name"), "COM3");
      await page.click("#choices .choice >> nth=3");
      await waitFor(async () => (await agent.state()).printer_target === "/dev/usb/lp0", "the agent to take the USB printer");
      await waitText(page, "#p-sub", "Impresora USB · Acme TM-58");
      await page.click("#choices .choice >> nth=1");
      await waitText(page, "#p-sub", "Cola de impresión · POS-58 Printer");
    }));

  it("keeps the colours of a confirmed or armed button under the mouse", { timeout: 60000 }, () =>
    withAgent({ paired: true, setupDone: true, service }, async (agent, page) => {
      await page.emulateMedia({ reducedMotion: "reduce" }); // no colour half-way through a transition
      await agent.post("/api/printer", { target: agent.printerFile() });
      await page.goto(PAGE_URL);
      await waitText(page, "#banner-title", "Todo listo");
      const look = (sel) =>
        page.$eval(sel, (e) => [e.matches(":hover"), getComputedStyle(e).backgroundColor, getComputedStyle(e).color]);
      const white = "rgb(255, 255, 255)";
      await page.click("#open-drawer"); // the mouse stays on it
      await waitText(page, "#open-drawer .lbl", "Orden enviada al cajón");
      assert.deepEqual(await look("#open-drawer"), [true, "rgb(15, 122, 75)", white]);
      await page.click(".nav[data-view=ajustes]");
      for (const [sel, armed] of [["#unpair", "¿Seguro? Pulsa otra vez"], ["#quit-app", "¿Salir? Pulsa otra vez"]]) {
        await page.click(sel);
        assert.equal(await text(page, sel + " .lbl"), armed);
        assert.deepEqual(await look(sel), [true, "rgb(184, 48, 47)", white], sel);
      }
    }));

  it("says in the banner when the agent itself stops answering", { timeout: 60000 }, () =>
    withAgent({ paired: true, setupDone: true, service }, async (agent, page) => {
      await page.goto(PAGE_URL);
      await waitBanner(page, "Falta la impresora");
      // This agent has no tray icon (and Linux no window): the hint says what is true here.
      assert.equal(await text(page, "#side-hint"), "Tavelo Varno sigue funcionando aunque cierres esta página");
      agent.proc.kill("SIGKILL");
      const s = await waitBanner(page, "Tavelo Varno no responde", 15000);
      assert.equal(await text(page, "#side-hint"), "", "nothing is said to go on when nothing answers");
      // This agent runs on Linux: no Windows menu to point at.
      assert.deepEqual(s.banner, ["bad", "Tavelo Varno no responde", "Lo que ves puede no estar al día. Si sigue así, vuelve a abrir Tavelo Varno desde el menú de aplicaciones.", ""]);
      assert.deepEqual(s.sidebar.slice(0, 2), ["bad", "Tavelo Varno no responde"]);
      // Nothing stays green, and nothing that needs the agent can be pressed.
      assert.deepEqual([s.connTile.slice(0, 2), s.printerTile.slice(0, 2), s.drawerTile], [["", "Sin respuesta"], ["", "Sin respuesta"], ["", "Sin respuesta"]]);
      assert.deepEqual(await offReasons(page), ACTIONS.map(() => [true, "Tavelo Varno no responde"]));
    }));

  it("shows a refusal by the agent's token check in words, without reloading the page", { timeout: 60000 }, () =>
    withAgent({ paired: true, setupDone: true, service }, async (agent, page) => {
      await page.clock.install();
      await page.goto(PAGE_URL);
      await waitText(page, "#side-org", "Tienda de pruebas");
      await page.route("**/api/quit", (r) => r.continue({ headers: { ...r.request().headers(), "x-varno-token": "0".repeat(48) } }));
      await page.click(".nav[data-view=ajustes]");
      await page.click("#quit-app");
      assert.equal(await text(page, "#quit-app .lbl"), "¿Salir? Pulsa otra vez");
      await page.click("#quit-app");
      await waitText(page, "#toast-text", "Tavelo Varno no ha aceptado la orden. Si sigue así, cierra esta ventana y vuelve a abrirla.");
      assert.match(await cls(page, "#toast"), /\berr\b/);
      assert.equal(await text(page, "#quit-app .lbl"), "Salir de Tavelo Varno", "running the action disarms it");
      // An error stays long enough to be read: at least 6 s.
      await page.clock.runFor(6000);
      assert.match(await cls(page, "#toast"), /\bshow\b/);
      await page.clock.runFor(1000);
      assert.doesNotMatch(await cls(page, "#toast"), /\bshow\b/);
    }));

  it("shows only what the agent knows, and turns off what cannot work", { timeout: 60000 }, () =>
    withAgent({ service }, async (agent, page) => {
      const pinned = await pinState(page);
      const base = { ...(await agent.state()), paired: true, setup_done: true, conn: "ok", org_name: "Tienda", agent_name: "Caja", recent: null };
      const printer = (target, ok, detail) => ({ printer_target: target, printer: { name: target, kind: target ? "queue" : "", ok, detail } });
      const choose = "Primero elige la impresora";
      const cases = [
        // [what, snapshot changes, drawer tile, connection tile, why the printer's actions are off, search is the main button]
        ["no printer", printer("", false, ""), ["warn", "Sin impresora"], ["ok", "Conectado"], choose, true],
        ["a missing printer", printer("/no-such", false, "No existe /no-such"), ["warn", "Revisar impresora"], ["ok", "Conectado"], "", true],
        ["connecting", { conn: "connecting", ...printer("/p", true, "Lista") }, ["ok", "Listo"], ["warn", "Conectando…"], "", false],
        ["offline", { conn: "offline", ...printer("/p", true, "Lista") }, ["ok", "Listo"], ["bad", "Sin conexión"], "", false],
        ["ready", printer("/p", true, "Lista"), ["ok", "Listo"], ["ok", "Conectado"], "", false],
      ];
      for (const [what, changes, drawer, conn, why, searchLeads] of cases) {
        pinned.snap = { ...base, ...changes };
        await page.goto(PAGE_URL);
        const s = await screenState(page);
        assert.deepEqual([s.drawerTile, s.connTile.slice(0, 2)], [drawer, conn], what);
        assert.deepEqual(await offReasons(page), ACTIONS.map(() => [!!why, why]), what);
        const primary = await page.$$eval("#p-setup, #p-test", (l) => l.map((b) => b.classList.contains("primary")));
        assert.deepEqual(primary, [searchLeads, !searchLeads], what);
      }
    }));

  it("says where the agent goes on and whether it comes back at log-on, as it really is", { timeout: 60000 }, () =>
    withAgent({ service }, async (agent, page) => {
      const pinned = await pinState(page);
      const base = { ...(await agent.state()), paired: true, setup_done: true, conn: "ok", recent: null };
      const cases = [
        // [os, tray icon shown, start entry, sidebar line, Ajustes question and answer]
        ["linux", true, true, "Tavelo Varno sigue funcionando junto al reloj", "Se abre al iniciar la sesión", "Sí, junto al reloj"],
        ["linux", false, true, "Tavelo Varno sigue funcionando aunque cierres esta página", "Se abre al iniciar la sesión", "Sí"],
        ["linux", false, false, "Tavelo Varno sigue funcionando aunque cierres esta página", "Se abre al iniciar la sesión", "No"],
        ["windows", true, true, "Tavelo Varno sigue funcionando junto al reloj", "Se abre al encender el ordenador", "Sí, junto al reloj"],
        ["windows", false, false, "Tavelo Varno sigue funcionando aunque cierres esta ventana", "Se abre al encender el ordenador", "No"],
      ];
      for (const [os, tray, logon, hint, question, answer] of cases) {
        pinned.snap = { ...base, os, tray, starts_at_logon: logon };
        await page.goto(PAGE_URL);
        await waitFor(async () => (await text(page, "#s-logon-q")) === question, `${os} texts`);
        assert.deepEqual([await text(page, "#side-hint"), await text(page, "#s-logon")], [hint, answer], `${os} ${tray} ${logon}`);
      }
    }));

  it("opens the drawer once for a burst of clicks", { timeout: 60000 }, () =>
    withAgent({ paired: true, setupDone: true, service }, async (agent, page) => {
      await agent.post("/api/printer", { target: agent.printerFile() });
      const req = recordRequests(page);
      // Openings the stand-in got since now (the test's configuration holds an older one), told
      // apart by their time: an upload may be sent again, and that is still the same opening.
      const since = Date.now();
      const events = async () => (await service.admin("drawer-logs")).flatMap((b) => b.events)
        .filter((e) => Date.parse(e.at.replace(/(\.\d{3})\d+/, "$1")) >= since);
      const reported = async () => new Set((await events()).map((e) => e.at)).size;
      // The page's clock stands still, so the 2 s hold lasts however slow the machine is.
      await page.clock.install();
      await page.goto(PAGE_URL);
      await waitBanner(page, "Todo listo");
      const click = (n) => page.evaluate((k) => {
        for (let i = 0; i < k; i++) document.getElementById("open-drawer").click();
      }, n);
      await click(2);
      await waitText(page, "#open-drawer .lbl", "Orden enviada al cajón");
      await click(3); // the rest of the burst, within the hold
      assert.ok(await page.isDisabled("#open-drawer"));
      const drawerEntries = async () => ((await agent.state()).recent || []).filter((j) => j.kind === "drawer").length;
      assert.equal(await drawerEntries(), 1);
      assert.equal(req.count("POST /api/drawer"), 1, "one request left the page");
      await waitFor(async () => (await reported()) > 0, "the opening to reach the service", 30000);
      assert.equal(await reported(), 1);
      assert.deepEqual([...new Set((await events()).map((e) => e.reason))], ["Apertura desde la página de Tavelo Varno"],
        "a real opening, not a test, in the shop's drawer log");
      await page.clock.runFor(2100);
      assert.ok(await page.isEnabled("#open-drawer"), "back after the hold");
      assert.equal(await text(page, "#open-drawer .lbl"), "Abrir cajón");
    }));

  it("recovers by itself when the agent starts again, and never reloads over a plain refusal", { timeout: 90000 }, async () => {
    let agent = await Agent.start({ paired: true, setupDone: true, service });
    const page = await browser.context.newPage();
    try {
      let loads = 0;
      page.on("load", () => loads++);
      await page.goto(PAGE_URL);
      // Connected as soon as the service answers, not after the first long poll's 15 s.
      await waitText(page, "#conn-text", "Conectado", 8000);
      await agent.stop();
      await waitBanner(page, "Tavelo Varno no responde", 15000);

      agent = await Agent.start({ paired: true, setupDone: true, service });
      await agent.post("/api/printer", { target: agent.printerFile() });
      await waitBanner(page, "Todo listo", 15000);
      assert.equal(loads, 2, "loaded once more, by itself");
      assert.equal(await page.evaluate(() => TOKEN), agent.token);

      // A refusal while the agent's page has the same token is not a new run: no reload.
      await page.route("**/api/state", (r) => r.continue({ headers: { ...r.request().headers(), "x-varno-token": "0".repeat(48) } }));
      for (let i = 0; i < 3; i++) assert.equal(await page.evaluate(async () => (await refresh(), await checkNewRun())), false);
      assert.equal(loads, 2);
    } finally {
      await page.close();
      await agent.stop();
    }
  });

  it("asks twice before unpairing", { timeout: 60000 }, () =>
    withAgent({ paired: true, setupDone: true, service }, async (agent, page) => {
      await page.goto(PAGE_URL);
      await waitText(page, "#side-org", "Tienda de pruebas");
      await page.click(".nav[data-view=ajustes]");
      // A Linux agent: the session starts it, and the package manager removes it (said, not offered).
      assert.equal(await text(page, "#s-logon-q"), "Se abre al iniciar la sesión");
      assert.equal(await page.locator("#uninstall").isVisible(), false);
      assert.equal(await text(page, "#s-remove-row dd"), "Con el gestor de paquetes: sudo apt remove tavelo-varno");
      const label = "#unpair .lbl";
      await page.click("#unpair");
      assert.equal(await text(page, label), "¿Seguro? Pulsa otra vez");
      await waitText(page, label, "Desvincular este ordenador", 10000); // disarms after 4 s
      assert.equal((await agent.state()).paired, true);
      await page.click("#unpair");
      assert.equal(await text(page, label), "¿Seguro? Pulsa otra vez", "a press after the 4 s only arms it again");
      assert.equal((await agent.state()).paired, true);
      await page.click("#unpair");
      await waitFor(async () => (await agent.state()).paired === false, "the agent to unpair");
      await waitText(page, "#conn-text", "Sin vincular");
      assert.ok(await page.locator("#w1").isVisible(), "the wizard opens again at step 1");
    }));

  it("keeps up by polling when the event stream is cut", { timeout: 60000 }, () =>
    withAgent({ paired: true, setupDone: true, service }, async (agent, page) => {
      await page.route("**/api/events**", (r) => r.abort());
      const req = recordRequests(page);
      await page.goto(PAGE_URL);
      await waitFor(() => req.count("GET /api/state") > 0, "the page to poll");
      await agent.post("/api/drawer-pin", { pin: 1 });
      await waitText(page, "#t-drw-line", "Por la impresora · apertura B", 10000);
      await agent.post("/api/drawer-pin", { pin: 0 });
      await waitText(page, "#t-drw-line", "Por la impresora · apertura A", 10000);
    }));
});
