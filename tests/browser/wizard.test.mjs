// The first-run wizard in Chromium, against the real agent and the stand-in service.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { Agent, PAGE_URL, recordRequests, startBrowserAndService, stopBrowserAndService, waitFor } from "./harness.mjs";

let browser, service;
before(async () => ({ browser, service } = await startBrowserAndService()));
after(() => stopBrowserAndService(browser, service));

// Which wizard step is on screen: 0 when the wizard is closed.
const stepShown = (page) =>
  page.evaluate(() => {
    if (document.getElementById("wiz").classList.contains("hidden")) return 0;
    for (let i = 1; i <= 4; i++) if (!document.getElementById("w" + i).classList.contains("hidden")) return i;
    return -1;
  });
const boxes = (page) => page.$$eval("#codes input", (l) => l.map((b) => b.value));
const focusedBox = (page) =>
  page.evaluate(() => Array.from(document.querySelectorAll("#codes input")).indexOf(document.activeElement));
const text = (page, sel) => page.locator(sel).textContent();
const paste = (page, box, data) =>
  page.evaluate(
    ([i, t]) => {
      const dt = new DataTransfer();
      dt.setData("text/plain", t);
      const e = new ClipboardEvent("paste", { clipboardData: dt, bubbles: true, cancelable: true });
      const all = Array.from(document.querySelectorAll("#codes input"));
      all[i].dispatchEvent(e);
      // A paste the page blocks is refused by some password managers and assistive tools.
      if (e.defaultPrevented) return "the paste was blocked";
      // Read at once: a good code moves the wizard on as soon as the agent answers.
      return { values: all.map((b) => b.value), focus: all.indexOf(document.activeElement) };
    },
    [box, data],
  );
const waitStep = (page, n) => waitFor(async () => (await stepShown(page)) === n, `wizard step ${n}`);
const focusOn = (page, sel) => page.evaluate((s) => document.activeElement === document.querySelector(s), sel);
const stepMarks = (page) => page.$$eval("#steps li", (l) => l.map((li) => li.className));
const waitText = (page, sel, want) =>
  waitFor(async () => (await text(page, sel)) === want, `${sel} to read ${JSON.stringify(want)}`);

describe("wizard", () => {
  it("pairs with a typed or pasted code, sets up the printer and the drawer, and closes", { timeout: 120000 }, async () => {
    const agent = await Agent.start({ service });
    const page = await browser.context.newPage();
    try {
      const req = recordRequests(page);
      await page.goto(PAGE_URL);

      // Step 1 on an unpaired agent, focus in the first box.
      await waitStep(page, 1);
      await waitFor(async () => (await focusedBox(page)) === 0, "focus in the first box");

      // A letter is refused and the focus stays.
      await page.keyboard.type("a");
      assert.deepEqual(await boxes(page), ["", "", "", "", "", ""]);
      assert.equal(await focusedBox(page), 0);

      // Three digits pasted with the keyboard (the browser's own paste, which inserts the text
      // into the box after the page's handler) fill three boxes and move to the fourth; nothing
      // is sent. Then a paste without digits leaves the boxes as they were.
      await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
      const keyPaste = async (t) => {
        await page.evaluate((v) => navigator.clipboard.writeText(v), t);
        await page.keyboard.press("Control+V");
        return { values: await boxes(page), focus: await focusedBox(page) };
      };
      assert.deepEqual(await keyPaste("1 2x3"), { values: ["1", "2", "3", "", "", ""], focus: 3 });
      await page.locator("#codes input").nth(1).focus();
      assert.deepEqual(await keyPaste("abc"), { values: ["1", "2", "3", "", "", ""], focus: 1 });

      // Typing: five digits never send, the sixth sends once; a wrong code is refused by the
      // service, whose message is shown, the boxes shake, empty, and the focus goes back.
      const wrong = "123000";
      const refusal = (await agent.post("/api/pair", { code: wrong })).body.error;
      assert.ok(refusal, "the service refuses a code it never issued");
      await page.locator("#codes input").nth(0).focus();
      await page.keyboard.type(wrong.slice(0, 5));
      assert.deepEqual(await boxes(page), ["1", "2", "3", "0", "0", ""]);
      assert.equal(await focusedBox(page), 5);
      assert.equal(req.count("POST /api/pair"), 0, "five digits never send");
      await page.keyboard.type("0");
      await waitText(page, "#w1-msg", refusal.replace(/^./, (c) => c.toUpperCase()).replace(/[^.!?…]$/, "$&."));
      assert.equal(req.count("POST /api/pair"), 1);
      assert.match(await page.getAttribute("#codes", "class"), /\berr\b.*\bshake\b|\bshake\b.*\berr\b/);
      assert.match(await page.getAttribute("#w1-msg", "class"), /\berr\b/);
      assert.deepEqual(await boxes(page), ["", "", "", "", "", ""]);
      assert.equal(await focusedBox(page), 0);

      // A pasted code among spaces and dashes fills all six, focuses the sixth and sends once.
      const code = await service.issueCode();
      const pasted = code.slice(0, 2) + " " + code.slice(2, 4) + "-" + code.slice(4);
      assert.deepEqual(await paste(page, 2, pasted), { values: code.split(""), focus: 5 });
      await waitStep(page, 2);
      assert.equal(req.count("POST /api/pair"), 2);
      assert.equal((await agent.state()).paired, true);

      // Step 2 searches by itself, once; this computer has no printer, so the search fails.
      await waitFor(() => req.count("POST /api/setup") === 1, "the automatic search");
      await waitFor(async () => (await page.getAttribute("#w2-msg", "class")).includes("err"), "the search to fail");
      assert.ok(await page.isDisabled("#w2-next"));
      assert.ok(await page.isDisabled("#w2-test"), "no test print without a printer");
      assert.deepEqual([await text(page, "#w2-title"), await text(page, "#w2-line")], ["Sin impresora todavía", "La búsqueda no ha dado resultado. Lee el aviso de abajo."]);

      // A printer that isn't ready: "Siguiente" stays disabled even with a target.
      const missing = agent.home + "/no-such-printer";
      assert.equal((await agent.post("/api/printer", { target: missing })).status, 200);
      await waitText(page, "#w2-title", missing);
      assert.equal(await text(page, "#w2-msg"), "", "the search's failure goes once the box shows a printer");
      assert.match(await page.getAttribute("#w2-box", "class"), /\bbad\b/);
      assert.ok(await page.isDisabled("#w2-next"));
      assert.ok(await page.isEnabled("#w2-test"));

      // A ready printer enables it.
      const printer = agent.printerFile();
      await agent.post("/api/printer", { target: printer });
      await waitFor(() => page.isEnabled("#w2-next"), "Siguiente enabled once the printer is ready");
      assert.match(await page.getAttribute("#w2-box", "class"), /\bok\b/);
      const primary = (sel) => page.$eval(sel, (b) => b.classList.contains("primary"));
      assert.deepEqual([await primary("#w2-search"), await primary("#w2-next")], [false, true], "with a ready printer the next step leads");
      assert.equal(req.count("POST /api/setup"), 1, "one search per entry into step 2");
      await page.click("#w2-next");
      await waitStep(page, 3);

      // Step 3: its "Probar" labels look like every other button's label.
      const label = await page.$eval("#w3-try-0", (b) => {
        const l = getComputedStyle(b.querySelector(".lbl"));
        const own = getComputedStyle(b);
        return [l.color === own.color, l.fontSize === own.fontSize, l.marginBottom];
      });
      assert.deepEqual(label, [true, true, "0px"]);

      // "No" after A suggests B, after B asks to check cable and key; "Sí" keeps B.
      await page.click("#w3-try-0");
      await page.locator("#w3-ask").waitFor();
      await page.click("#w3-no");
      assert.equal(await text(page, "#w3-msg"), "Prueba ahora con la apertura B.");
      assert.ok(await page.locator("#w3-ask").isHidden());
      await page.click("#w3-try-1");
      await page.locator("#w3-ask").waitFor();
      assert.equal(await text(page, "#w3-msg"), "", "a successful try clears the message");
      await page.click("#w3-no");
      assert.equal(await text(page, "#w3-msg"), "Revisa el cable RJ11 y la llave del cajón (en apertura automática) y vuelve a probar.");
      await page.click("#w3-try-1");
      await page.locator("#w3-ask").waitFor();
      await page.click("#w3-yes");
      await waitStep(page, 4);
      assert.equal((await agent.state()).drawer_pin, 1);

      // "Empezar" closes the wizard whatever the answer; when marking failed, the refresh that
      // follows opens it again at step 2 (with a printer set, no new search).
      await page.evaluate(() => {
        window.wizardTrail = [];
        new MutationObserver(() => window.wizardTrail.push(document.getElementById("wiz").classList.contains("hidden")))
          .observe(document.getElementById("wiz"), { attributes: true });
      });
      await page.route("**/api/setup-done", (r) => r.fulfill({ status: 500, contentType: "text/plain", body: "no\n" }));
      await page.click("#w4-start");
      await waitStep(page, 2);
      const trail = (await page.evaluate(() => window.wizardTrail)).filter((h, i, l) => i === 0 || h !== l[i - 1]);
      assert.deepEqual(trail, [true, false], "closed, then opened again");
      assert.equal(req.count("POST /api/setup"), 1);
      await page.unroute("**/api/setup-done");

      await page.click("#w2-next");
      await page.click("#w3-later");
      await waitStep(page, 4);
      await page.click("#w4-start");
      await waitStep(page, 0);
      assert.equal((await agent.state()).setup_done, true);
      assert.match(await page.getAttribute("#v-inicio", "class"), /\bon\b/);
      await waitText(page, "#banner-title", "Todo listo");
      assert.equal(await stepShown(page), 0, "later snapshots leave it closed");
    } finally {
      await page.close();
      await agent.stop();
    }
  });

  it("keeps the digit typed last and keeps the focus inside the wizard", { timeout: 60000 }, async () => {
    const agent = await Agent.start({ service });
    const page = await browser.context.newPage();
    try {
      await page.goto(PAGE_URL);
      await waitStep(page, 1);
      await waitFor(async () => (await focusedBox(page)) === 0, "focus in the first box");
      await page.keyboard.type("3");
      // Back in the first box, a digit typed before or after the one there replaces it.
      for (const [caret, key] of [[0, "7"], [1, "5"]]) {
        await page.locator("#codes input").nth(0).evaluate((b, at) => {
          b.focus();
          b.setSelectionRange(at, at);
        }, caret);
        await page.keyboard.type(key);
        assert.deepEqual(await boxes(page), [key, "", "", "", "", ""], `caret at ${caret}`);
        assert.equal(await focusedBox(page), 1);
      }

      // Tab and Shift+Tab never reach the dashboard under the wizard.
      await page.locator("#codes input").nth(5).focus();
      const strayed = [];
      for (const key of [...Array(8).fill("Tab"), ...Array(8).fill("Shift+Tab")]) {
        await page.keyboard.press(key);
        const where = await page.evaluate(() => (document.activeElement.closest(".app") ? document.activeElement.textContent.trim() : ""));
        if (where) strayed.push(`${key}: ${where}`);
      }
      assert.deepEqual(strayed, []);
    } finally {
      await page.close();
      await agent.stop();
    }
  });

  it("doesn't skip the drawer on a double click, goes back, and claims all is ready only when it is", { timeout: 60000 }, async () => {
    const agent = await Agent.start({ paired: true, service });
    const page = await browser.context.newPage();
    try {
      await agent.post("/api/printer", { target: agent.printerFile() });
      await page.goto(PAGE_URL);
      await waitStep(page, 2);
      assert.ok(await focusOn(page, "#w2 h1"), "the focus on the step's heading, not on the page");
      await page.click("#w2-next");
      await waitStep(page, 3);
      assert.ok(await focusOn(page, "#w3 h1"));

      await page.click("#w3-try-0");
      await page.locator("#w3-ask").waitFor();
      const later = await page.locator("#w3-later").boundingBox();
      await page.dblclick("#w3-no");
      assert.equal(await stepShown(page), 3, "the second click lands on nothing");
      assert.deepEqual(await page.locator("#w3-later").boundingBox(), later, "nothing moved under the pointer");
      assert.equal(await text(page, "#w3-msg"), "Prueba ahora con la apertura B.");
      assert.equal(await page.locator(".wpin.sel").count(), 0, "no card stays chosen after «No»");

      // Back and forth; then the drawer left for later is not "Todo listo".
      await page.click("#w3-back");
      await waitStep(page, 2);
      await page.click("#w2-next");
      await page.click("#w3-later");
      await waitStep(page, 4);
      assert.equal(await text(page, "#w4-title"), "Casi listo");
      assert.match(await text(page, "#w4-lead"), /probar el cajón/);
      assert.deepEqual(await stepMarks(page), ["done", "done", "skip", "cur"]);
      await page.click("#w4-back");
      await waitStep(page, 3);
      await page.click("#w3-try-1");
      await page.locator("#w3-ask").waitFor();
      await page.click("#w3-yes");
      await waitStep(page, 4);
      assert.equal(await text(page, "#w4-title"), "Todo listo");
      // No tray icon and no start at log-on here: neither is promised.
      assert.match(await text(page, "#w4-lead"), /^Tavelo Varno se queda funcionando aunque cierres esta página\. Ya puedes/);
      assert.deepEqual(await stepMarks(page), ["done", "done", "done", "cur"]);
    } finally {
      await page.close();
      await agent.stop();
    }
  });

  it("opens at step 2 when paired, searches once per entry, and can be finished without a printer", { timeout: 60000 }, async () => {
    const agent = await Agent.start({ paired: true, service });
    const page = await browser.context.newPage();
    try {
      for (let entry = 0; entry < 2; entry++) {
        const req = recordRequests(page);
        if (entry === 0) await page.goto(PAGE_URL);
        else await page.reload();
        await waitStep(page, 2);
        await waitFor(async () => (await page.getAttribute("#w2-msg", "class")).includes("err"), "the search to end");
        assert.equal(req.count("POST /api/setup"), 1);
      }
      await page.click("#w2-later");
      await waitStep(page, 3);
      await page.click("#w3-later");
      await waitStep(page, 4);
      // Skipped steps are not ticked, and nobody is told they can print.
      const badges = await page.$$eval("#steps li", (l) => l.map((li) => [li.className, li.querySelector(".sbadge").textContent]));
      assert.deepEqual(badges, [["done", "✓"], ["skip", "2"], ["skip", "3"], ["cur", "4"]]);
      assert.doesNotMatch(await text(page, "#w4 .lead"), /imprimir/);
      assert.match(await text(page, "#w4 .lead"), /Faltan la impresora y probar el cajón/, "both steps left are named");
      await page.click("#w4-start");
      await waitStep(page, 0);
      await waitText(page, "#banner-title", "Falta la impresora");
      assert.equal(await text(page, "#banner-action"), "Ver impresora");
      assert.equal((await agent.state()).setup_done, true);
    } finally {
      await page.close();
      await agent.stop();
    }
  });
});
